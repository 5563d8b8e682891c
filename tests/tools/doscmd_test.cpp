/*
 * Checks the command interpreter on two levels: its parsing functions are called directly with
 * tables of lines, and the built doscmd program is run on a temporary drive C:. DoscmdBoard gives
 * each test a new folder tree and hands it to the program through REELHOUSE_DRIVES, so these tests
 * judge the exit code, the output and the files left behind. The last test makes this process the
 * parent that adopts a child's folder, so it changes its own environment, drive map and current
 * directory and puts them back at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dos/change_directory.h"
#include "platform/dos/current_dir.h"
#include "platform/dos/dos_path.h"
#include "platform/host/child_process.h"
#include "support/temp_dir.h"
#include "tools/command_interpreter.h"
#include "tools/dos_command_line.h"
#include "tools/tool_run.h"

namespace reelhouse::tools {
namespace {

using testing::RunTool;
using testing::ToolResult;
namespace fs = std::filesystem;

TEST(DosCommandLine, SplitsPipesAndRedirections) {
  struct Case {
    const char* line;
    std::vector<DosCommand> commands;
  };
  // Expected per command: text, input file, output file, append. Blanks before a bar or a
  // redirection stay in the text ("ECHO Y "), those at the start of a command go, and file names
  // lose their blanks and quotes. Bars and arrows inside quotes are plain text, and the line ends
  // at the first CR.
  const Case cases[] = {
      {"ECHO Y | ERASE C:\\TAPEDL\\X.ZIP> NULL",
       {{"ECHO Y ", "", "", false}, {"ERASE C:\\TAPEDL\\X.ZIP", "", "NULL", false}}},
      {"ERASE NULL > NULL", {{"ERASE NULL ", "", "NULL", false}}},
      {"ARJ l C:\\TAPEDL\\X.ARJ > intrlist", {{"ARJ l C:\\TAPEDL\\X.ARJ ", "", "intrlist", false}}},
      {"SORT<IN>>OUT", {{"SORT", "IN", "OUT", true}}},
      {"ECHO \"a | b > c\" >\"x y\"", {{"ECHO \"a | b > c\" ", "", "x y", false}}},
      {"  CD\\\r\nIGNORED", {{"CD\\", "", "", false}}},
  };
  for (const auto& c : cases) {
    const ParsedLine parsed = ParseDosCommandLine(c.line);
    // An assertion that stops the test, because the next line dereferences the optional.
    ASSERT_TRUE(parsed.pipeline.has_value()) << c.line << ": " << parsed.error;
    const auto& got = parsed.pipeline->commands;
    // Stops here on a different count, so the loop below can index both lists.
    ASSERT_EQ(got.size(), c.commands.size()) << c.line;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.commands[i].text) << c.line;
      EXPECT_EQ(got[i].inputFile, c.commands[i].inputFile) << c.line;
      EXPECT_EQ(got[i].outputFile, c.commands[i].outputFile) << c.line;
      EXPECT_EQ(got[i].appendOutput, c.commands[i].appendOutput) << c.line;
    }
  }
}

// Neither kind of line gives a pipeline; the error text tells them apart, as it stays empty for a
// line with nothing to do.
TEST(DosCommandLine, EmptyLinesAndSyntaxErrors) {
  for (const char* empty : {"", "   ", "\r\n"}) {
    const ParsedLine parsed = ParseDosCommandLine(empty);
    EXPECT_FALSE(parsed.pipeline.has_value()) << '"' << empty << '"';
    EXPECT_TRUE(parsed.error.empty()) << '"' << empty << '"';
  }
  // A bar needs a command on both sides and a redirection needs a file name; "> NULL" shows that a
  // redirection without a command is refused as well.
  for (const char* bad :
       {"ECHO |", "| ECHO", "ECHO Y || ERASE X", "ECHO >", "ECHO > | X", "> NULL", "TYPE <"}) {
    const ParsedLine parsed = ParseDosCommandLine(bad);
    EXPECT_FALSE(parsed.pipeline.has_value()) << bad;
    EXPECT_EQ(parsed.error, "Syntax error") << bad;
  }
}

// A built-in may be followed directly by a backslash or a dot, so "CD\" and "ECHO." need no blank,
// while "CDROM" and "ECHO2" are names of their own. The name keeps the case it was typed in, and
// the rest starts right after it, its blank included.
TEST(DosCommandLine, CommandHeads) {
  struct Case {
    const char* text;
    bool builtIn;
    const char* name;
    const char* rest;
  };
  const Case cases[] = {
      {"CD\\", true, "CD", "\\"},        {"cd..", true, "cd", ".."},
      {"ECHO.", true, "ECHO", "."},      {"erase C:\\X", true, "erase", " C:\\X"},
      {"CDROM x", false, "CDROM", " x"}, {"C:\\DSZ\\dsz port 1", false, "C:\\DSZ\\dsz", " port 1"},
      {"ECHO2", false, "ECHO2", ""},     {"\"my prog\" a", false, "my prog", " a"},
  };
  for (const auto& c : cases) {
    const CommandHead head = SplitCommandHead(c.text);
    EXPECT_EQ(head.builtIn, c.builtIn) << c.text;
    EXPECT_EQ(head.name, c.name) << c.text;
    EXPECT_EQ(head.rest, c.rest) << c.text;
  }
  // Blanks and tabs both separate words; quotes hold "b c" together and are dropped.
  EXPECT_EQ(SplitDosWords(" a  \"b c\"\td "), (std::vector<std::string>{"a", "b c", "d"}));
}

TEST(DosCommandLine, SwitchesBeforeTheCommand) {
  // Starts true so that the first call is seen to clear it; the last call, with no /C, has to set
  // it again from false.
  bool interactive = true;
  // The command is all that follows the switch, leading blank included. In the next call /E:2048
  // is passed over and the bar stays in the text for the parser.
  EXPECT_EQ(CommandAfterSwitches("/C CD\\", &interactive), " CD\\");
  EXPECT_FALSE(interactive);
  EXPECT_EQ(CommandAfterSwitches(" /E:2048 /c ECHO Y | ERASE X", &interactive), " ECHO Y | ERASE X");
  EXPECT_FALSE(interactive);
  EXPECT_EQ(CommandAfterSwitches("", &interactive), "");
  EXPECT_TRUE(interactive);
}

TEST(BatchLines, ParametersAndVariables) {
  setenv("REELHOUSE_TEST_VAR", "value", 1);
  // "RUN" is parameter 0, so %1 is "a". %9 and the unset variable become nothing, which leaves the
  // two blanks on each side of "value"; %% becomes one percent sign, and the unpaired one after 50
  // stays.
  EXPECT_EQ(ExpandBatchLine("ECHO %1-%2 %% %9 %REELHOUSE_TEST_VAR% %NOPE_X% 50%", {"RUN", "a", "b"}),
            "ECHO a-b %  value  50%");
}

// A board: drive C: is the temp folder, with a home folder and a download folder.
class DoscmdBoard : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each starts with just these two empty
  // folders.
  void SetUp() override {
    fs::create_directories(board_.path() / "HOME");
    fs::create_directories(board_.path() / "TAPEDL");
  }
  // Each string in arguments is one argument of the program, so {"/C ECHO a"} and {"/C", "ECHO",
  // "a"} test different ways in. The folder is where the program starts, given relative to the
  // board with forward slashes.
  ToolResult Doscmd(std::vector<std::string> arguments, const std::string& input = "",
                    const std::string& folder = "HOME") {
    testing::ToolRun run;
    run.program = "doscmd";
    run.arguments = std::move(arguments);
    run.folder = board_.path() / folder;
    // The first '=' ends the variable's name; its value is "C=" and the board's path.
    run.env = {"REELHOUSE_DRIVES=C=" + board_.path().string()};
    run.input = input;
    return RunTool(run);
  }
  bool Exists(const std::string& relative) const { return fs::exists(board_.path() / relative); }
  // printf copied in under a DOS name shows each argument it is given.
  void InstallShowArgs(const std::string& relative) {
    // The first argument is printf's format, which it repeats until the others are used up: "[%s]
    // a b" prints "[a][b]". The copy keeps the permission bits and so can be run.
    fs::copy_file("/usr/bin/printf", board_.path() / relative);
  }
  testing_support::TempDir board_;
};

TEST_F(DoscmdBoard, EchoYPipedIntoEraseOfTheRestoredCopy) {
  board_.Write("TAPEDL/X.ZIP", "zip");
  board_.Write("TAPEDL/KEEP.ZIP", "zip");
  // The redirection belongs to ERASE, the last stage, so ECHO's Y still goes into the pipe.
  const ToolResult r = Doscmd({"/C", "ECHO Y | ERASE C:\\TAPEDL\\X.ZIP> NULL"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(Exists("TAPEDL/X.ZIP"));
  EXPECT_TRUE(Exists("TAPEDL/KEEP.ZIP"));
  // The redirection made a real file NULL in the current folder.
  EXPECT_TRUE(Exists("HOME/NULL"));
  EXPECT_EQ(board_.Read("HOME/NULL"), "");
}

TEST_F(DoscmdBoard, EraseNullIntoNullLeavesNoFile) {
  board_.Write("HOME/NULL", "old output");
  // For the name to be gone at the end, the redirection must open NULL before ERASE removes it;
  // the other way round an empty file would remain.
  const ToolResult r = Doscmd({"/C ERASE NULL > NULL"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(Exists("HOME/NULL"));
}

TEST_F(DoscmdBoard, EraseEveryFileAsksFirst) {
  struct Case {
    const char* line;
    const char* input;
    bool erased;
  };
  const Case cases[] = {
      {"ECHO Y | ERASE C:\\TAPEDL\\*.*", "", true},
      {"ECHO y| DEL \\tapedl", "", true},  // a folder alone means all its files
      {"ECHO N | ERASE C:\\TAPEDL\\*.*", "", false},
      {"ERASE C:\\TAPEDL\\*.*", "", false},  // no answer at all is no
      {"ERASE C:\\TAPEDL\\*.*", "yes\n", true},
  };
  for (const auto& c : cases) {
    // Written again for each case, since the one before may have erased them.
    board_.Write("TAPEDL/A.ZIP", "a");
    board_.Write("TAPEDL/b.txt", "b");
    const ToolResult r = Doscmd({"/C", c.line}, c.input);
    // Saying no is not a failure: the code is 0 either way.
    EXPECT_EQ(r.code, 0) << c.line << r.err;
    EXPECT_NE(r.out.find("Are you sure (Y/N)?"), std::string::npos) << c.line;
    // The two checks together demand one fate for both files. If just one were erased, both left
    // sides would be false, and the first check would fail for a case that erases, the second for
    // one that does not.
    EXPECT_EQ(!Exists("TAPEDL/A.ZIP") && !Exists("TAPEDL/b.txt"), c.erased) << c.line;
    EXPECT_EQ(Exists("TAPEDL/A.ZIP") && Exists("TAPEDL/b.txt"), !c.erased) << c.line;
  }
}

TEST_F(DoscmdBoard, EraseWildcardsIgnoreCase) {
  board_.Write("TAPEDL/A.ZIP", "a");
  board_.Write("TAPEDL/b.zip", "b");
  board_.Write("TAPEDL/C.TXT", "c");
  fs::create_directories(board_.path() / "TAPEDL/D.ZIP");  // folders are never erased
  // Here the pattern comes as an argument of its own, in a case that matches neither the folder
  // nor the files.
  const ToolResult r = Doscmd({"/C", "erase", "c:\\Tapedl\\*.Zip"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(Exists("TAPEDL/A.ZIP"));
  EXPECT_FALSE(Exists("TAPEDL/b.zip"));
  EXPECT_TRUE(Exists("TAPEDL/C.TXT"));
  EXPECT_TRUE(Exists("TAPEDL/D.ZIP"));
  // The question is for all files of a folder; a pattern such as *.Zip goes ahead without it.
  EXPECT_FALSE(r.out.find("Are you sure") != std::string::npos);
}

TEST_F(DoscmdBoard, EraseFailures) {
  struct Case {
    const char* line;
    const char* message;
  };
  // The first two have a valid folder but no matching file, the third lacks the folder and the
  // fourth the drive, so the message names the part of the path that failed. The last two fail on
  // the parameters.
  const Case cases[] = {
      {"ERASE C:\\TAPEDL\\MISSING.ZIP", "File not found"},
      {"DEL C:\\TAPEDL\\*.ARJ", "File not found"},
      {"ERASE C:\\NOFOLDER\\X.ZIP", "Path not found"},
      {"ERASE Q:\\X.ZIP", "Invalid drive"},
      {"ERASE", "Required parameter missing"},
      {"ERASE /Q X", "Invalid switch - /Q"},
  };
  for (const auto& c : cases) {
    const ToolResult r = Doscmd({"/C", c.line});
    EXPECT_EQ(r.code, 1) << c.line;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.line << ": " << r.err;
  }
}

TEST_F(DoscmdBoard, RedirectionsAndTheNullDevice) {
  board_.Write("HOME/out", "stale");
  EXPECT_EQ(Doscmd({"/C ECHO one > OUT"}).code, 0);
  EXPECT_EQ(Doscmd({"/C ECHO two>>Out"}).code, 0);
  // The blank before ">" is part of the first text, and "two>>" has none. "stale" is gone because
  // ">" starts the file afresh, while ">>" adds to it.
  EXPECT_EQ(board_.Read("HOME/out"), "one \r\ntwo\r\n");
  EXPECT_FALSE(Exists("HOME/OUT"));  // the existing file was used, not a second one

  // "nul" is the device in any case, unlike NULL above, which is an ordinary file name.
  const ToolResult toNul = Doscmd({"/C ECHO gone > nul"});
  EXPECT_EQ(toNul.code, 0);
  EXPECT_EQ(toNul.out, "");
  EXPECT_FALSE(Exists("HOME/nul"));

  const ToolResult missingFolder = Doscmd({"/C ECHO x > C:\\NOFOLDER\\OUT"});
  EXPECT_EQ(missingFolder.code, 1);
  EXPECT_NE(missingFolder.err.find("File creation error"), std::string::npos);

  board_.Write("HOME/ANSWER", "Y\r\n");
  board_.Write("TAPEDL/A.ZIP", "a");
  // The answer comes from the file instead of a pipe, and "answer" finds ANSWER although the
  // host's names are case-sensitive.
  EXPECT_EQ(Doscmd({"/C ERASE C:\\TAPEDL\\*.* < answer"}).code, 0);
  EXPECT_FALSE(Exists("TAPEDL/A.ZIP"));
}

// Separate arguments are joined with one blank. A dot directly after ECHO prints an empty line,
// the bare word reports the state, and OFF changes it without printing.
TEST_F(DoscmdBoard, EchoForms) {
  EXPECT_EQ(Doscmd({"/C ECHO Y"}).out, "Y\r\n");
  EXPECT_EQ(Doscmd({"/C", "ECHO", "a", "b"}).out, "a b\r\n");
  EXPECT_EQ(Doscmd({"/C ECHO."}).out, "\r\n");
  EXPECT_EQ(Doscmd({"/C ECHO"}).out, "ECHO is on\r\n");
  EXPECT_EQ(Doscmd({"/C ECHO OFF"}).out, "");
}

TEST_F(DoscmdBoard, OutsideProgramsGetTheirArgumentsUntouched) {
  InstallShowArgs("HOME/Show.Exe");
  // Found by its bare name, in any case; DOS paths and shell characters reach
  // it as they were typed, because no shell reads the line.
  const ToolResult r = Doscmd({"/C", "show [%s] C:\\TAPEDL\\X.ZIP $(touch pwned) `touch pwned2` ; *"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The brackets show where the line was split: at blanks only, so "$(touch" and "pwned)" are two
  // words. The star arrives as a star although HOME holds a file it could match.
  EXPECT_EQ(r.out, "[C:\\TAPEDL\\X.ZIP][$(touch][pwned)][`touch][pwned2`][;][*]");
  EXPECT_FALSE(Exists("HOME/pwned"));
  EXPECT_FALSE(Exists("HOME/pwned2"));

  // Named with a DOS folder, and through the .EXE spelling.
  EXPECT_EQ(Doscmd({"/C C:\\HOME\\SHOW.EXE [%s] a"}, "", "TAPEDL").out, "[a]");
  // Without a drive letter the path counts from the root of the current drive, so it is found from
  // TAPEDL too.
  EXPECT_EQ(Doscmd({"/C \\home\\show [%s] b"}, "", "TAPEDL").out, "[b]");
}

TEST_F(DoscmdBoard, PipesBetweenBuiltInsAndOutsidePrograms) {
  InstallShowArgs("HOME/SHOW");
  board_.Write("TAPEDL/A.ZIP", "a");
  // An outside program answers ERASE's question.
  EXPECT_EQ(Doscmd({"/C SHOW Y | ERASE C:\\TAPEDL\\*.*"}).code, 0);
  // printf writes "Y" with no line end, and ERASE takes that as a full answer.
  EXPECT_FALSE(Exists("TAPEDL/A.ZIP"));
  // A built-in feeds an outside program found on PATH ("hello", the blank
  // before the bar, CR LF).
  const ToolResult r = Doscmd({"/C ECHO hello | wc -c"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "8\n");
  // Three stages, the middle one's output redirected: the last one reads nothing.
  EXPECT_EQ(Doscmd({"/C ECHO a | SHOW b > MID | wc -c"}).out, "0\n");
  // SHOW does not read its input, so "a" goes nowhere, and the file holds "b" without a line end.
  EXPECT_EQ(board_.Read("HOME/MID"), "b");
}

TEST_F(DoscmdBoard, ExitCodeIsTheLastCommands) {
  const ToolResult missing = Doscmd({"/C NOSUCHPROGRAM x"});
  // A program that cannot be found gives the interpreter's own code 1.
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("Bad command or file name"), std::string::npos);
  // ls gets the DOS path literally, finds nothing and says so with its own code.
  EXPECT_EQ(Doscmd({"/C ECHO x | ls C:\\NOFOLDER"}).code, 2);
  // The failure of ls is dropped, because a later stage succeeded.
  EXPECT_EQ(Doscmd({"/C ls C:\\NOFOLDER | ECHO done"}).code, 0);
  // A syntax error counts as a failure, while /C with no command after it, on the next line, does
  // not.
  EXPECT_EQ(Doscmd({"/C ECHO |"}).code, 1);
  EXPECT_EQ(Doscmd({"/C"}).code, 0);
  // The door reads a transfer's outcome from the code: dsz's reaches it
  // through the interpreter, redirection and all (2: no such file).
  EXPECT_EQ(Doscmd({"/C dsz port 1 speed 14400 sz NOTHERE.ZIP > NULL"}).code, 2);
}

TEST_F(DoscmdBoard, CdShowsAndChanges) {
  fs::create_directories(board_.path() / "TAPEDL/Sub");
  EXPECT_EQ(Doscmd({"/C CD"}).out, "C:\\HOME\r\n");
  // The folder is shown in the case it has on disk, not in capitals.
  EXPECT_EQ(Doscmd({"/C CD"}, "", "TAPEDL/Sub").out, "C:\\TAPEDL\\Sub\r\n");
  const ToolResult missing = Doscmd({"/C CD \\NOFOLDER"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("Invalid directory"), std::string::npos);
  // CD takes one folder, so a second word makes it fail.
  EXPECT_EQ(Doscmd({"/C CD a b"}).code, 1);
  // REELHOUSE_DRIVES names C: alone, so there is no Q: to change to.
  EXPECT_EQ(Doscmd({"/C Q:"}).code, 1);
}

TEST_F(DoscmdBoard, CommandsFromStandardInputWithoutSlashC) {
  // One process runs all the lines, so the CD on the second line decides what the third prints,
  // and EXIT stops it before the last. Input lines may end in a bare LF; output still ends in CR
  // LF.
  const ToolResult r = Doscmd({}, "ECHO one\nCD \\TAPEDL\nCD\nEXIT\nECHO never\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "one\r\nC:\\TAPEDL\r\n");
}

TEST_F(DoscmdBoard, BatchFiles) {
  // The label, REM and the ECHO OFF line must print nothing, which leaves only "SUB-x" from %1 and
  // %2. The last line needs the folder made below, or the batch would end with an error.
  board_.Write("HOME/Run.Bat", "@ECHO OFF\r\n:top\r\nREM nothing\r\nECHO %1-%2\r\nCD %1\r\n");
  fs::create_directories(board_.path() / "HOME/SUB");
  const ToolResult r = Doscmd({"/C RUN SUB x > OUT"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The redirection on the call collects what the batch's own commands print, and OUT lies in HOME
  // although the batch moved to SUB.
  EXPECT_EQ(board_.Read("HOME/OUT"), "SUB-x\r\n");
}

// The door's side of the hand-over: this test process is the parent that
// starts doscmd with the platform's child environment and adopts its folder.
TEST_F(DoscmdBoard, CdBackslashChangesTheParentsDirectory) {
  // Kept because this test moves the whole process, and later tests in it may rely on the old
  // folder.
  const fs::path before = fs::current_path();
  setenv("REELHOUSE_DRIVES", ("C=" + board_.path().string()).c_str(), 1);
  platform::ReloadDriveMap();
  // Starting in HOME matters: both cases end elsewhere, so a child that changed nothing is
  // noticed.
  ASSERT_EQ(platform::MakeDirectoryCurrent("C:\\HOME"), 0);
  ASSERT_EQ(platform::CurrentDosDir(), "C:\\HOME");

  struct Case {
    const char* line;
    const char* after;
  };
  // The second case goes through a nested doscmd, found by its bare name in
  // doscmd's own folder although C:\DSZ does not exist.
  const Case cases[] = {{"CD\\", "C:\\"}, {"C:\\DSZ\\DOSCMD /C CD \\TAPEDL", "C:\\TAPEDL"}};
  for (const auto& c : cases) {
    platform::ChildSpec launch;
    launch.program = testing::BinPath("doscmd");
    // The whole command line is one argument, blanks included, as a program hands it over after
    // /C.
    launch.argv = {launch.program, "/C", c.line};
    launch.setEnv = platform::ChildEnvironment();
    std::string error;
    EXPECT_EQ(platform::RunChild(launch, &error), 0) << error;
    // A child cannot change its parent's current directory, so without this call the process would
    // stay where it was.
    platform::AdoptChildDirectory();
    EXPECT_EQ(platform::CurrentDosDir(), c.after) << c.line;
    // Adding 3 skips "C:\": the first case leaves an empty path, meaning the board itself, the
    // second "TAPEDL". canonical resolves links, so a temporary folder reached through one still
    // compares equal.
    EXPECT_EQ(fs::current_path(), fs::canonical(board_.path() / fs::path(c.after + 3))) << c.line;
  }
  // Leaves the board before the fixture's TempDir removes it. The map is loaded again once the
  // variable is gone, so that it no longer points there.
  fs::current_path(before);
  unsetenv("REELHOUSE_DRIVES");
  platform::ReloadDriveMap();
}

}  // namespace
}  // namespace reelhouse::tools
