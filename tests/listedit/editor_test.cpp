// The editor driven by keys, read back from the in-memory screen and the file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "common/program_end.h"
#include "listedit_fixture.h"

namespace reelhouse::listedit::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Drives the record editor with queued keys and compares its screens, its exit code and the bytes
// of Filelist.dat with what must come out. A test writes a catalogue, queues keys with Type or Key
// and checks with Then, and calls Run; a check queued with Then takes place once the editor has
// used up the keys before it. Afterwards shown holds the drawn screens, ShownNumbers the record
// numbers on them, and FileBytes the file. All keys must be queued before Run. Framed builds an
// expected box row, padding or cutting the inside to the width between two border bytes.
std::string Framed(std::string_view inner, std::size_t width) {
  std::string row = "\xBA" + std::string(inner);
  row.resize(width + 1, ' ');
  return row + "\xBA";
}

// --- Start and the new catalogue -------------------------------------------

TEST_F(ListEditTest, MissingCatalogueIsCreatedAsOneHundredBlankRecords) {
  keys.Type("Q");
  EXPECT_EQ(Run(), 0);
  // Under the door's spelling: the folder shows the name the board's layout uses.
  const std::string bytes = FileBytes("FILELIST.DAT");
  // One hundred records of 140 bytes, numbered 0 to 99; a blank record is all zero bytes.
  EXPECT_EQ(bytes, std::string(14000, '\0'));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Filelist.dat"));

  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(Trimmed(shown[0], 1), "Filelist.dat does not exist. Creating...");
  EXPECT_EQ(Trimmed(shown[0], 2), "Press any key to continue...");
  // The key pressed there is the first command: Q ends at once on record 1.
  EXPECT_THAT(ShownNumbers(), ElementsAre(1));
  EXPECT_TRUE(keys.Empty());
}

TEST_F(ListEditTest, KeyAfterCreatingActsAsACommand) {
  keys.Type("NPPQ");
  EXPECT_EQ(Run(), 0);
  // Records 1 to 99: previous from record 1 goes to 99.
  EXPECT_THAT(ShownNumbers(), ElementsAre(1, 2, 1, 99));
}

TEST_F(ListEditTest, UpperCaseCatalogueOfTheDoorIsTheSameFile) {
  dir.Write("FILELIST.DAT", CatalogueBytes({{}, {"ONE.ZIP", "A1", "", "", ""}}));
  keys.Type("Q");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Trimmed(shown.back(), 4), Framed(" Filename: ONE.ZIP", 78));
  // A second file in the folder would mean that the other spelling was taken for a missing
  // catalogue and a new one created beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(ListEditTest, ShortCatalogueGetsBlankRecordsUpToRecordOne) {
  struct Case {
    std::string bytes;
    std::string recordZero;
  };
  const std::string named = CatalogueBytes({{"ZERO.ZIP", "Z", "", "", ""}});
  // Each case must end at 280 bytes, records 0 and 1. In the last one the ten bytes behind record
  // 0 are overwritten by the blank record 1 instead of pushing it out of step.
  const Case cases[] = {
      {"", std::string(140, '\0')},
      {named, named},
      {named + std::string(10, 'x'), named},  // a trailing part is not a record
  };
  for (const Case& c : cases) {
    shown.clear();
    dir.Write("Filelist.dat", c.bytes);
    keys.Type("NQ");
    EXPECT_EQ(Run(), 0);
    const std::string bytes = FileBytes();
    ASSERT_EQ(bytes.size(), 280u);
    EXPECT_EQ(bytes.substr(0, 140), c.recordZero);
    EXPECT_EQ(bytes.substr(140), std::string(140, '\0'));
    EXPECT_EQ(Trimmed(shown[0], 1), "Filelist.dat has fewer than two records. Adding blank records...");
    EXPECT_EQ(Trimmed(shown[0], 2), "Press any key to continue...");
    // Only record 1 to go to: next wraps onto it again.
    EXPECT_THAT(ShownNumbers(), ElementsAre(1, 1));
  }
}

// --- The screen ------------------------------------------------------------

