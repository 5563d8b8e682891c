/*
 * Edits the catalogue file one record at a time on a text screen. StartListEdit opens or creates
 * the file and sets the range of record numbers; each CommandLoopPass then draws the current
 * record, waits for a key and runs one command. The commands share one ListEdit: CurrentNumber is
 * the record shown, LastNumber the highest that can be shown, and Record with RecordBytes is a
 * single buffer that reads and writes reuse. Record 0 exists in the file, but moving about stays
 * within 1 to LastNumber. A command that alters a record writes it before returning, so quitting
 * only closes the file.
 */
#include "listedit/editor.h"

#include <algorithm>
#include <string>

#include "common/program_end.h"
#include "common/pstring.h"

namespace reelhouse::listedit {

namespace {

constexpr char kTitleMark = '\xE1';   // the character after the version
constexpr char kShadedCell = '\xB0';  // marks the room for a file name
// The double-line frame of code page 437, as single bytes.
constexpr char kTopLeft = '\xC9';
constexpr char kTopRight = '\xBB';
constexpr char kBottomLeft = '\xC8';
constexpr char kBottomRight = '\xBC';
constexpr char kHorizontal = '\xCD';
constexpr char kVertical = '\xBA';

constexpr std::string_view kLineEnd = "\r\n";

void WriteLine(ListEdit& edit, std::string_view text) {
  edit.io.screen.Write(text);
  edit.io.screen.Write(kLineEnd);
}

// The window goes back to full size first, because DrawBox leaves it set to the inside of the last
// box.
void WholeScreenCleared(ListEdit& edit) {
  platform::Screen& screen = edit.io.screen;
  screen.Window(1, 1, platform::kScreenColumns, platform::kScreenRows);
  screen.TextBackground(kBlack);
  screen.ClrScr();
}

// Records have a fixed size and count from 0, so record 3 starts three record sizes into the file.
void SeekRecord(ListEdit& edit, std::int16_t number) {
  CheckIo(edit.file.Seek(std::int64_t{number} * static_cast<std::int64_t>(kFileListRecordSize)),
          "SeekRecord");
}

// Both ends are included, and edit.Record is left blank. The counter is an int, so a range ending
// at 32767 still finishes.
void WriteBlankRecords(ListEdit& edit, std::int16_t from, std::int16_t to) {
  edit.Record = FileListRecord{};
  for (int number = from; number <= to; ++number) WriteRecord(edit, static_cast<std::int16_t>(number));
}

// A catalogue of fewer than two records has no record 1 to show: it gets blank
// records up to record 1 before the first drawing reads it.
void ExtendShortCatalogue(ListEdit& edit, std::int64_t records) {
  WriteLine(edit, "Filelist.dat has fewer than two records. Adding blank records...");
  // An empty file gets records 0 and 1; a file with one record keeps it and gets only record 1.
  WriteBlankRecords(edit, static_cast<std::int16_t>(records), 1);
  WriteLine(edit, "Press any key to continue...");
  WaitForKeyWaiting(edit.io);
}

// N is deduced from the field, so fields of different capacities share this one function.
template <std::size_t N>
void AskField(ListEdit& edit, PString<N>& field) {
  field = UpCase(ReadConsoleLine(edit.io));
}

}  // namespace

// Replaces whatever edit.Record held, so a change not yet written is lost.
void ReadRecord(ListEdit& edit, std::int16_t number) {
  SeekRecord(edit, number);
  CheckIo(edit.file.ReadExact(edit.RecordBytes.data(), edit.RecordBytes.size()), "ReadRecord");
  edit.Record = DecodeFileListRecord(edit.RecordBytes);
}

// Writing at the number just past the last record makes the file grow, which NewRecord and
// WriteBlankRecords rely on.
void WriteRecord(ListEdit& edit, std::int16_t number) {
  EncodeFileListRecord(edit.Record, edit.RecordBytes);
  SeekRecord(edit, number);
  CheckIo(edit.file.Write(edit.RecordBytes.data(), edit.RecordBytes.size()), "WriteRecord");
}

// The corners are whole-screen positions and belong to the frame. x2 must be greater than x1,
// since the width between them becomes an unsigned count. On return the window is the inside of
// the frame, so later output stays clear of the border.
void DrawBox(ListEdit& edit, int x1, int y1, int x2, int y2) {
  platform::Screen& screen = edit.io.screen;
  screen.Window(1, 1, platform::kScreenColumns, platform::kScreenRows);
  screen.TextColor(kBrightWhite);
  screen.TextBackground(kRed);
  const std::string across(static_cast<std::size_t>(x2 - x1 - 1), kHorizontal);
  screen.GotoXY(x1, y1);
  screen.Write(std::string(1, kTopLeft) + across + kTopRight);
  for (int y = y1 + 1; y < y2; ++y) {
    screen.GotoXY(x1, y);
    screen.Write(std::string(1, kVertical));
    screen.GotoXY(x2, y);
    screen.Write(std::string(1, kVertical));
  }
  screen.GotoXY(x1, y2);
  screen.Write(std::string(1, kBottomLeft) + across + kBottomRight);
  screen.Window(x1 + 1, y1 + 1, x2 - 1, y2 - 1);
}

void ShowRecord(ListEdit& edit) {
  platform::Screen& screen = edit.io.screen;
  WholeScreenCleared(edit);
  // The title keeps whatever text colour is in force: the start-up colour on
  // the first drawing, bright white once a box has been drawn.
  screen.GotoXY(1, 12);
  WriteLine(edit, std::string(" Reelhouse Version 1.00") + kTitleMark);

  // Read afresh on each drawing, so the screen shows what the file holds.
  ReadRecord(edit, edit.CurrentNumber);

  DrawBox(edit, 1, 1, 80, 10);
  screen.TextBackground(kRed);
  screen.ClrScr();
  WriteLine(edit, " Current Record [" + std::to_string(edit.CurrentNumber) + "]");
  WriteLine(edit, "");
  WriteLine(edit, std::string(" Filename: ") + edit.Record.FileName.str());
  WriteLine(edit, std::string(" Volume: ") + edit.Record.Volume.str());
  WriteLine(edit, std::string(" Description Line 1: ") + edit.Record.Description1.str());
  WriteLine(edit, std::string(" Description Line 2: ") + edit.Record.Description2.str());
  screen.Write(std::string(" Description Line 3: ") + edit.Record.Description3.str());

  // Drawn last, so the menu's window and cursor position are still in force when a command starts.
  DrawBox(edit, 30, 11, 51, 18);
  screen.TextBackground(kRed);
  screen.ClrScr();
  WriteLine(edit, " (N)ext Record");
  WriteLine(edit, " (P)revious Record");
  WriteLine(edit, " (C)hange Record");
  WriteLine(edit, " N(e)w Record");
  WriteLine(edit, " (G)o to Record #");
  // The six menu lines fill inner rows 12 to 17, so a line end here would scroll the first one
  // away.
  screen.Write(" (Q)uit");
}

void NextRecord(ListEdit& edit) {
  // The sum is an int, so 32767 + 1 does not overflow before the comparison. Past the last record
  // it wraps to 1, not 0.
  edit.CurrentNumber = (edit.CurrentNumber + 1 > edit.LastNumber)
                           ? std::int16_t{1}
                           : static_cast<std::int16_t>(edit.CurrentNumber + 1);
  ReadRecord(edit, edit.CurrentNumber);
}

void PreviousRecord(ListEdit& edit) {
  edit.CurrentNumber =
      (edit.CurrentNumber - 1 < 1) ? edit.LastNumber : static_cast<std::int16_t>(edit.CurrentNumber - 1);
  ReadRecord(edit, edit.CurrentNumber);
}

void GoToRecord(ListEdit& edit) {
  // The prompt stands behind " (Q)uit" and wraps and scrolls inside the menu box.
  std::optional<std::int32_t> answer;
  do {
    edit.io.screen.Write("Record # to go to: ");
    answer = ReadWholeNumber(edit.io);
  } while (!answer);
  // The number is held in 8 bits: 300 becomes 44 and -1 becomes 255.
  const auto wanted = static_cast<std::uint8_t>(*answer);
  // A number outside the range keeps the current record: an answer of 256 becomes 0 and is
  // refused.
  if (wanted >= 1 && wanted <= edit.LastNumber) edit.CurrentNumber = wanted;
  ReadRecord(edit, edit.CurrentNumber);
}

void ChangeRecord(ListEdit& edit) {
  platform::Screen& screen = edit.io.screen;
  WholeScreenCleared(edit);
  DrawBox(edit, 1, 1, 80, 7);
  screen.TextBackground(kRed);
  screen.ClrScr();
  ReadRecord(edit, edit.CurrentNumber);

  // The old values are not offered: every answer replaces its field.
  screen.Write(" New Filename: [" + std::string(12, kShadedCell) + "]");
  // The prompt up to the bracket takes 16 columns, so column 17 is the first of the 12 shaded
  // cells, room for an 8.3 name.
  screen.GotoXY(17, screen.WhereY());
  AskField(edit, edit.Record.FileName);
  screen.Write(" New Volume: ");
  AskField(edit, edit.Record.Volume);
  screen.Write(" New Description Line 1: ");
  AskField(edit, edit.Record.Description1);
  screen.Write(" New Description Line 2: ");
  AskField(edit, edit.Record.Description2);
  screen.Write(" New Description Line 3: ");
  AskField(edit, edit.Record.Description3);

  // The file is touched only here, after all five answers.
  WriteRecord(edit, edit.CurrentNumber);
}

void NewRecord(ListEdit& edit) {
  // Beyond the highest signed 16-bit record number there is nowhere to go.
  if (edit.LastNumber >= kHighestRecord) return;
  ++edit.LastNumber;
  edit.CurrentNumber = edit.LastNumber;
  edit.Record = FileListRecord{};
  WriteRecord(edit, edit.LastNumber);
  ReadRecord(edit, edit.LastNumber);
}

void CreateFileList(ListEdit& edit) {
  CheckIo(edit.file.Create(kNewFileListName, platform::kModeReadWrite), "CreateFileList");
  WriteLine(edit, "Filelist.dat does not exist. Creating...");
  WriteBlankRecords(edit, 0, kNewCatalogueRecords - 1);
  WriteLine(edit, "Press any key to continue...");
  // The key stays waiting and becomes the first command.
  WaitForKeyWaiting(edit.io);
}

void StartListEdit(ListEdit& edit) {
  WholeScreenCleared(edit);
  if (edit.file.Open(kFileListName, platform::kModeReadWrite) != platform::kDosOk) CreateFileList(edit);
  std::int64_t size = 0;
  CheckIo(edit.file.Size(&size), "FileSize");
  // The division rounds down, so an incomplete record at the end is not counted.
  std::int64_t records = size / static_cast<std::int64_t>(kFileListRecordSize);
  if (records < 2) {
    ExtendShortCatalogue(edit, records);
    records = 2;
  }
  // Numbers start at 0, so 100 records give a LastNumber of 99. The cap is applied before
  // narrowing to 16 bits.
  edit.LastNumber = static_cast<std::int16_t>(std::min<std::int64_t>(records - 1, kHighestRecord));
  edit.CurrentNumber = 1;
}

// Returns false only for Q. Drawing comes before the key is read, so each pass shows the result of
// the previous command.
bool CommandLoopPass(ListEdit& edit) {
  ShowRecord(edit);
  edit.CommandKey = static_cast<std::uint8_t>(UpCaseChar(static_cast<char>(ReadKeyChar(edit.io))));
  switch (edit.CommandKey) {
    case 'N':
      NextRecord(edit);
      break;
    case 'P':
      PreviousRecord(edit);
      break;
    case 'C':
      ChangeRecord(edit);
      break;
    case 'E':
      NewRecord(edit);
      break;
    case 'G':
      GoToRecord(edit);
      break;
    case 'Q':
      return false;
    default:
      break;  // any other key only draws the screen again
  }
  return true;
}

int RunListEdit(EditorConsole console) {
  ListEdit edit(console);
  StartListEdit(edit);
  while (CommandLoopPass(edit)) {
  }
  CheckIo(edit.file.Close(), "CloseFileList");
  return 0;
}

}  // namespace reelhouse::listedit
