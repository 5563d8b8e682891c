/*
 * Ends the program on a numbered start-up error, writing the report to the local console and a
 * shorter entry to a log file. One flag follows the log from opening to closing: the first failure
 * clears it, and later writes are then skipped while the screen report carries on. Both outputs
 * take their message text from the same lookup by code.
 */
#include "door/runtime/abort_door.h"

#include <string>

#include "common/program_end.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/file_helpers.h"
#include "door/runtime/file_name_slots.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace reelhouse::door {

std::optional<std::string> AbortMessage(std::uint8_t code, std::string_view text) {
  // Copied because the appends below need a std::string. Code 9 with text "C:\X" gives "C:\X is
  // not a valid path."; messages without t ignore the text.
  const std::string t(text);
  switch (code) {
    case 2:
      return "Unknown or incorrect argument on command line.";
    case 3:
      return t + " file format not supported yet.";
    case 4:
      return "Unable to find " + t + ".  Check implementation or notify Sysop.";
    case 5:
      return "Error in " + t + ".  Check implementation.";
    case 7:
      return "Duplicate directives.";
    case 8:
      return "Path/Filename for Hall of Fame is not valid.";
    case 9:
      return t + " is not a valid path.";
    case 11:
      return "Invalid or missing numeric in /X:nn.";
    case 12:
      return "Hall of Fame limit out of range, must be in 1-19.";
    case 13:
      return "Invalid or missing value in /C:n.  'n' should be 1-8";
    case 16:
      return "/L can not be used with either /C or /I";
    case 17:
      return "Invalid format in /I:i:nnnn.";
    case 18:
      return t + " is not a valid Hexadecimal address in /I statement.";
    case 19:
      return "Invalid numeric in /A:x.";
    case 20:
      return "/A timeleft should be at least 5.";
    // Shares this switch with the plain numbers, so its value must differ from all of them or the
    // switch won't compile.
    case kBadMaxTimeCode:
      return "Invalid numeric in /Z:nn.";
    case 31:
      return "Unable to find/initialize FOSSIL driver.";
    default:
      return std::nullopt;
  }
}

namespace {

void ScreenLine(std::string_view text) {
  platform::Screen& screen = platform::LocalConsole().screen();
  screen.Write(text);
  screen.Write("\r\n");
}

// Numbers are not zero-padded: 9, 5 and 7 come out as 9:5:7. Element 0 of the date is printed
// last.
std::string StartStamp() {
  const DoorState& door = Door();
  const auto& t = door.StartTime;
  const auto& d = door.StartDate;
  return std::to_string(t[0]) + ":" + std::to_string(t[1]) + ":" + std::to_string(t[2]) + "  " +
         std::to_string(d[1]) + "/" + std::to_string(d[2]) + "/" + std::to_string(d[0]) + ".";
}

}  // namespace

void AbortDoor(std::uint8_t code, std::string_view text) {
  platform::Console& console = platform::LocalConsole();
  console.screen().ClrScr();

  // A log that cannot be opened or written does not keep the screen from
  // appearing; its last line then says the error was not saved.
  const PString<79> logName = LogFileName();
  SharedTextFile log;
  constexpr std::uint8_t kLogMode = 0x21;  // write access, deny write to others
  // An existing log is appended to, so earlier entries stay; otherwise a new one is created.
  const std::uint8_t action = FileExists(logName.view()) ? kAppendText : kCreateFile;
  bool logged = OpenTextShared(log, logName.view(), kLogMode, action) == 0;

  ScreenLine(ProgramName().str() + " version " + VersionText().str() + ".");
  ScreenLine("");
  ScreenLine("Abnormal termination of program:");
  ScreenLine("");
  ScreenLine("ERROR " + std::to_string(code));

  // A code without a message skips this block; its number is already on the screen.
  if (const std::optional<std::string> message = AbortMessage(code, text)) {
    if (logged) {
      // The && chain stops at the first failed write, leaving the remaining lines unwritten.
      logged = log.WriteLine(ProgramName().view()) == 0 &&
               log.WriteLine("Abnormal termination of program at " + StartStamp()) == 0 &&
               log.WriteLine("ERROR " + std::to_string(code)) == 0;
    }
    ScreenLine(*message);
    // The empty line separates this entry from the next one appended.
    if (logged) logged = log.WriteLine(*message) == 0 && log.WriteLine("") == 0;
  }

  ScreenLine("");
  ScreenLine("Check " + InfoFileName().str() + " for proper installation of this program.");
  ScreenLine("Report error message to SysOp.");
  ScreenLine("");
  // The log is let go before the pause, so another node ending at the same
  // moment is not kept out of it for five seconds.
  if (log.IsOpen() && log.Close() != 0) logged = false;
  // Comes after the close because a failed close also clears the flag.
  ScreenLine((logged ? "Error saved in " : "Error could not be saved in ") + LogFileName().str() + ".");
  // Needed before the sleep, so that the report is up during the pause.
  console.Present();

  platform::CurrentClock().SleepMs(kAbortPauseMs);

  ScreenLine("Now returning to BBS.");
  console.Present();
  EndProgram(kAbortExitCode);
}

}  // namespace reelhouse::door