TEST_F(ListEditTest, RecordScreenLayoutAndColours) {
  dir.Write("Filelist.dat", CatalogueBytes({{}, {"TESTFILE.ZIP", "007", "First", "Second", "Third line"}}));
  // x is no command and merely draws the screen again. That second drawing is needed because the
  // title's colour differs between the first drawing and the later ones.
  keys.Type("xQ");
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(shown.size(), 2u);
  const platform::Screen& s = shown[1];

  const std::string recordTop = "\xC9" + std::string(78, '\xCD') + "\xBB";
  const std::string recordBottom = "\xC8" + std::string(78, '\xCD') + "\xBC";
  const std::vector<std::string> recordBox = {
      recordTop,
      Framed(" Current Record [1]", 78),
      Framed("", 78),
      Framed(" Filename: TESTFILE.ZIP", 78),
      Framed(" Volume: 007", 78),
      Framed(" Description Line 1: First", 78),
      Framed(" Description Line 2: Second", 78),
      Framed(" Description Line 3: Third line", 78),
      Framed("", 78),
      recordBottom,
  };
  for (int row = 1; row <= 10; ++row) EXPECT_EQ(s.RowText(row), recordBox[row - 1]) << "row " << row;

  const std::vector<std::string> menuBox = {
      "\xC9" + std::string(20, '\xCD') + "\xBB",
      Framed(" (N)ext Record", 20),
      Framed(" (P)revious Record", 20),
      Framed(" (C)hange Record", 20),
      Framed(" N(e)w Record", 20),
      Framed(" (G)o to Record #", 20),
      Framed(" (Q)uit", 20),
      "\xC8" + std::string(20, '\xCD') + "\xBC",
  };
  // The menu box covers columns 30 to 51, its 20 inner columns and two borders. With the inside
  // starting at column 31, the seven characters of " (Q)uit" end at 37, which puts the cursor at
  // 38.
  for (int row = 11; row <= 18; ++row) EXPECT_EQ(Cells(s, row, 30, 51), menuBox[row - 11]) << "row " << row;

  EXPECT_EQ(Cells(s, 12, 1, 29), " Reelhouse Version 1.00\xE1     ");
  for (int row = 19; row <= 25; ++row) EXPECT_EQ(Trimmed(s, row), "");
  EXPECT_EQ(s.CursorColumn(), 38);  // behind " (Q)uit"
  EXPECT_EQ(s.CursorRow(), 17);

  EXPECT_EQ(s.At(1, 1).attr, 0x4F);
  EXPECT_EQ(s.At(70, 5).attr, 0x4F);
  EXPECT_EQ(s.At(40, 15).attr, 0x4F);
  // The mask keeps the background bits of the attribute, so the letter colour of the empty area is
  // left open.
  EXPECT_EQ(s.At(60, 20).attr & 0x70, 0x00);
  // The title: the start-up colour on the first drawing, bright white after a box.
  EXPECT_EQ(shown[0].At(2, 12).attr, 0x07);
  EXPECT_EQ(s.At(2, 12).attr, 0x0F);
}

// --- Stepping and going to a record ---------------------------------------

TEST_F(ListEditTest, CommandKeysStepAndWrap) {
  struct Case {
    std::string keys;
    std::vector<int> numbers;
  };
  // Four records mean numbers 1 to 3 for stepping. The first case wraps from 3 to 1 and the second
  // from 1 to 3; in the last, x, 7 and the space each redraw record 1 before N moves on.
  const Case cases[] = {
      {"NNNQ", {1, 2, 3, 1}},
      {"PPQ", {1, 3, 2}},
      {"pnnq", {1, 3, 1, 2}},  // lower case acts like upper case
      {"x7 NQ", {1, 1, 1, 1, 2}},
  };
  for (const Case& c : cases) {
    shown.clear();
    dir.Write("Filelist.dat", NumberedCatalogue(4));
    keys.Type(c.keys);
    EXPECT_EQ(Run(), 0) << c.keys;
    EXPECT_THAT(ShownNumbers(), ElementsAreArray(c.numbers)) << c.keys;
    EXPECT_EQ(Trimmed(shown.back(), 4),
              Framed(" Filename: FILE" + std::to_string(c.numbers.back()) + ".ZIP", 78));
  }
}

TEST_F(ListEditTest, ExtendedKeyOnlyRedraws) {
  dir.Write("Filelist.dat", NumberedCatalogue(4));
  // An extended key arrives as a zero and a second byte. Both must be taken as one key: reading
  // the second byte as a key of its own would draw record 1 a third time.
  keys.Key({0, 0x3B});  // F1
  keys.Type("Q");
  EXPECT_EQ(Run(), 0);
  EXPECT_THAT(ShownNumbers(), ElementsAre(1, 1));
}

