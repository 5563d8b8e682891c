/*
 * Checks the listing shaper and the verbose-name parser on fixed texts, then runs the tools on
 * real archives in a temporary board. The system's arj builds those archives, and either arj
 * itself or ReadArjNames tells which members are left afterwards. The fixture gives the tools the
 * board as drive C, so C:\TAPEDL\TEST.ARJ names a file in the temporary folder. Listings are
 * redirected to a file in HOME and read back from there line by line.
 */
#include "tools/arj_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/dos_text.h"
#include "support/temp_dir.h"
#include "tools/arj_archive.h"
#include "tools/tool_run.h"

namespace reelhouse::tools {
namespace {

using testing::RunTool;
using testing::ToolResult;
namespace fs = std::filesystem;

// What arj 3.10 writes for "l", as measured: six heading lines, a long name
// on a line of its own.
constexpr const char* kArjList =
    "ARJ32 v 3.10, Copyright (c) 1998-2004, ARJ Software Russia.\n"
    "\n"
    "Processing archive: T.ARJ\n"
    "Archive created: 2026-12-22 02:14:42, modified: 2026-12-22 02:14:42\n"
    "Filename       Original Compressed Ratio DateTime modified Attributes/GUA BPMGS\n"
    "------------ ---------- ---------- ----- ----------------- -------------- -----\n"
    "a.txt                 6          6 1.000 26-12-22 02:14:42 -rw-r--r-- ---   0  \n"
    "LongFileNameHere.txt \n"
    "                      6          6 1.000 26-12-22 02:14:42 -rw-r--r-- ---   0  \n"
    "AVeryLongFileNameIndeed.txt \n"
    "                      6          6 1.000 26-12-22 02:14:42 -rw-r--r-- ---   0  \n"
    "Readme.Doc            2          2 1.000 26-12-22 02:14:42 -rw-r--r-- ---  +0  \n"
    "------------ ---------- ---------- -----\n"
    "     4 files         20         20 1.000 \n";

TEST(ArjListing, ShapedToFourHeadingLinesAndOneLinePerMember) {
  // Of the six heading lines the version line and the blank one after it go, leaving four. A name
  // on its own line is laid over the blank start of the next: LongFileNameHere.txt has 20
  // characters and the size stands at offset 22, so two blanks remain. The 27 characters of
  // AVeryLongFileNameIndeed.txt run past that offset, so a single blank parts them from the size.
  // Trailing blanks are cut and lines end in CR LF.
  EXPECT_EQ(ShapeArjListing(kArjList),
            "Processing archive: T.ARJ\r\n"
            "Archive created: 2026-12-22 02:14:42, modified: 2026-12-22 02:14:42\r\n"
            "Filename       Original Compressed Ratio DateTime modified Attributes/GUA BPMGS\r\n"
            "------------ ---------- ---------- ----- ----------------- -------------- -----\r\n"
            "a.txt                 6          6 1.000 26-12-22 02:14:42 -rw-r--r-- ---   0\r\n"
            "LongFileNameHere.txt  6          6 1.000 26-12-22 02:14:42 -rw-r--r-- ---   0\r\n"
            "AVeryLongFileNameIndeed.txt 6          6 1.000 26-12-22 02:14:42 -rw-r--r-- ---   0\r\n"
            "Readme.Doc            2          2 1.000 26-12-22 02:14:42 -rw-r--r-- ---  +0\r\n"
            "------------ ---------- ---------- -----\r\n"
            "     4 files         20         20 1.000\r\n");
  // An error report holds no member table, so nothing of it may pass as a listing.
  EXPECT_EQ(ShapeArjListing("ARJ32 v 3.10\n\nCan't find X.ARJ\n\nFound     1 error(s)!\n"), "");
  EXPECT_EQ(ShapeArjListing(""), "");
}

TEST(ArjListing, VerboseNamesKeepTheirFolders) {
  constexpr const char* kVerbose =
      "ARJ32 v 3.10, Copyright (c) 1998-2004, ARJ Software Russia.\n\n"
      "Processing archive: T.ARJ\n"
      "Sequence/Pathname/Comment/Chapters\n"
      "Rev/Host OS    Original Compressed Ratio DateTime modified Attributes/GUA BPMGS\n"
      "------------ ---------- ---------- ----- ----------------- -------------- -----\n"
      "001) a.txt\n"
      " 11 UNIX              6          6 1.000 26-12-22 02:14:42 -rw-r--r-- ---   0  \n"
      "                                   DTA   26-12-22 02:14:42\n"
      "002) sub/Read Me.Doc\n"
      " 11 UNIX              2          2 1.000 26-12-22 02:14:42 -rw-r--r-- ---  +0  \n"
      "------------ ---------- ---------- -----\n"
      "     2 files         8          8 1.000 \n";
  // The name is what follows the sequence number: "002) sub/Read Me.Doc" keeps its folder and its
  // inner blank, while the size, DTA and total lines add no names.
  EXPECT_EQ(ArjVerboseNames(kVerbose), (std::vector<std::string>{"a.txt", "sub/Read Me.Doc"}));
}

// Gives each test a fresh board: HOME to run in and TAPEDL with four files, each holding its own
// name as content. No archive exists until MakeArchive is called, so a test can build its own
// instead.
class ArjBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(board_.path() / "HOME");
    fs::create_directories(board_.path() / "TAPEDL/sub");
    for (const char* name : {"a.txt", "LongFileNameHere.txt", "sub/Readme.Doc", "PROG.EXE"}) {
      board_.Write(std::string("TAPEDL/") + name, name);
    }
  }
  void MakeArchive() {
    // Adding to an archive left by an earlier round would mix old members with new; starting from
    // nothing gives the same four in the same order.
    fs::remove(Archive());
    const ToolResult made =
        RunTool({kSystemArj,
                 {"a", "TEST.ARJ", "a.txt", "LongFileNameHere.txt", "sub/Readme.Doc", "PROG.EXE"},
                 board_.path() / "TAPEDL",
                 {},
                 ""});
    // A failure here leaves this helper but not the calling test, which goes on to its own checks.
    ASSERT_EQ(made.code, 0) << made.out;
  }
  fs::path Archive() const { return board_.path() / "TAPEDL/TEST.ARJ"; }
  // Runs a tool from HOME, which is why a listing sent to "intrlist" is later read as
  // HOME/intrlist. ARJ_SW is the variable arj takes default switches from, so the expected results
  // have to hold with it set.
  ToolResult Run(const std::string& program, std::vector<std::string> arguments) {
    testing::ToolRun run;
    run.program = program;
    run.arguments = std::move(arguments);
    run.folder = board_.path() / "HOME";
    run.env = {"REELHOUSE_DRIVES=C=" + board_.path().string(), "ARJ_SW=-jv"};
    return RunTool(run);
  }
  // The names still in the archive, as arj itself reports them.
  std::vector<std::string> Names() {
    // Once all members are deleted there may be no file left; that counts as no names, as the
    // "*.*" case expects.
    if (!fs::exists(Archive())) return {};
    const ToolResult r = RunTool({kSystemArj, {"v", Archive().string()}, board_.path(), {}, ""});
    return ArjVerboseNames(r.out);
  }
  testing_support::TempDir board_;
};

