/*
 * Exercises the pkzip and pkunzip tools on real archives, and the two name functions beneath them
 * directly. The tool tests share a fixture that builds a temporary drive C:, writes an archive
 * into TAPEDL and runs a tool with HOME as its folder. They then judge the exit code, the tool's
 * output, the list file and the names still in the archive. A test must write its archive before
 * it runs a tool, because the fixture's set-up creates only the folders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/dos_text.h"
#include "platform/dos/dos_path.h"
#include "support/temp_dir.h"
#include "tools/archive_fixtures.h"
#include "tools/member_match.h"
#include "tools/tool_run.h"

namespace reelhouse::tools {
namespace {

using testing::Member;
using testing::RunTool;
using testing::ToolResult;
using testing::WriteZip;
using testing::ZipNames;
namespace fs = std::filesystem;

// A pattern without a folder is held against the base name alone, while one with a folder must
// match the whole stored path. So DOCS\*.TXT takes docs/a.txt but neither a.txt nor
// more/docs/a.txt. The backslash in a pattern stands for the slash in a stored name.
TEST(MemberMatch, DosPatternsAgainstStoredNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"README.TXT", "Docs/ReadMe.Txt", true},  // base name, any case, any folder
      {"*.TXT", "docs/a.txt", true},
      {"*.txt", "A.TXT", true},
      {"DOCS\\*.TXT", "docs/a.txt", true},
      {"DOCS\\*.TXT", "a.txt", false},
      {"DOCS\\*.TXT", "more/docs/a.txt", false},
      {"OTHER\\*.TXT", "docs/a.txt", false},
      {"*.*", "NOEXT", true},
      {"A*", "ABC.ZIP", false},  // no dot in the pattern: no extension
      {"A*", "ABC", true},
      {"?.ZIP", "AB.ZIP", false},
      {"A?.Z*", "ab.zip", true},
      {"", "A", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MemberMatches(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

class ZipBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(board_.path() / "HOME");
    fs::create_directories(board_.path() / "TAPEDL");
  }
  // The drive entry makes the board's root C:, so C:\TAPEDL\TEST.ZIP is the file Zip() names. A
  // relative name such as intrlist lands in HOME.
  ToolResult Run(const std::string& program, std::vector<std::string> arguments) {
    testing::ToolRun run;
    run.program = program;
    run.arguments = std::move(arguments);
    run.folder = board_.path() / "HOME";
    run.env = {"REELHOUSE_DRIVES=C=" + board_.path().string()};
    return RunTool(run);
  }
  fs::path Zip() const { return board_.path() / "TAPEDL/TEST.ZIP"; }
  // Six entries, one of them a folder, with names in mixed case. Their order matters, since the
  // tests compare whole lists in archive order.
  void MakeZip() {
    WriteZip(Zip(), {Member("READ.TXT", "r"), Member::Folder("docs/"), Member("docs/Inner.txt", "i"),
                     Member("notes.Txt", "n"), Member("PROG.EXE", "p"), Member("LongMemberName.Data", "l")});
  }
  testing_support::TempDir board_;
};

TEST_F(ZipBoard, DoorListingTailWritesTheNamesIntoIntrlist) {
  MakeZip();
  // Old content in the list file shows that a new listing replaces it instead of adding to it.
  board_.Write("HOME/intrlist", "left from an earlier archive\r\n");
  const ToolResult r = Run("doscmd", {"/C", "PKUNZIP -@intrlist C:\\TAPEDL\\TEST.ZIP > NULL"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The folder entry docs/ gets no line, and the stored slash in docs/Inner.txt is written as a
  // backslash.
  EXPECT_EQ(board_.Read("HOME/intrlist"),
            "READ.TXT\r\ndocs\\Inner.txt\r\nnotes.Txt\r\nPROG.EXE\r\nLongMemberName.Data\r\n");
  // NULL with two Ls is an ordinary file name, not the DOS device NUL, so the redirection creates
  // a file.
  EXPECT_TRUE(fs::exists(board_.path() / "HOME/NULL"));
}

TEST_F(ZipBoard, DoorDeletionTailMatchesInAnyCase) {
  struct Case {
    const char* pattern;
    std::vector<std::string> left;
  };
  // Each list holds what must remain. *.TXT removes READ.TXT, docs/Inner.txt and notes.Txt, three
  // of the six entries, and the folder entry stays even when its only file goes.
  const Case cases[] = {
      {"*.TXT", {"docs/", "PROG.EXE", "LongMemberName.Data"}},
      {"*.txt", {"docs/", "PROG.EXE", "LongMemberName.Data"}},
      {"NOTES.TXT", {"READ.TXT", "docs/", "docs/Inner.txt", "PROG.EXE", "LongMemberName.Data"}},
      {"DOCS\\INNER.TXT", {"READ.TXT", "docs/", "notes.Txt", "PROG.EXE", "LongMemberName.Data"}},
      {"?ROG.*", {"READ.TXT", "docs/", "docs/Inner.txt", "notes.Txt", "LongMemberName.Data"}},
  };
  for (const auto& c : cases) {
    // Each deletion changes the archive, so every case starts from a fresh one.
    MakeZip();
    const ToolResult r =
        Run("doscmd", {"/C", std::string("PKZIP -D C:\\TAPEDL\\TEST.ZIP ") + c.pattern + " > NULL"});
    EXPECT_EQ(r.code, 0) << c.pattern << ": " << r.err;
    EXPECT_EQ(ZipNames(Zip()), c.left) << c.pattern;
  }
  // Several patterns at once, the archive named without its extension.
  MakeZip();
  EXPECT_EQ(Run("pkzip", {"-d", "C:\\TAPEDL\\test", "*.txt", "*.exe", "*.data"}).code, 0);
  EXPECT_EQ(ZipNames(Zip()), std::vector<std::string>{"docs/"});
}

// Names as a DOS archiver stored them: code page 437 bytes, one a character,
// and control characters that would reach the caller's terminal or split the
// listing's lines.
TEST_F(ZipBoard, MemberNamesListedSafelyAndOneByteACharacter) {
  WriteZip(Zip(),
           {Member("CAF\x90.TXT", "c"), Member("ESC\x1b[2J.TXT", "e"), Member("CR\rX.TXT", "r"),
            Member("LF\nY.TXT", "l"), Member("DEL\x7f.TXT", "d"),
            Member("\x8e\x99\x9a\x90\x81\x84\x94\xe1LONG.TXT", "u")},
           true);
  const ToolResult r = Run("doscmd", {"/C", "PKUNZIP -@intrlist C:\\TAPEDL\\TEST.ZIP > NULL"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string list = board_.Read("HOME/intrlist");
  // Each control byte becomes one "?", which keeps the name's length: ESC [2J is listed as ?[2J.
  // Bytes from 80 hex up pass through unchanged.
  EXPECT_EQ(list,
            "CAF\x90.TXT\r\nESC?[2J.TXT\r\nCR?X.TXT\r\nLF?Y.TXT\r\nDEL?.TXT\r\n"
            "\x8e\x99\x9a\x90\x81\x84\x94\xe1LONG.TXT\r\n");
  // The door's 12-character column: twelve code page 437 characters.
  DosTextReader reader(list);
  // Five names come before the long one. Its eight accented bytes and the four of LONG fill the
  // twelve columns exactly.
  for (int i = 0; i < 5; ++i) reader.SkipLine();
  EXPECT_EQ(reader.ReadLine().substr(0, 12), "\x8e\x99\x9a\x90\x81\x84\x94\xe1LONG");

  // The caller's pattern matches the stored byte, and the archiver's own
  // report shows the name safely too.
  const ToolResult deleted = Run("pkzip", {"-d", "C:\\TAPEDL\\TEST.ZIP", "CAF?.TXT", "ESC?[2J.TXT"});
  EXPECT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "  Deleting: CAF\x90.TXT\r\n  Deleting: ESC?[2J.TXT\r\n");
  // The question marks exist only in output. Names that stay keep their raw CR, LF and DEL bytes
  // in the archive.
  EXPECT_EQ(ZipNames(Zip()), (std::vector<std::string>{"CR\rX.TXT", "LF\nY.TXT", "DEL\x7f.TXT",
                                                       "\x8e\x99\x9a\x90\x81\x84\x94\xe1LONG.TXT"}));
}

// Names stored in UTF-8 (the entry's UTF-8 flag) are listed in code page
// 437: a character it has as its byte, any other as "?", so no UTF-8 byte
// (C2 9B is CSI on an 8-bit terminal) reaches the caller; the deletion
// matches the name as listed.
TEST_F(ZipBoard, Utf8NamesListedInCodePage437) {
  WriteZip(Zip(), {Member("CAF\u00c9.TXT", "c"), Member("A\u203aB.TXT", "a"), Member("C1\u009b2J.TXT", "e"),
                   Member("\u00c4\u00d6\u00dc\u00df\u2591.TXT", "u"), Member("\u4e2d.TXT", "z"),
                   Member("PLAIN.TXT", "p")});
  const ToolResult r = Run("doscmd", {"/C", "PKUNZIP -@intrlist C:\\TAPEDL\\TEST.ZIP > NULL"});
  EXPECT_EQ(r.code, 0) << r.err;
  // One character gives one "?" however many bytes it takes: the three UTF-8 bytes of U+4E2D are
  // listed as a single mark.
  EXPECT_EQ(board_.Read("HOME/intrlist"),
            "CAF\x90.TXT\r\nA?B.TXT\r\nC1?2J.TXT\r\n\x8e\x99\x9a\xe1\xb0.TXT\r\n?.TXT\r\nPLAIN.TXT\r\n");

  // Letters match in any case while the byte 90 hex matches itself. A?B.TXT, copied from the
  // listing, finds the name that holds U+203A.
  const ToolResult deleted = Run("pkzip", {"-d", "C:\\TAPEDL\\TEST.ZIP", "caf\x90.txt", "A?B.TXT"});
  EXPECT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "  Deleting: CAF\x90.TXT\r\n  Deleting: A?B.TXT\r\n");
  EXPECT_EQ(ZipNames(Zip()).size(), 4u);
}

// A well-formed character outside code page 437 gives one "?", but broken input gives one for each
// bad byte. E2 80, cut short, yields two, and C0 80 x yields two and keeps the x. The four bytes
// F4 90 80 80 are taken together as one character and yield one.
TEST(Utf8NameToCp437, CharactersItHasAndQuestionMarksForTheRest) {
  struct Case {
    const char* utf8;
    const char* cp437;
  } cases[] = {
      {"plain", "plain"},   {"\u00e9t\u00e9", "\x82t\x82"}, {"\u2500\u2502", "\xc4\xb3"},
      {"\u009b", "?"},                                  // a C1 control
      {"\xc2", "?"},                                    // cut short
      {"\xc0\x80x", "??x"},                             // overlong
      {"\xe2\x80", "??"},   {"\xf4\x90\x80\x80", "?"},  // past U+10FFFF
      {"\xff", "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8NameToCp437(c.utf8), c.cp437) << c.utf8;
}

TEST_F(ZipBoard, BadArgumentsAndArchives) {
  // One archive serves all the cases, because each run is expected to fail without changing it.
  MakeZip();
  board_.Write("TAPEDL/PLAIN.ZIP", "this is no zip archive");
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    int code;
    const char* message;
  };
  // The exit code tells the kinds of failure apart: 1 for wrong use, 2 for a missing archive, 3
  // for an unreadable one, 4 for a list that cannot be written and 12 when no member matches.
  const Case cases[] = {
      {"pkunzip", {"-@intrlist", "C:\\TAPEDL\\NONE.ZIP"}, 2, "not found"},
      {"pkunzip", {"-@intrlist", "C:\\TAPEDL\\PLAIN.ZIP"}, 3, "not a readable zip archive"},
      {"pkunzip", {"-@intrlist"}, 1, "Use:"},
      {"pkunzip", {"-x", "C:\\TAPEDL\\TEST.ZIP"}, 1, "Unknown option -x"},
      {"pkunzip", {"-@C:\\NODIR\\LIST", "C:\\TAPEDL\\TEST.ZIP"}, 4, "Cannot write the list file"},
      {"pkzip", {"C:\\TAPEDL\\TEST.ZIP", "*.TXT"}, 1, "Use:"},
      {"pkzip", {"-D", "C:\\TAPEDL\\TEST.ZIP"}, 1, "Use:"},
      {"pkzip", {"-a", "C:\\TAPEDL\\TEST.ZIP", "X"}, 1, "Unknown option -a"},
      {"pkzip", {"-D", "C:\\TAPEDL\\NONE.ZIP", "*.TXT"}, 2, "not found"},
      {"pkzip", {"-D", "C:\\TAPEDL\\PLAIN.ZIP", "*.TXT"}, 3, "not a readable zip archive"},
      {"pkzip", {"-D", "C:\\TAPEDL\\TEST.ZIP", "*.DOC"}, 12, "No member matches"},
  };
  for (const auto& c : cases) {
    const ToolResult r = Run(c.program, c.arguments);
    EXPECT_EQ(r.code, c.code) << c.program << " " << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.program << ": " << r.err;
  }
  // Six entries, the folder included, show that no failed run removed anything.
  EXPECT_EQ(ZipNames(Zip()).size(), 6u);
  EXPECT_EQ(board_.Read("TAPEDL/PLAIN.ZIP"), "this is no zip archive");
  // A failed listing still leaves a list, empty, rather than an older one.
  EXPECT_TRUE(fs::exists(board_.path() / "HOME/intrlist"));
  EXPECT_EQ(board_.Read("HOME/intrlist"), "");
}

}  // namespace
}  // namespace reelhouse::tools