TEST_F(ListEditTest, GoToTakesTheNumberInEightBits) {
  struct Case {
    std::string answer;
    int shown;
  };
  // Records 1 to 299; the editor starts on 1 and goes to 7 first.
  const Case cases[] = {
      {"20", 20},    {"0", 7},  {"300", 44},   {"-1", 255}, {"256", 7}, {"299", 43}, {"  12 more words", 12},
      {"\r \r8", 8}, {"+5", 5}, {"1000", 232}, {"-256", 7},
  };
  dir.Write("Filelist.dat", NumberedCatalogue(300));
  for (const Case& c : cases) {
    shown.clear();
    // Going to 7 first tells an answer that keeps the record from one that goes to record 1.
    keys.Type("G7\rG" + c.answer + "\rQ");
    EXPECT_EQ(Run(), 0) << c.answer;
    EXPECT_THAT(ShownNumbers(), ElementsAre(1, 7, c.shown)) << c.answer;
  }
}

TEST_F(ListEditTest, GoToBeyondTheLastRecordKeepsTheRecord) {
  dir.Write("Filelist.dat", NumberedCatalogue(100));
  keys.Type("G99\rG100\rG44\rQ");
  EXPECT_EQ(Run(), 0);
  // The last record is 99, so 100 leaves the editor there. All three answers fit in eight bits, so
  // this is the check against the record count and not the reduction of the number.
  EXPECT_THAT(ShownNumbers(), ElementsAre(1, 99, 99, 44));
}

TEST_F(ListEditTest, GoToPromptScrollsInsideTheMenuBox) {
  dir.Write("Filelist.dat", NumberedCatalogue(100));
  keys.Type("G300");
  keys.Then([this] {
    // Waiting for Enter: the prompt wrapped at the box's right edge.
    EXPECT_EQ(Cells(screen, 16, 31, 50), " (Q)uitRecord # to g");
    EXPECT_EQ(Cells(screen, 17, 31, 50), "o to: 300           ");
    EXPECT_EQ(Cells(screen, 15, 31, 50), " (G)o to Record #   ");
    EXPECT_EQ(Cells(screen, 18, 30, 51), "\xC8" + std::string(20, '\xCD') + "\xBC");
    EXPECT_EQ(Cells(screen, 17, 52, 60), std::string(9, ' '));
  });
  keys.Type("\rQ");
  EXPECT_EQ(Run(), 0);
  EXPECT_THAT(ShownNumbers(), ElementsAre(1, 44));
}

TEST_F(ListEditTest, GoToAsksAgainWhenTheAnswerIsNotANumber) {
  dir.Write("Filelist.dat", NumberedCatalogue(100));
  keys.Type("Gabc\r");
  keys.Then([this] {
    // The Enter after the refused answer moved to a new line, so the repeated prompt starts at the
    // left edge of the box instead of behind " (Q)uit".
    EXPECT_EQ(Cells(screen, 17, 31, 50), "Record # to go to:  ");
    EXPECT_EQ(Trimmed(screen, 4), Framed(" Filename: FILE1.ZIP", 78));
  });
  // "12x" is refused as a whole, unlike "12 more words" in the eight-bit test: a number must end
  // at a blank or at the end of the line.
  keys.Type("12x\r5\rQ");
  EXPECT_EQ(Run(), 0);
  EXPECT_THAT(ShownNumbers(), ElementsAre(1, 5));
}

// --- Changing a record ------------------------------------------------------