TEST_F(ArjBoard, DoorListingTailAsTheDoorReadsIt) {
  MakeArchive();
  const ToolResult r = Run("doscmd", {"/C", "ARJ l C:\\TAPEDL\\TEST.ARJ > intrlist"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The door drops four lines, then shows the first 12 characters of each.
  DosTextReader list(board_.Read("HOME/intrlist"));
  // These are the four heading lines that shaping keeps; with more or fewer, the first member
  // would be lost or a heading shown as one.
  for (int i = 0; i < 4; ++i) list.SkipLine();
  std::vector<std::string> shown;
  while (!list.Eof()) shown.push_back(list.ReadLine().substr(0, 12));
  // The ranges below reach begin() + 5, so a shorter list has to stop the test here.
  ASSERT_GE(shown.size(), 5u);
  // Names are padded or cut to 12 characters: "a.txt" gains seven blanks and LongFileNameHere.txt
  // ends after "LongFileName". The member in sub is listed without its folder.
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 5),
            (std::vector<std::string>{"a.txt       ", "LongFileName", "Readme.Doc  ", "PROG.EXE    ",
                                      "------------"}));
  EXPECT_EQ(shown.back().substr(0, 12), "     4 files");
}

TEST_F(ArjBoard, DoorDeletionTailMatchesInAnyCase) {
  struct Case {
    const char* pattern;
    std::vector<std::string> left;
  };
  // A pattern without a folder also matches members inside folders, so README.DOC takes out
  // sub/Readme.Doc. With a folder, the DOS backslash has to match the stored slash. The second
  // field is what must remain, in archive order.
  const Case cases[] = {
      {"*.TXT", {"sub/Readme.Doc", "PROG.EXE"}},
      {"README.DOC", {"a.txt", "LongFileNameHere.txt", "PROG.EXE"}},
      {"SUB\\README.*", {"a.txt", "LongFileNameHere.txt", "PROG.EXE"}},
      {"prog.exe", {"a.txt", "LongFileNameHere.txt", "sub/Readme.Doc"}},
      {"*.*", {}},
  };
  for (const auto& c : cases) {
    // The previous case has deleted members, so the archive is rebuilt for each pattern.
    MakeArchive();
    const ToolResult r =
        Run("doscmd", {"/C", std::string("ARJ D C:\\TAPEDL\\TEST.ARJ ") + c.pattern + " > NULL"});
    EXPECT_EQ(r.code, 0) << c.pattern << ": " << r.err;
    EXPECT_EQ(Names(), c.left) << c.pattern;
  }
}

