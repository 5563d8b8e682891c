// What the sysop must hear of and the caller need not: the local screen, the
// log and standard error, never the caller's line.
#include <string>

#include "door/runtime/door_runtime.h"
#include "door/runtime/drop_file_line.h"
#include "door/runtime/file_helpers.h"
#include "door/runtime/file_name_slots.h"
#include "door/runtime/terminal.h"
#include "platform/host/clock.h"

namespace reelhouse::door {

namespace {

constexpr std::uint8_t kLogMode = 0x21;  // write access, deny write to others

// The time as the log writes it: 9:5:3  3/7/2024.
std::string Stamp() {
  platform::Clock& clock = platform::CurrentClock();
  const platform::DosTime t = clock.Now();
  const platform::DosDate d = clock.Today();
  return std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second) + "  " +
         std::to_string(d.month) + "/" + std::to_string(d.day) + "/" + std::to_string(d.year) + ".";
}

}  // namespace

void DoorReportToSysop(std::string_view heading, std::string_view text) {
  LocalWrite(std::string(text) + "\r\n");

  const PString<79> logName = LogFileName();
  SharedTextFile log;
  const std::uint8_t action = FileExists(logName.view()) ? kAppendText : kCreateFile;
  if (OpenTextShared(log, logName.view(), kLogMode, action) == 0) {
    (void)(log.WriteLine(ProgramName().view()) == 0 &&
           log.WriteLine(std::string(heading) + " at " + Stamp()) == 0 && log.WriteLine(text) == 0 &&
           log.WriteLine("") == 0);
    (void)log.Close();
  }
  ReportToSysopTerminal(text);
}

}  // namespace reelhouse::door
