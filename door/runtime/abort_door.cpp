#include "door/runtime/abort_door.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/program_end.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/drop_file_line.h"
#include "door/runtime/file_helpers.h"
#include "door/runtime/file_name_slots.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/terminal.h"
#include "platform/dos/dos_path.h"
#include "platform/host/clock.h"
#include "platform/terminal/console.h"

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

// A time as the log writes it: 9:5:3  3/7/2024.
std::string Stamp(unsigned hour, unsigned minute, unsigned second, unsigned month, unsigned day,
                  unsigned year) {
  return std::to_string(hour) + ":" + std::to_string(minute) + ":" + std::to_string(second) + "  " +
         std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year) + ".";
}

// The start-up's ends are dated with the time the door started.
std::string StartStamp() {
  const RuntimeState& door = Runtime();
  const auto& t = door.StartTime;
  const auto& d = door.StartDate;
  return Stamp(t[0], t[1], t[2], d[1], d[2], d[0]);
}

std::string NowStamp() {
  platform::Clock& clock = platform::CurrentClock();
  const platform::DosTime t = clock.Now();
  const platform::DosDate d = clock.Today();
  return Stamp(t.hour, t.minute, t.second, d.month, d.day, d.year);
}

struct LogEntry {
  std::string_view what;           // what happened
  std::string stamp;               // when
  std::vector<std::string> lines;  // what the sysop needs to know about it
};

// Opens the log (made when it is not there yet), adds the entry when there
// is one and closes the log again. False when the log could not be opened,
// written or closed.
bool WriteLog(const std::optional<LogEntry>& entry) {
  const PString<79> logName = LogFileName();
  SharedTextFile log;
  constexpr std::uint8_t kLogMode = 0x21;  // write access, deny write to others
  const std::uint8_t action = FileExists(logName.view()) ? kAppendText : kCreateFile;
  if (OpenTextShared(log, logName.view(), kLogMode, action) != 0) return false;
  bool written = true;
  if (entry) {
    written = log.WriteLine(ProgramName().view()) == 0 &&
              log.WriteLine(std::string(entry->what) + " at " + entry->stamp) == 0;
    for (const std::string& line : entry->lines) written = written && log.WriteLine(line) == 0;
    written = written && log.WriteLine("") == 0;
  }
  return log.Close() == 0 && written;
}

}  // namespace

void AbortDoor(std::uint8_t code, std::string_view text) {
  platform::Console& console = platform::LocalConsole();
  console.screen().ClrScr();

  ScreenLine(ProgramName().str() + " version " + VersionText().str() + ".");
  ScreenLine("");
  ScreenLine("Abnormal termination of program:");
  ScreenLine("");
  ScreenLine("ERROR " + std::to_string(code));
  const std::optional<std::string> message = AbortMessage(code, text);
  if (message) ScreenLine(*message);
  ScreenLine("");
  ScreenLine("Check " + InfoFileName().str() + " for proper installation of this program.");
  ScreenLine("Report error message to SysOp.");
  ScreenLine("");

  // A code with no message makes the log but adds nothing to it. The log is
  // let go before the pause, so another node ending at the same moment is not
  // kept out of it for five seconds; a log that cannot be written does not
  // keep the screen from appearing, whose last line then says so.
  std::optional<LogEntry> entry;
  if (message)
    entry = LogEntry{
        "Abnormal termination of program", StartStamp(), {"ERROR " + std::to_string(code), *message}};
  const bool logged = WriteLog(entry);
  ScreenLine((logged ? "Error saved in " : "Error could not be saved in ") + LogFileName().str() + ".");
  console.Present();

  platform::CurrentClock().SleepMs(kAbortPauseMs);

  ScreenLine("Now returning to BBS.");
  console.Present();
  EndProgram(kAbortExitCode);
}

void RefuseNodeFolder(const std::string& hostFolder) {
  const std::string inUse = platform::DosPathOfHost(hostFolder) + " is in use by another running node.";
  const std::string ownFolders = "Each node needs its own home and download folder.";
  platform::Console& console = platform::LocalConsole();
  platform::Screen& screen = console.screen();
  screen.ClrScr();
  screen.Write(ProgramName().str() + " version " + VersionText().str() + ".\r\n\r\n");
  screen.Write(inUse + "\r\n" + ownFolders + "\r\n");
  console.Present();
  (void)WriteLog(LogEntry{"Node folder in use", StartStamp(), {inUse, ownFolders}});
  std::fprintf(stderr, "%s %s\n", inUse.c_str(), ownFolders.c_str());
  EndProgram(kAbortExitCode);
}

void DoorReportToSysop(std::string_view heading, std::string_view text) {
  LocalWrite(std::string(text) + "\r\n");
  (void)WriteLog(LogEntry{heading, NowStamp(), {std::string(text)}});
  ReportToSysopTerminal(text);
}

// Each node of a board works in its own home and download folder: the
// restored copy, the listing file and NULL live there, and two nodes in one
// folder erase and prune each other's files. So a running door holds each of
// its folders with a lock on the folder itself (a lock of the open file
// description, which the system lets go when the door ends however it ends:
// a killed door leaves nothing behind that could stand in the way, and the
// folder holds no file of ours); a door that finds one held ends before the
// caller sees anything.

namespace {

void ReleaseHeld() { Runtime().HeldFolders.Release(); }

enum class Take { kTaken, kHeldElsewhere, kUnusable };

Take TakeFolder(const std::string& host, int& fdOut) {
  const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Take::kUnusable;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? Take::kHeldElsewhere : Take::kUnusable;
  }
  fdOut = fd;
  return Take::kTaken;
}

// A folder line left empty is the current directory, as for every DOS path.
std::string HostFolder(std::string_view dosFolder) {
  if (dosFolder.empty()) {
    std::array<char, 4096> here{};
    return getcwd(here.data(), here.size()) != nullptr ? std::string(here.data()) : std::string();
  }
  const platform::ResolvedPath resolved = platform::ResolveDosPath(dosFolder);
  return resolved.error == 0 ? resolved.hostPath : std::string();
}

}  // namespace

void DoorHoldNodeFolders(std::string_view downloadDir) {
  // A door holds its folders once; a dialogue run again in the same program
  // (as tests do) takes them anew.
  ReleaseHeld();
  AddExitStep(&ReleaseHeld);
  std::vector<std::pair<dev_t, ino_t>> seen;
  std::size_t slot = 0;
  for (const std::string_view dosFolder : {std::string_view(), downloadDir}) {
    const std::string host = HostFolder(dosFolder);
    struct stat folder {};
    if (host.empty() || stat(host.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) continue;
    const std::pair<dev_t, ino_t> id{folder.st_dev, folder.st_ino};
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    int fd = -1;
    const Take take = TakeFolder(host, fd);
    if (take == Take::kHeldElsewhere) RefuseNodeFolder(host);
    if (take == Take::kTaken) Runtime().HeldFolders.fd[slot++] = fd;
  }
}

}  // namespace reelhouse::door