// arj prints stored names raw: an escape sequence would reach the caller's
// terminal and a CR or LF would split the member's line.
TEST_F(ArjBoard, MemberNamesListedSafelyAndOneByteACharacter) {
  // The first name is exactly 12 bytes long, and the last has eight high bytes before "LONG", so
  // its cut also falls at 12 if each character stays one byte. Written as UTF-8, the high
  // characters would take more bytes and move that cut.
  const std::vector<std::string> names = {"B\x1b[0;65;\"X\"p", "CAF\x90.TXT", "CR\rX.TXT", "LF\nY.TXT",
                                          "\x8e\x99\x9a\x90\x81\x84\x94\xe1LONG.TXT"};
  std::vector<std::string> adding = {"a", "ODD.ARJ"};
  for (const auto& name : names) {
    board_.Write("TAPEDL/" + name, "x");
    adding.push_back(name);
  }
  const ToolResult made = RunTool({kSystemArj, adding, board_.path() / "TAPEDL", {}, ""});
  ASSERT_EQ(made.code, 0) << made.out;

  const ToolResult r = Run("doscmd", {"/C", "ARJ l C:\\TAPEDL\\ODD.ARJ > intrlist"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string list = board_.Read("HOME/intrlist");
  EXPECT_EQ(list.find('\x1b'), std::string::npos);
  DosTextReader reader(list);
  for (int i = 0; i < 4; ++i) reader.SkipLine();
  std::vector<std::string> shown;
  while (!reader.Eof()) shown.push_back(reader.ReadLine().substr(0, 12));
  // Seven lines are five members, the closing rule and the total.
  ASSERT_GE(shown.size(), 7u) << list;
  // Escape, CR and LF each turn into one '?', which keeps the columns in place, while bytes from
  // 0x80 up pass unchanged.
  EXPECT_EQ(
      std::vector<std::string>(shown.begin(), shown.begin() + 7),
      (std::vector<std::string>{"B?[0;65;\"X\"p", "CAF\x90.TXT    ", "CR?X.TXT    ", "LF?Y.TXT    ",
                                "\x8e\x99\x9a\x90\x81\x84\x94\xe1LONG", "------------", "     5 files"}));

  // Deletion finds the stored names, a line end inside one included.
  const ToolResult deleted = Run("doscmd", {"/C", "ARJ D C:\\TAPEDL\\ODD.ARJ LF?Y.TXT > NULL"});
  EXPECT_EQ(deleted.code, 0) << deleted.err;
  // Names() parses arj's printed text, where control characters stand raw, so the archive file is
  // read directly here.
  const auto left = ReadArjNames((board_.path() / "TAPEDL/ODD.ARJ").string());
  ASSERT_TRUE(left);
  std::vector<std::string> leftNames;
  for (const auto& name : *left) leftNames.push_back(name.path);
  // Index 3, the name with the line feed, is the one that must be gone.
  EXPECT_EQ(leftNames, (std::vector<std::string>{names[0], names[1], names[2], names[4]}));
}

TEST(ArjArchive, HeadersThatDoNotHoldTogetherAreNoArchive) {
  testing_support::TempDir folder;
  // The inputs are an empty file, two bytes alone, the same two with a zero size, and a size of FF
  // 7F, little-endian 32767, with 40 bytes behind it. The explicit lengths keep the zero bytes,
  // which would otherwise end the string. The sizes 0, 2, 4 and 44 differ, so the failure message
  // tells which input was accepted.
  for (const std::string& bytes :
       {std::string(), std::string("\x60\xEA", 2), std::string("\x60\xEA\x00\x00", 4),
        std::string("\x60\xEA\xFF\x7F", 4) + std::string(40, 'x')}) {
    folder.Write("BAD.ARJ", bytes);
    EXPECT_FALSE(ReadArjNames((folder.path() / "BAD.ARJ").string())) << bytes.size();
  }
}

TEST_F(ArjBoard, BadArgumentsAndArchives) {
  MakeArchive();
  board_.Write("TAPEDL/PLAIN.ARJ", "not an arj archive");
  struct Case {
    std::vector<std::string> arguments;
    int code;
    const char* message;
  };
  // Wrong usage exits with 1, a missing archive with 2, and a pattern that matches nothing with
  // 12. The last case names TEST without an extension and still gets as far as matching, so .ARJ
  // is supplied for it.
  const Case cases[] = {
      {{}, 1, "Use:"},
      {{"l"}, 1, "Use:"},
      {{"d", "C:\\TAPEDL\\TEST.ARJ"}, 1, "Use:"},
      {{"l", "-v", "C:\\TAPEDL\\TEST.ARJ"}, 1, "Unknown option -v"},
      {{"l", "C:\\TAPEDL\\NONE.ARJ"}, 2, "not found"},
      {{"d", "C:\\TAPEDL\\NONE.ARJ", "*.*"}, 2, "not found"},
      {{"d", "C:\\TAPEDL\\TEST", "*.ZIP"}, 12, "No member matches"},
  };
  for (const auto& c : cases) {
    const ToolResult r = Run("arj", c.arguments);
    EXPECT_EQ(r.code, c.code) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // None of the refused calls may have touched the archive, the deletion without a match included.
  EXPECT_EQ(Names().size(), 4u);
  const ToolResult plain = Run("arj", {"l", "C:\\TAPEDL\\PLAIN.ARJ"});
  // Any non-zero code will do for a file that is no archive, but standard output must stay empty
  // so no partial listing reaches a reader.
  EXPECT_NE(plain.code, 0);
  EXPECT_EQ(plain.out, "");
}

}  // namespace
}  // namespace reelhouse::tools
