// listedit as the sysop runs it: on a terminal (a pseudo-terminal here), with
// the screen read back through a terminal emulator and the catalogue's bytes
// checked after each change.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "support/terminal_side.h"

namespace reelhouse {
namespace {

using testing_support::PtyOptions;
using testing_support::PtyProcess;
using testing_support::TempDir;
using testing_support::VtermScreen;

// Builds one 140-byte catalogue record. Five fields start at offsets 0, 13, 17, 58 and 99, each a
// length byte followed by its characters, which leaves room for 12, 3, 40, 40 and 40 characters.
// "FILE1.ZIP" puts 9 at byte 0 and its letters at bytes 1 to 9. Bytes past a text stay zero, so a
// record with empty fields is 140 zero bytes.
std::string Record(const std::string& name, const std::string& volume, const std::string& line1 = "",
                   const std::string& line2 = "", const std::string& line3 = "") {
  std::string record(140, '\0');
  // Lengths are not checked here: a text longer than its field would run into the next field's
  // length byte, so callers keep to the field widths.
  const auto put = [&record](std::size_t offset, const std::string& text) {
    record[offset] = static_cast<char>(text.size());
    record.replace(offset + 1, text.size(), text);
  };
  put(0, name);
  put(13, volume);
  put(17, line1);
  put(58, line2);
  put(99, line3);
  return record;
}

// Byte-for-byte equality, reporting the first difference rather than both files.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // Stops at the end of the shorter string too, so when one file merely continues the other, the
  // shorter size is reported: 14000 against 14140 bytes gives record 100, offset 0.
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size() << ", first difference at byte " << at
         << " (record " << at / 140 << ", offset " << at % 140 << ")";
}

// Runs the editor in a temporary folder of the test's own. A test that needs a catalogue writes it
// there before Start, because the editor looks for it, or creates it, in its working directory.
class ListEditE2e : public ::testing::Test {
 protected:
  void Start() {
    PtyOptions options;
    options.argv = {std::string(REELHOUSE_BIN_DIR) + "/listedit"};
    // The sysop's terminal is standard output; nothing else is configured.
    options.env = {"REELHOUSE_CONSOLE", "REELHOUSE_DRIVES", "REELHOUSE_DOSDIRS", "REELHOUSE_DIR_HANDOVER",
                   "TERM=xterm-256color"};
    options.cwd = dir.path().string();
    program = std::make_unique<PtyProcess>(options);
  }
  // Types keys and waits until the screen shows the text.
  void Keys(const std::string& keys, const std::string& thenShown) {
    // The text should be one the screen does not show yet; otherwise the wait says nothing about
    // the keys just typed.
    program->Write(keys);
    ASSERT_TRUE(program->WaitForText(thenShown))
        << "waiting for \"" << thenShown << "\" after \"" << keys << "\"; the screen:\n"
        << program->screen().Text();
  }
  // The editor leaves on "q" without asking back. The exit code is looked at after the optional is
  // known to hold one.
  void Quit() {
    program->Write("q");
    const auto code = program->WaitExit();
    ASSERT_TRUE(code.has_value()) << program->screen().Text();
    EXPECT_EQ(*code, 0);
  }
  // Reads the file from disk at the time of the call. A test whose catalogue is spelled
  // FILELIST.DAT has to pass that name.
  [[nodiscard]] std::string Catalogue(const std::string& name = "Filelist.dat") const {
    return dir.Read(name);
  }
  [[nodiscard]] const VtermScreen& screen() const { return program->screen(); }
  // A record's frame drawn to its end: its number shown, no prompt left, and
  // the cursor behind " (Q)uit", the frame's last write.
  [[nodiscard]] bool ShowsRecord(int number) {
    // The closing bracket is part of the search, so record 1 is not mistaken for 10 or 100.
    const std::string heading = "Current Record [" + std::to_string(number) + "]";
    return program->WaitUntil([&](const VtermScreen& s) {
      // The heading alone is not enough: when the same record is drawn again, the old frame
      // already carries it. The missing prompt and the cursor position show that the new frame is
      // complete.
      return s.Contains(heading) && !s.Contains("o to:") && s.CursorRow() == 17 && s.CursorCol() == 38;
    });
  }

