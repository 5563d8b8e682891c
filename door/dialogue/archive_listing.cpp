// Archive listings: the archiver writes "intrlist", the door shows the first
// 12 characters of each of its lines.
#include <string>

#include "common/dos_text.h"
#include "common/program_end.h"
#include "door/dialogue/dialogue_data.h"
#include "door/dialogue/found_file_steps.h"
#include "door/runtime/door_runtime.h"
#include "platform/dos/dos_file.h"

namespace reelhouse::door {

namespace {

constexpr std::size_t kShownWidth = 12;

DosTextReader OpenListFile() {
  platform::DosFile& file = Dialogue().ListFile;
  if (file.IsOpen()) (void)file.Close();
  CheckIo(file.Open(kListFileName, platform::kModeReadDenyNone), "OpenListFile");
  std::string bytes;
  CheckIo(file.ReadAll(&bytes), "ReadListFile");
  return DosTextReader(std::move(bytes));
}

void ListingHeading() {
  DoorClearScreen();
  DoorWrite("The Files contained in the archive.  Remember any file you would", true);
  DoorWrite("like to delete to shorten your download time.", true);
  DoorWrite("", true);
}

void ShowLines(DosTextReader& list) {
  while (!list.Eof()) DoorWrite(DoorArchiveText(list.ReadLine(kShownWidth)), true);
}

}  // namespace

void ListZipMembers() {
  RunCommand(" /C PKUNZIP -@intrlist " + ArchivePath() + " " + std::string(kOutputRedirect));
  DosTextReader list = OpenListFile();
  ListingHeading();
  ShowLines(list);
}

void ListArjMembers() {
  // The listing itself is what goes into the list file.
  RunCommand(" /C ARJ l " + ArchivePath() + " > intrlist");
  DosTextReader list = OpenListFile();
  ListingHeading();
  for (int heading = 0; heading < 4; ++heading) list.SkipLine();
  ShowLines(list);
}

}  // namespace reelhouse::door
