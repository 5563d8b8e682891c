#pragma once
// The sysop's catalogue editor: one FILELIST.DAT record at a time in a box on
// the local screen, with a menu box below it. Record 0 is the spare record and
// is never shown; the editor works on records 1 to the last.

#include <cstdint>
#include <string_view>

#include "common/file_list_record.h"
#include "listedit/editor_console.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/dos_file.h"

namespace reelhouse::listedit {

// Opened by this bare name; DOS names ignore case, so FILELIST.DAT is the same file.
inline constexpr std::string_view kFileListName = "Filelist.dat";
// A catalogue made anew gets the door's spelling, as DOS kept every name on
// disk, so that the folder shows the name the board's layout uses.
inline constexpr std::string_view kNewFileListName = "FILELIST.DAT";
inline constexpr int kNewCatalogueRecords = 100;
// Record numbers are signed 16-bit values.
inline constexpr std::int16_t kHighestRecord = 32767;

inline constexpr std::uint8_t kBlack = 0;
inline constexpr std::uint8_t kRed = 4;
inline constexpr std::uint8_t kBrightWhite = 15;

struct ListEdit {
  explicit ListEdit(EditorConsole console) : io(console) {}

  EditorConsole io;
  platform::DosFile file;
  std::int16_t CurrentNumber = 1;
  std::int16_t LastNumber = 0;
  // The record shown, and the bytes it was read from: fields are written over
  // these bytes, so what lies after a field's last character stays as it was.
  FileListRecord Record;
  FileListBytes RecordBytes{};
  std::uint8_t CommandKey = 0;
};

// Start, command loop until Q, close; returns the exit code 0.
[[nodiscard]] int RunListEdit(EditorConsole console);

// The start: clear the screen, open or create the catalogue, settle the numbers.
void StartListEdit(ListEdit& edit);
// One pass of the command loop; false after Q.
[[nodiscard]] bool CommandLoopPass(ListEdit& edit);

void DrawBox(ListEdit& edit, int x1, int y1, int x2, int y2);
void ShowRecord(ListEdit& edit);
void NextRecord(ListEdit& edit);
void PreviousRecord(ListEdit& edit);
void ChangeRecord(ListEdit& edit);
void NewRecord(ListEdit& edit);
void GoToRecord(ListEdit& edit);
void CreateFileList(ListEdit& edit);

// Record n of the open catalogue into the buffer, and the buffer out as record n.
void ReadRecord(ListEdit& edit, std::int16_t number);
void WriteRecord(ListEdit& edit, std::int16_t number);

}  // namespace reelhouse::listedit
