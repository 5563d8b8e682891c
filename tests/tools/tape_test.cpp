/*
 * Tests the tape tool at two levels: the word parser and variable substitution are called
 * directly, and the finished program is run as a child process. For the second kind a fixture lays
 * out a drive C: and a tape library in a scratch folder and names both to the child through
 * REELHOUSE_DRIVES and REELHOUSE_TAPES. Tests put archives in the library with WriteTar, run tape
 * itself or go through doscmd, then judge by exit code, message text and the files left on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "support/temp_dir.h"
#include "tools/archive_fixtures.h"
#include "tools/tape_arguments.h"
#include "tools/tool_run.h"

namespace reelhouse::tools {
namespace {

using testing::Member;
using testing::RunTool;
using testing::ToolResult;
using testing::WriteTar;
namespace fs = std::filesystem;

// One word may carry several options: /O/P/V=VOL1 sets overwrite and the volume together. For
// RESTORE the last plain word is the destination and those before it are files, while BACKUP takes
// every plain word as a file.
TEST(TapeArguments, OptionsTogetherOrApart) {
  std::string error;
  auto c = ParseTapeArguments({"RESTORE", "X.ZIP", "C:\\TAPEDL\\", "/O/P/V=VOL1"}, &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->verb, TapeVerb::kRestore);
  EXPECT_EQ(c->files, std::vector<std::string>{"X.ZIP"});
  EXPECT_EQ(c->destination, "C:\\TAPEDL\\");
  EXPECT_EQ(c->volume, "VOL1");
  EXPECT_TRUE(c->overwrite);

  // A host path destination is no option word; options in any case.
  c = ParseTapeArguments({"restore", "/v=Tape7", "X.ZIP", "/srv/bbs/dl"}, &error);
  // The volume option stands before the file here, so options need not come last, and Tape7 keeps
  // its case although the option letter may be lower case.
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->destination, "/srv/bbs/dl");
  EXPECT_EQ(c->volume, "Tape7");
  EXPECT_FALSE(c->overwrite);

  c = ParseTapeArguments({"Backup", "A", "B", "/V=X"}, &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->files, (std::vector<std::string>{"A", "B"}));
}

TEST(TapeArguments, Refused) {
  // Each row breaks one rule, in this order: no words, an unknown verb, the unknown option Q
  // inside a group, no volume, an empty volume, RESTORE with a file but no destination, BACKUP
  // without files, and LIST with a plain word it does not take.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"ERASE", "/V=X"},
      {"RESTORE", "X.ZIP", "C:\\DL", "/O/Q/V=X"},
      {"RESTORE", "X.ZIP", "C:\\DL", "/O"},
      {"RESTORE", "X.ZIP", "C:\\DL", "/V="},
      {"RESTORE", "X.ZIP", "/V=X"},
      {"BACKUP", "/V=X"},
      {"LIST", "X", "/V=X"},
  };
  for (const auto& words : cases) {
    std::string error;
    EXPECT_FALSE(ParseTapeArguments(words, &error)) << (words.empty() ? "" : words[0]);
    EXPECT_FALSE(error.empty());
  }
}

TEST(TapeArguments, VariablesInAnyCase) {
  // Substitution reads this process's own environment. The names differ in case from the words
  // below on purpose: +filenam+ must find FILENAM and +RESTOREPATH+ must find RestorePath.
  setenv("FILENAM", "TESTFILE.ZIP", 1);
  setenv("RestorePath", "C:\\TAPEDL\\", 1);
  std::string error;
  // Only a word that starts and ends with a plus sign and has a name between them is replaced;
  // a+b+, ++ and /V=+X+ come back unchanged.
  const auto words = SubstituteVariables({"+filenam+", "+RESTOREPATH+", "a+b+", "++", "/V=+X+"}, &error);
  ASSERT_TRUE(words) << error;
  EXPECT_EQ(*words, (std::vector<std::string>{"TESTFILE.ZIP", "C:\\TAPEDL\\", "a+b+", "++", "/V=+X+"}));
  EXPECT_FALSE(SubstituteVariables({"+NO_SUCH_VARIABLE_HERE+"}, &error));
  EXPECT_NE(error.find("NO_SUCH_VARIABLE_HERE"), std::string::npos);
  // Children started by RunTool inherit this environment, and a later test expects FILENAM to be
  // unset, so neither variable may stay behind.
  unsetenv("FILENAM");
  unsetenv("RestorePath");
}

// A board with drive C:, a download folder and a tape library.
class TapeBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME is the working folder of every Run, so it has to exist before the child changes into
    // it.
    fs::create_directories(c() / "HOME");
    fs::create_directories(c() / "TAPEDL");
    fs::create_directories(tapes());
  }
  fs::path c() const { return root_.path() / "C"; }
  fs::path tapes() const { return root_.path() / "tapes"; }
  ToolResult Run(const std::string& program, std::vector<std::string> arguments,
                 std::vector<std::string> env = {}) {
    testing::ToolRun run;
    run.program = program;
    run.arguments = std::move(arguments);
    run.folder = c() / "HOME";
    run.env = {"REELHOUSE_DRIVES=C=" + c().string(), "REELHOUSE_TAPES=" + tapes().string()};
    // Extra entries go after the defaults and RunTool sets them in order, so a test's own
    // REELHOUSE_TAPES replaces the fixture's.
    for (auto& e : env) run.env.push_back(std::move(e));
    return RunTool(run);
  }
  std::vector<std::string> DownloadFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(c() / "TAPEDL"))
      names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to compare with a plain
    // list. They keep their case as stored on disk.
    std::sort(names.begin(), names.end());
    return names;
  }
  testing_support::TempDir root_;
};

TEST_F(TapeBoard, DoorRestoreTailThroughDoscmd) {
  // Two members share the wanted name in different case and folders; matching goes by the last
  // path part, and the earlier one has to win. The volume file vol1.TAR also differs in case from
  // /V=VOL1.
  WriteTar(tapes() / "vol1.TAR", {Member::Folder("backup/"),
                                  {"backup/Other.zip", "other"},
                                  {"backup/Sub/TestFile.Zip", "the archive"},
                                  {"later/TESTFILE.ZIP", "a later copy"}});
  std::ofstream(c() / "TAPEDL/testfile.zip") << "stale copy";
  const ToolResult r = Run("doscmd", {"/C", "TAPE RESTORE +filenam+ +restorepath+ /O/P/V=VOL1 > NULL"},
                           {"FILENAM=TESTFILE.ZIP", "RESTOREPATH=C:\\TAPEDL\\"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The existing copy, found in any case, was replaced by the first match.
  EXPECT_EQ(DownloadFolder(), std::vector<std::string>{"testfile.zip"});
  EXPECT_EQ(root_.Read("C/TAPEDL/testfile.zip"), "the archive");
  // NULL is not the DOS device NUL, so the redirect makes an ordinary file of that name in the
  // working folder, holding what tape printed.
  EXPECT_NE(root_.Read("C/HOME/NULL").find("Restored"), std::string::npos);

  // With a TapeDir in front the program is still found by its name.
  fs::remove(c() / "TAPEDL/testfile.zip");
  const ToolResult withDir =
      Run("doscmd", {"/C C:\\TAPE\\TAPE RESTORE +filenam+ +restorepath+ /O/P/V=vol1 > NULL"},
          {"FILENAM=OTHER.ZIP", "RESTOREPATH=C:\\TAPEDL\\"});
  EXPECT_EQ(withDir.code, 0) << withDir.err;
  // A newly made file takes the name as asked for, OTHER.ZIP, not the member's spelling Other.zip.
  EXPECT_EQ(root_.Read("C/TAPEDL/OTHER.ZIP"), "other");
}

TEST_F(TapeBoard, MemberPathsNeverLeaveTheDestination) {
  // The folder and the link both end in X.ZIP but are not regular files, so they are passed over.
  // The first regular match is then written under its bare name, whatever path the archive gives
  // it.
  WriteTar(tapes() / "EVIL", {Member::Folder("X.ZIP"),
                              Member::Link("evil/link/X.ZIP", "../../../outside/X.ZIP"),
                              {"../../outside/X.ZIP", "first"},
                              {"/abs/X.ZIP", "second"}});
  const ToolResult r = Run("tape", {"RESTORE", "x.zip", "C:\\TAPEDL", "/V=EVIL"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(DownloadFolder(), std::vector<std::string>{"x.zip"});  // no scratch file left either
  EXPECT_EQ(root_.Read("C/TAPEDL/x.zip"), "first");
  // Seen from C/TAPEDL, ../../outside would be a folder beside C, and one level less would put it
  // inside C; neither may appear.
  EXPECT_FALSE(fs::exists(root_.path() / "outside"));
  EXPECT_FALSE(fs::exists(c() / "outside"));
}

TEST_F(TapeBoard, FailuresSayWhatIsMissing) {
  WriteTar(tapes() / "VOL1.tar", {{"A.ZIP", "a"}});
  std::ofstream(c() / "TAPEDL/B.ZIP") << "keep";
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> env;
    int code;
    const char* message;
  };
  // Exit codes fall into groups: 1 for a command line that cannot be used, 2 for a volume or file
  // that is not there, 3 for a destination or library that is not there. A destination that names
  // a file, such as B.ZIP, counts as not found.
  const Case cases[] = {
      {{"RESTORE", "A.ZIP", "C:\\TAPEDL", "/V=VOL2"}, {}, 2, "Volume VOL2 not found"},
      {{"RESTORE", "C.ZIP", "C:\\TAPEDL", "/V=VOL1"}, {}, 2, "C.ZIP not found on the volume"},
      {{"RESTORE", "A.ZIP", "C:\\NODIR", "/V=VOL1"}, {}, 3, "Destination C:\\NODIR not found"},
      {{"RESTORE", "A.ZIP", "C:\\TAPEDL\\B.ZIP", "/V=VOL1"}, {}, 3, "not found"},
      {{"RESTORE", "..\\A.ZIP", "C:\\TAPEDL", "/V=VOL1"}, {}, 1, "Bad file name"},
      {{"RESTORE", "A.ZIP", "C:\\TAPEDL", "/V=..\\VOL1"}, {}, 1, "Bad volume name"},
      {{"RESTORE", "+FILENAM+", "C:\\TAPEDL", "/V=VOL1"}, {}, 1, "Variable FILENAM is not set"},
      {{"RESTORE", "A.ZIP", "C:\\TAPEDL", "/X/V=VOL1"}, {}, 1, "Unknown option /X"},
      {{"RESTORE", "A.ZIP", "C:\\TAPEDL"}, {}, 1, "No volume"},
      {{"FETCH", "A.ZIP", "/V=VOL1"}, {}, 1, "Unknown command FETCH"},
      {{"RESTORE", "A.ZIP", "C:\\TAPEDL", "/V=VOL1"}, {"REELHOUSE_TAPES="}, 3, "No tape library"},
      {{"RESTORE", "A.ZIP", "C:\\TAPEDL", "/V=VOL1"}, {"REELHOUSE_TAPES=/nonexistent/tapes"}, 3, "not found"},
  };
  for (const auto& c : cases) {
    const ToolResult r = Run("tape", c.arguments, c.env);
    const std::string label = c.arguments.empty() ? "" : c.arguments[0] + " " + c.message;
    EXPECT_EQ(r.code, c.code) << label << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << label << ": " << r.err;
  }
  // B.ZIP was there from the start, so this shows that no failed run left a partial or scratch
  // file behind.
  EXPECT_EQ(DownloadFolder(), std::vector<std::string>{"B.ZIP"});

  // Without /O an existing copy stays as it was.
  WriteTar(tapes() / "VOL1.tar", {{"B.ZIP", "from tape"}});
  EXPECT_EQ(Run("tape", {"RESTORE", "b.zip", "C:\\TAPEDL", "/P/V=VOL1"}).code, 5);
  EXPECT_EQ(root_.Read("C/TAPEDL/B.ZIP"), "keep");
  EXPECT_EQ(Run("tape", {"RESTORE", "b.zip", "C:\\TAPEDL", "/P/V=VOL1", "/O"}).code, 0);
  EXPECT_EQ(root_.Read("C/TAPEDL/B.ZIP"), "from tape");
}

TEST_F(TapeBoard, BackupListAndRestoreRoundTrip) {
  // 3 << 20 is 3145728 bytes, the size the listing has to show further down.
  std::string big(3 << 20, '\0');
  // The fixed seed gives the same bytes on every run.
  std::mt19937 random(7);
  for (char& b : big) b = static_cast<char>(random());
  fs::create_directories(c() / "FILES");
  root_.Write("C/FILES/BIG.ZIP", big);
  root_.Write("C/FILES/small.zip", "small");
  root_.Write("C/FILES/NOTE.TXT", "note");

  // No shell stands between the test and tape, so tape expands the wildcard itself; it takes
  // small.zip despite the case and leaves out NOTE.TXT.
  const ToolResult backup = Run("tape", {"BACKUP", "C:\\FILES\\*.ZIP", "/V=NEW1"});
  EXPECT_EQ(backup.code, 0) << backup.err;
  EXPECT_TRUE(fs::exists(tapes() / "NEW1.tar"));
  const ToolResult list = Run("tape", {"LIST", "/V=new1"});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("BIG.ZIP"), std::string::npos);
  EXPECT_NE(list.out.find("3145728"), std::string::npos);
  EXPECT_NE(list.out.find("small.zip"), std::string::npos);
  EXPECT_EQ(list.out.find("NOTE.TXT"), std::string::npos);

  EXPECT_EQ(Run("tape", {"RESTORE", "BIG.ZIP", "C:\\TAPEDL\\", "/O/P/V=NEW1"}).code, 0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(root_.Read("C/TAPEDL/BIG.ZIP") == big);

  // A missing file writes no volume.
  const ToolResult missing = Run("tape", {"BACKUP", "C:\\FILES\\NOTE.TXT", "C:\\FILES\\GONE.TXT", "/V=NEW2"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("GONE.TXT not found"), std::string::npos);
  // NOTE.TXT exists and comes first, so one missing file is enough to leave no volume at all.
  EXPECT_FALSE(fs::exists(tapes() / "NEW2.tar"));
}

TEST_F(TapeBoard, ALibraryThatIsOneStream) {
  // A tape device is read once from its start, whatever volume is asked for;
  // a FIFO stands in for it, fed by another thread, so nothing can seek.
  const fs::path device = root_.path() / "tape0";
  ASSERT_EQ(mkfifo(device.c_str(), 0600), 0);
  const fs::path image = root_.path() / "image.tar";
  WriteTar(image, {{"ONE.ZIP", std::string(200000, 'x')}, {"TWO.ZIP", "two"}});
  // Opening a FIFO for writing waits for a reader, and Run blocks until tape ends, so the writing
  // needs a thread of its own. ONE.ZIP comes first, making tape read past 200000 bytes to reach
  // TWO.ZIP.
  std::thread feeder([&] {
    std::ifstream in(image, std::ios::binary);
    std::ofstream out(device, std::ios::binary);
    out << in.rdbuf();
  });
  const ToolResult r =
      Run("tape", {"RESTORE", "TWO.ZIP", "C:\\TAPEDL", "/V=ANY"}, {"REELHOUSE_TAPES=" + device.string()});
  feeder.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(root_.Read("C/TAPEDL/TWO.ZIP"), "two");

  // A plain archive file as the library works the same way.
  EXPECT_EQ(
      Run("tape", {"RESTORE", "one.zip", "C:\\TAPEDL", "/V=X"}, {"REELHOUSE_TAPES=" + image.string()}).code,
      0);
  EXPECT_EQ(fs::file_size(c() / "TAPEDL/one.zip"), 200000u);
}

}  // namespace
}  // namespace reelhouse::tools