TEST_F(ListEditTest, ChangeAsksFiveFieldsOnTheShadedNameField) {
  dir.Write("Filelist.dat", NumberedCatalogue(3));
  ListEdit edit(io);
  // The editor is started and ChangeRecord called directly, without the menu loop, so the box can
  // be examined afterwards before another record screen is drawn over it.
  StartListEdit(edit);
  keys.Then([this] {
    EXPECT_EQ(Cells(screen, 1), "\xC9" + std::string(78, '\xCD') + "\xBB");
    EXPECT_EQ(Cells(screen, 2, 1, 31), "\xBA New Filename: [" + std::string(12, '\xB0') + "] ");
    EXPECT_EQ(Cells(screen, 7), "\xC8" + std::string(78, '\xCD') + "\xBC");
    EXPECT_EQ(Trimmed(screen, 8), "");
    // The cursor goes back to the first of the twelve shaded cells, so the typed name covers the
    // shading.
    EXPECT_EQ(screen.CursorColumn(), 18);  // column 17 of the box's inside
    EXPECT_EQ(screen.CursorRow(), 2);
  });
  keys.Type("abc\r1\rone\rtwo\r");
  keys.Then([this] { EXPECT_EQ(Trimmed(screen, 6), Framed(" New Description Line 3: ", 78)); });
  keys.Type("three\r");
  ChangeRecord(edit);
  // After the fifth answer the inside scrolled up by one line.
  EXPECT_EQ(Cells(screen, 2), Framed(" New Volume: 1", 78));
  EXPECT_EQ(Cells(screen, 5), Framed(" New Description Line 3: three", 78));
  EXPECT_EQ(Cells(screen, 6), Framed("", 78));
  EXPECT_EQ(Cells(screen, 7), "\xC8" + std::string(78, '\xCD') + "\xBC");
  EXPECT_EQ(edit.Record.FileName, "ABC");
  EXPECT_EQ(edit.Record.Description3, "THREE");
}

TEST_F(ListEditTest, ChangeWritesTheRecordCutAndUpperCased) {
  const std::string before = CatalogueBytes({{"SPARE", "", "", "", ""},
                                             {"FIRSTNAM.ZIP", "V01", "OLD ONE", "OLD SECOND LINE", "OLD 3"},
                                             {"SECOND.ARJ", "V02", "", "", ""}});
  dir.Write("Filelist.dat", before);
  keys.Type("C");
  keys.Type("abcdefghijklmno\r");  // 15 characters: the first 12 stay
  keys.Type("v1234\r");            // volume keeps 3
  keys.Type(std::string(45, 'd') + "\r");
  keys.Type("\r");              // an empty answer empties the field
  keys.Type("x_y.z \x84 9\r");  // only a to z change
  keys.Type("Q");
  EXPECT_EQ(Run(), 0);

  std::string expected = before;
  // Writes a field as the file stores it: a length byte and then the characters, at an offset
  // inside record 1, which starts at byte 140. Bytes behind a shorter text are left as they were,
  // because the editor leaves them too.
  const auto put = [&expected](std::size_t offset, const std::string& text) {
    expected[140 + offset] = static_cast<char>(text.size());
    expected.replace(140 + offset + 1, text.size(), text);
  };
  put(0, "ABCDEFGHIJKL");
  put(13, "V12");
  put(17, std::string(40, 'D'));
  put(58, "");  // the old characters stay behind the length byte
  put(99, "X_Y.Z \x84 9");
  EXPECT_EQ(FileBytes(), expected);
  EXPECT_EQ(FileBytes().substr(140 + 59, 15), "OLD SECOND LINE");

  EXPECT_EQ(Trimmed(shown.back(), 4), Framed(" Filename: ABCDEFGHIJKL", 78));
  EXPECT_EQ(Trimmed(shown.back(), 7), Framed(" Description Line 2: ", 78));
}

TEST_F(ListEditTest, ChangeLeavesOtherRecordsAndLineEditsApply) {
  dir.Write("Filelist.dat", NumberedCatalogue(4));
  const std::string before = FileBytes();
  keys.Type("NC");
  // Escape discards the whole line typed so far, leaving "right.zip". In the next line the
  // backspace takes back the x, so "1x", backspace, "2" gives "12".
  keys.Type("wrong\x1bright.zip\r");
  keys.Type("1x\b2\r\r\r\rQ");
  EXPECT_EQ(Run(), 0);
  const std::string after = FileBytes();
  ASSERT_EQ(after.size(), before.size());
  // Record 2 covers bytes 280 to 419, so the bytes before and behind it must be unchanged.
  EXPECT_EQ(after.substr(0, 280), before.substr(0, 280));
  EXPECT_EQ(after.substr(420), before.substr(420));
  EXPECT_EQ(after.substr(280, 10), "\x09RIGHT.ZIP");
  // The literal is split in two because a hex escape takes in the digits that follow it; in one
  // piece, the 1 and 2 of the volume would be read as part of the length byte.
  EXPECT_EQ(after.substr(280 + 13, 3),
            "\x02"
            "12");
}

// --- New records -----------------------------------------------------------

