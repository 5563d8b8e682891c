/*
 * Checks how DOS names become host paths and back, and how DOS wildcards match. The fixture's
 * tests work on a small tree of mixed-case files, with one folder mapped as drive C and another as
 * D. Resolving depends on state outside the call: the drive map and a current directory for each
 * drive. Tests that alter the map therefore call ReloadDriveMap before they ask anything. The
 * wildcard and plain host path tests at the end need no mapped drives.
 */
#include "platform/dos/dos_path.h"

#include <gtest/gtest.h>

#include <string>

#include "board_drives.h"
#include "platform/dos/change_directory.h"
#include "platform/dos/current_dir.h"
#include "platform/dos/dos_error.h"

namespace reelhouse::platform {
namespace {

class DosPathTest : public ::testing::Test {
 protected:
  // The spellings on disk differ in case on purpose, so a result that merely echoed the name asked
  // for would fail the comparisons.
  void SetUp() override {
    board_.Temp().Write("c/BBS/FILELIST.DAT", "x");
    board_.Temp().Write("c/BBS/lower.txt", "x");
    board_.Temp().Write("c/Door/Sub/Deep.Txt", "x");
    board_.Temp().Write("d/TAPES/vol1.tar", "x");
  }
  // The rest is appended as it stands, so a name inside the drive needs its own leading slash;
  // without one the result is a sibling such as the root plus "x/y".
  std::string C(const std::string& rest = "") const { return board_.C().string() + rest; }
  std::string D(const std::string& rest = "") const { return board_.D().string() + rest; }
  BoardDrives board_;
};

TEST_F(DosPathTest, ResolvesNamesIgnoringCaseAndKeepsNewSpelling) {
  struct Case {
    const char* dos;
    std::string host;
  };
  // A leading backslash means the current drive's root, while a leading forward slash marks a host
  // path. In "BBS\.\..\Door\sub" the dot stays in BBS, the two dots return to the root, and
  // Door\sub then matches Door/Sub.
  const Case cases[] = {
      {"C:\\BBS\\FILELIST.DAT", C("/BBS/FILELIST.DAT")},
      {"c:\\bbs\\Filelist.dat", C("/BBS/FILELIST.DAT")},
      {"C:/bbs/LOWER.TXT", C("/BBS/lower.txt")},
      {"\\door\\SUB\\deep.txt", C("/Door/Sub/Deep.Txt")},
      {"bbs\\filelist.dat", C("/BBS/FILELIST.DAT")},
      {"BBS\\.\\..\\Door\\sub", C("/Door/Sub")},
      {"\\..\\..\\BBS", C("/BBS")},  // above the root stays at the root
      {"C:\\BBS\\New.Dat", C("/BBS/New.Dat")},
      {"D:tapes\\VOL1.TAR", D("/TAPES/vol1.tar")},
      {"d:\\Tapes\\", D("/TAPES")},
      {"C:", C()},
      {"/elsewhere/Not/Matched", "/elsewhere/Not/Matched"},
  };
  for (const Case& c : cases) {
    const ResolvedPath resolved = ResolveDosPath(c.dos);
    // A missing last name is no error, since the caller may be about to create it: New.Dat
    // resolves inside the existing BBS.
    EXPECT_EQ(resolved.error, 0) << c.dos;
    EXPECT_EQ(resolved.hostPath, c.host) << c.dos;
  }
}

TEST_F(DosPathTest, ExactSpellingWinsOverOtherCaseVariants) {
  // Now two files differ only in case, which needs a host file system that tells them apart.
  board_.Temp().Write("c/BBS/Filelist.dat", "y");
  EXPECT_EQ(ResolveDosPath("C:\\BBS\\Filelist.dat").hostPath, C("/BBS/Filelist.dat"));
  EXPECT_EQ(ResolveDosPath("C:\\BBS\\FILELIST.DAT").hostPath, C("/BBS/FILELIST.DAT"));
}

TEST_F(DosPathTest, MissingFolderAndUnmappedDrive) {
  EXPECT_EQ(ResolveDosPath("C:\\NOPE\\X.DAT").error, kPathNotFound);
  EXPECT_EQ(ResolveDosPath("C:\\BBS\\FILELIST.DAT\\X").error, kPathNotFound);  // a file is no folder
  EXPECT_EQ(ResolveDosPath("Q:\\X.DAT").error, kInvalidDrive);
  EXPECT_EQ(ResolveDosPath("q:X.DAT").error, kInvalidDrive);
}

TEST_F(DosPathTest, RelativeNamesFollowEachDrivesCurrentDirectory) {
  // This sets D's directory without making D the current drive, so the plain "bbs" that follows is
  // still looked up on C.
  ASSERT_EQ(ChangeDirectory("D:\\TAPES"), 0);
  ASSERT_EQ(ChangeDirectory("bbs"), 0);
  EXPECT_EQ(ResolveDosPath("filelist.dat").hostPath, C("/BBS/FILELIST.DAT"));
  EXPECT_EQ(ResolveDosPath("D:VOL1.TAR").hostPath, D("/TAPES/vol1.tar"));
  EXPECT_EQ(DosFullPath("x.txt"), "C:\\BBS\\x.txt");
  // From D:\TAPES the two dots lead to the root, then New and a.b are added. Neither exists, so a
  // full path doesn't depend on what is on disk.
  EXPECT_EQ(DosFullPath("d:..\\New\\.\\a.b"), "D:\\New\\a.b");
  EXPECT_EQ(DosFullPath("\\"), "C:\\");
  EXPECT_EQ(DosFullPath("/host/Path"), "/host/Path");
}

TEST_F(DosPathTest, DriveMapParsing) {
  // Blanks around the parts and the trailing slash are dropped, and drive letters may be lower
  // case. An entry without an equals sign, with a digit as its drive or with an empty root defines
  // no drive.
  BoardDrives::Map(" c = " + C() + "/ ,d=" + D() + ",bad,7=/x,E=");
  ReloadDriveMap();
  EXPECT_EQ(DriveRoot('C'), C());
  EXPECT_EQ(DriveRoot('d'), D());
  EXPECT_FALSE(DriveRoot('E'));
  EXPECT_FALSE(DriveRoot('7'));
  ::unsetenv("REELHOUSE_DRIVES");
  ReloadDriveMap();
  EXPECT_EQ(DriveRoot('C'), "/");
  EXPECT_FALSE(DriveRoot('D'));
}

TEST_F(DosPathTest, HostPathsMapBackToTheirDrive) {
  EXPECT_EQ(DosPathOfHost(C("/BBS/FILELIST.DAT")), "C:\\BBS\\FILELIST.DAT");
  EXPECT_EQ(DosPathOfHost(D()), "D:\\");
  EXPECT_EQ(DosPathOfHost(C() + "x/y"), C() + "x/y");  // a sibling folder is not under C:
  EXPECT_EQ(DosPathOfHost("/not/on/a/drive"), "/not/on/a/drive");
  // A drive nested in another: the longer root names it.
  BoardDrives::Map("C=" + C() + ",E=" + C() + "/Door");
  ReloadDriveMap();
  EXPECT_EQ(DosPathOfHost(C("/Door/Sub")), "E:\\Sub");
}

TEST(DosWildcardMatch, NameAndExtensionApart) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.*", "FILE.TXT", true},
      {"*.*", "README", true},
      {"*", "ARCHIVE.ZIP", true},
      {"*.TXT", "notes.txt", true},
      {"*.TXT", "NOTES.TXTX", false},
      {"*.TXT", "NOTES", false},
      {"A*", "ABC", true},
      {"A*", "ABC.ZIP", false},
      {"A*.*", "abc.zip", true},
      {"?.ZIP", "A.ZIP", true},
      {"?.ZIP", "AB.ZIP", false},
      {"FILE????.TXT", "FILE.TXT", true},
      {"FILE?.TXT", "FILE12.TXT", false},
      {"*.", "README", true},
      {"*.", "README.1", false},
      {"DATA.*", "DATA", true},
      {"DATA.*", "data.tar", true},
      {"*.GZ", "x.tar.gz", true},
      {"X*Z.DAT", "XYYZ.DAT", true},
      {"X*Z.DAT", "XYY.DAT", false},
      {"EXACT.DAT", "exact.dat", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
}  // namespace reelhouse::platform

namespace reelhouse::platform {
namespace {

TEST(HostPaths, NamesMatchWithoutRegardToCaseButKeepTheirPlace) {
  testing_support::TempDir dir;
  dir.Write("Node1/door.sys", "x");
  const std::string root = dir.path().string();
  // The board wrote door.sys; the door asks for Door.Sys, by either separator.
  EXPECT_EQ(ResolveDosPath(root + "/NODE1/Door.Sys").hostPath, root + "/Node1/door.sys");
  EXPECT_EQ(ResolveDosPath(root + "/node1\\DOOR.SYS").hostPath, root + "/Node1/door.sys");
  // A new name keeps its spelling; a missing folder leaves the path as given.
  EXPECT_EQ(ResolveDosPath(root + "/node1/New.Txt").hostPath, root + "/Node1/New.Txt");
  EXPECT_EQ(ResolveDosPath(root + "/none/x").hostPath, root + "/none/x");
}

}  // namespace
}  // namespace reelhouse::platform