  // Declared before the program, so it is destroyed after it: the process object goes first, then
  // its working directory.
  TempDir dir;
  std::unique_ptr<PtyProcess> program;
};

// The key that answers the pause is not swallowed: "n" takes the editor from record 1 straight to
// record 2.
TEST_F(ListEditE2e, NewCatalogueAndTheFirstKeyAsACommand) {
  Start();
  ASSERT_TRUE(program->WaitForText("Press any key to continue...")) << screen().Text();
  EXPECT_EQ(screen().RowTrimmed(1), "Filelist.dat does not exist. Creating...");
  EXPECT_EQ(screen().RowTrimmed(2), "Press any key to continue...");
  // A new catalogue is 100 empty records of 140 bytes, 14000 zero bytes, and is already on disk
  // while the editor waits for the key.
  EXPECT_TRUE(SameBytes(Catalogue("FILELIST.DAT"), std::string(14000, '\0')));

  program->Write("n");
  ASSERT_TRUE(ShowsRecord(2)) << screen().Text();
  EXPECT_EQ(screen().RowTrimmed(12).substr(0, 25), " Reelhouse Version 1.00ß");
  EXPECT_EQ(screen().Span(1, 1, 3), "╔══");
  EXPECT_EQ(screen().Span(11, 30, 51), "╔════════════════════╗");
  EXPECT_EQ(screen().Span(17, 30, 38), "║ (Q)uit ");
  const auto boxCell = screen().Cell(2, 3);
  EXPECT_EQ(boxCell.bgRgb, screen().Cell(17, 35).bgRgb);
  EXPECT_EQ(boxCell.bg, 1);                                                          // red
  // The emulator may report bright white as colour 15 or as colour 7 with bold, so either passes.
  EXPECT_TRUE(boxCell.fg == 15 || (boxCell.fg == 7 && boxCell.bold)) << boxCell.fg;  // bright white
  Quit();
  EXPECT_TRUE(SameBytes(Catalogue("FILELIST.DAT"), std::string(14000, '\0')));
}

TEST_F(ListEditE2e, QuitAtTheFirstKeyOfANewCatalogue) {
  Start();
  ASSERT_TRUE(program->WaitForText("Press any key to continue...")) << screen().Text();
  Quit();
  EXPECT_EQ(Catalogue("FILELIST.DAT").size(), 14000u);
}

// Stepping goes round through records 1 to 99: "p" at 1 leads to 99 and "N" from there back to 1,
// passing over record 0.
TEST_F(ListEditE2e, SteppingAndGoingToRecords) {
  std::string bytes;
  // Record i is named FILEi.ZIP, so the file name on the screen proves which record was read,
  // apart from the number in the heading.
  for (int i = 0; i < 100; ++i) bytes += Record("FILE" + std::to_string(i) + ".ZIP", std::to_string(i % 10));
  dir.Write("FILELIST.DAT", bytes);  // the door's spelling is the same file
  Start();
  ASSERT_TRUE(ShowsRecord(1)) << screen().Text();
  EXPECT_TRUE(screen().Contains(" Filename: FILE1.ZIP"));
  Keys("p", "Current Record [99]");
  Keys("N", "Current Record [1]");
  Keys("g", "Record # to g");
  program->Write("0\r");
  // The redraw puts the menu back without the prompt, on the same record.
  EXPECT_TRUE(ShowsRecord(1)) << screen().Text();
  // The number is cut to one byte: 300 - 256 = 44.
  program->Write("G300\r");
  ASSERT_TRUE(ShowsRecord(44)) << screen().Text();
  EXPECT_TRUE(screen().Contains(" Filename: FILE44.ZIP"));
  // Record 44 is on the screen already, so the typed number is waited for first; without that the
  // next check could pass on the old frame. The last of the 100 records is 99, so 100 leaves the
  // record as it was.
  Keys("G100", "o to: 100");
  program->Write("\r");
  EXPECT_TRUE(ShowsRecord(44)) << screen().Text();
  Keys("Gten\r", "o to: ten");  // not a number: asked again
  Keys("12\r", "Current Record [12]");
  Quit();
  EXPECT_TRUE(SameBytes(Catalogue("FILELIST.DAT"), bytes));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Filelist.dat"));  // no second catalogue
}

TEST_F(ListEditE2e, ChangeAndNewRecordWriteTheFileAtOnce) {
  // Record 1 gets old texts mostly longer than the new ones, so the test can see what becomes of
  // the characters behind a shorter text.
  std::string bytes = Record("", "") + Record("OLDNAME.ZIP", "V01", "OLD LINE ONE", "OLD LINE TWO", "OLD 3");
  for (int i = 2; i < 100; ++i) bytes += Record("", "");
  dir.Write("Filelist.dat", bytes);
  Start();
  ASSERT_TRUE(program->WaitForText("Filename: OLDNAME.ZIP")) << screen().Text();

  Keys("c", "New Filename: [░░░░░░░░░░░░]");
  // The cursor goes back into the field after it is drawn.
  EXPECT_TRUE(program->WaitUntil([](const VtermScreen& s) { return s.CursorCol() == 18; }))
      << screen().CursorCol();
  // Fifteen letters are typed and the field keeps the first twelve, in upper case: ABCDEFGHIJKL.
  Keys("abcdefghijklmno\r", "New Volume:");
  Keys("x9\r", "New Description Line 1:");
  Keys("first line\r", "New Description Line 2:");
  // Enter alone empties the line; it does not keep the old text.
  Keys("\r", "New Description Line 3:");
  program->Write("Third Line 3\r");
  ASSERT_TRUE(ShowsRecord(1)) << screen().Text();
  EXPECT_TRUE(screen().Contains(" Filename: ABCDEFGHIJKL"));
  EXPECT_TRUE(screen().Contains(" Volume: X9 "));
  EXPECT_TRUE(screen().Contains(" Description Line 1: FIRST LINE "));
  EXPECT_TRUE(screen().Contains(" Description Line 3: THIRD LINE 3 "));

  std::string expected = bytes;
  const auto put = [&expected](std::size_t offset, const std::string& text) {
    expected[140 + offset] = static_cast<char>(text.size());
    expected.replace(140 + offset + 1, text.size(), text);
  };
  put(0, "ABCDEFGHIJKL");
  put(13, "X9");
  put(17, "FIRST LINE");
  put(58, "");
  put(99, "THIRD LINE 3");
  EXPECT_TRUE(SameBytes(Catalogue(), expected));

  // "e" adds a record behind the last one, here number 100, writes it at once and shows it.
  program->Write("e");
  ASSERT_TRUE(ShowsRecord(100)) << screen().Text();
  EXPECT_FALSE(screen().Contains(" Filename: ABC"));
  std::string appended = expected.substr(140, 140);  // the buffer's characters stay behind empty fields
  // Zeroing the five length bytes makes the fields empty while byte 1 of the record, for one, is
  // still the A of the old name.
  for (std::size_t offset : {0, 13, 17, 58, 99}) appended[offset] = '\0';
  EXPECT_TRUE(SameBytes(Catalogue(), expected + appended));
  // The added record counts in stepping: "n" on 100 goes round to 1.
  Keys("n", "Current Record [1]");
  Quit();
  EXPECT_EQ(Catalogue().size(), 101u * 140u);
}

// The hang-up comes at the first field of a change, before a new value was entered, and the record
// must stay as it was. The exit code is left open here; what counts is that the process ends.
TEST_F(ListEditE2e, ClosedTerminalEndsTheEditor) {
  dir.Write("Filelist.dat", Record("", "") + Record("KEEP.ZIP", "V1"));
  Start();
  ASSERT_TRUE(program->WaitForText("Filename: KEEP.ZIP")) << screen().Text();
  Keys("c", "New Filename:");
  program->HangUp();
  EXPECT_TRUE(program->WaitExit().has_value());
  EXPECT_TRUE(SameBytes(Catalogue(), Record("", "") + Record("KEEP.ZIP", "V1")));
}

// Start is not used here because the console has to be named in the environment. The process still
// has its own pseudo-terminal, which serves to show that the screen did not go there.
TEST_F(ListEditE2e, ConsoleNamedByTheEnvironmentAndItsLoss) {
  dir.Write("Filelist.dat", Record("", "") + Record("KEEP.ZIP", "V1"));
  testing_support::Pty console;
  PtyOptions options;
  options.argv = {std::string(REELHOUSE_BIN_DIR) + "/listedit"};
  options.env = {"REELHOUSE_CONSOLE=" + console.SlavePath(), "REELHOUSE_DRIVES", "REELHOUSE_DOSDIRS",
                 "REELHOUSE_DIR_HANDOVER"};
  options.cwd = dir.path().string();
  program = std::make_unique<PtyProcess>(options);

  testing_support::TerminalSide seen(console.Master());
  ASSERT_TRUE(seen.WaitForText("Filename: KEEP.ZIP")) << seen.Text();

  // The console goes away in the middle of a change: nothing is written.
  ASSERT_EQ(write(console.Master(), "c", 1), 1);
  // From here on the test no longer reads the console; what follows is judged by the exit code,
  // the process's own terminal and the file.
  console.CloseMaster();
  const auto code = program->WaitExit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  // All it wrote is in now: nothing of it went to standard output.
  EXPECT_FALSE(program->screen().Contains("KEEP.ZIP")) << program->screen().Text();
  EXPECT_TRUE(SameBytes(Catalogue(), Record("", "") + Record("KEEP.ZIP", "V1")));
}

TEST_F(ListEditE2e, FailedFileOperationIsReportedOnTheTerminal) {
  // A directory with the catalogue's name makes the file operation fail without relying on
  // permissions, which would not stop a test run as root.
  std::filesystem::create_directory(dir.path() / "Filelist.dat");
  Start();
  const auto code = program->WaitExit();
  ASSERT_TRUE(code.has_value());
  // The exit code is the number in the message: 5, shown there as 005.
  EXPECT_EQ(*code, 5);
  EXPECT_TRUE(screen().Contains("Runtime error 005 at CreateFileList.")) << screen().Text();
}

}  // namespace
}  // namespace reelhouse