TEST_F(ListEditTest, NewRecordIsAppendedAndNextWrapsToRecordOne) {
  keys.Type("E");  // the key after creating: a new record at once
  keys.Type("ENQ");
  EXPECT_EQ(Run(), 0);
  // The created catalogue ends at record 99, so the two new ones are 100 and 101. The file then
  // has 102 records, still all zero bytes.
  EXPECT_THAT(ShownNumbers(), ElementsAre(1, 100, 101, 1));
  EXPECT_EQ(FileBytes("FILELIST.DAT"), std::string(102 * 140, '\0'));
}

TEST_F(ListEditTest, NewRecordEmptiesOnlyTheLengthBytes) {
  dir.Write("Filelist.dat", CatalogueBytes({{}, {"KEEP.ZIP", "V9", "ABC", "", "Z"}}));
  keys.Type("EQ");
  EXPECT_EQ(Run(), 0);
  const std::string bytes = FileBytes();
  ASSERT_EQ(bytes.size(), 420u);
  // The buffer held record 1, so its characters stay behind the empty fields.
  std::string expected = bytes.substr(140, 140);
  // These are the positions of the five length bytes within a record. With a length of 0 a field
  // shows as empty even though the old characters are still stored.
  for (std::size_t offset : {0, 13, 17, 58, 99}) expected[offset] = '\0';
  EXPECT_EQ(bytes.substr(280), expected);
  EXPECT_EQ(Trimmed(shown.back(), 2), Framed(" Current Record [2]", 78));
  EXPECT_EQ(Trimmed(shown.back(), 4), Framed(" Filename: ", 78));
}

TEST_F(ListEditTest, RecordNumbersStopAtTheHighestSigned16BitNumber) {
  // Records past 32767 cannot be numbered: they are left alone, and N(e)w has nowhere to go.
  const std::string bytes(std::size_t{32770} * 140, '\0');
  dir.Write("Filelist.dat", bytes);
  // From record 1, P wraps to 32767 although the file goes on to record 32769. E then stays there
  // and adds nothing, and N wraps back to record 1.
  keys.Type("PENQ");
  EXPECT_EQ(Run(), 0);
  EXPECT_THAT(ShownNumbers(), ElementsAre(1, 32767, 32767, 1));
  EXPECT_EQ(FileBytes().size(), bytes.size());
}

TEST_F(ListEditTest, TerminalGoneEndsAtOnceWithoutWriting) {
  dir.Write("Filelist.dat", NumberedCatalogue(4));
  const std::string before = FileBytes();
  bool gone = false;
  io.terminalGone = [&gone] { return gone; };
  // Two of the five answers are in when the terminal goes, and they must not reach the file. A
  // changed record is written as a whole or not at all.
  keys.Type("Cnew.zip\rv1\r");
  keys.Then([&gone] { gone = true; });
  keys.Key({0, 0});  // what a keyboard gives once its terminal has closed
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(FileBytes(), before);
}

// --- Failures --------------------------------------------------------------

TEST_F(ListEditTest, ReadPastTheEndIsRuntimeError100) {
  dir.Write("Filelist.dat", NumberedCatalogue(100));
  // The file is cut to two records once the editor is running and has counted 100. Number 50
  // therefore passes the check against the count, and the failure comes from reading at byte 7000,
  // beyond the new end.
  keys.Then([this] { std::filesystem::resize_file(dir.path() / "Filelist.dat", 280); });
  keys.Type("G50\r");
  ::testing::internal::CaptureStdout();
  const int code = Run();
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 100);
  EXPECT_EQ(output, "Runtime error 100 at ReadRecord.\n");
  EXPECT_TRUE(keys.Empty());
}

TEST_F(ListEditTest, CatalogueThatCannotBeCreatedIsARuntimeError) {
  // A folder with the catalogue's name cannot be opened or created as a file. The error number is
  // not fixed here: the pattern accepts any three digits, and the exit code must then equal the
  // number printed.
  std::filesystem::create_directory(dir.path() / "Filelist.dat");
  ::testing::internal::CaptureStdout();
  const int code = Run();
  const std::string output = ::testing::internal::GetCapturedStdout();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(output, match, std::regex("Runtime error (\\d{3}) at CreateFileList\\.\n")))
      << output;
  EXPECT_NE(code, 0);
  EXPECT_EQ(code, std::stoi(match[1]));
}

}  // namespace
}  // namespace reelhouse::listedit::testing
