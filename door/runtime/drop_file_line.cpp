/*
 * Records the caller's line while the drop file is read and puts it in place once the parse is
 * over. The Take functions only store what was found in RuntimeState; ConnectDropFileLine later
 * goes through those fields in order of precedence, acts on the first that applies and reports it.
 * The order is command line, console, sysop's setting, the file's FOSSIL line, its tty, and last a
 * COM port. An empty DropLineSource means that there is nothing to connect.
 */
#include "door/runtime/drop_file_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "platform/lines/fossil.h"
#include "platform/pc/com_ports.h"
#include "platform/terminal/console.h"

namespace reelhouse::door {

namespace {

std::string_view SysopFossil() {
  const char* value = std::getenv("REELHOUSE_FOSSIL");
  return value != nullptr ? std::string_view(value) : std::string_view();
}

bool SameFile(int a, int b) {
  // A descriptor that fstat refuses, such as a closed one, matches nothing, so the report is still
  // written.
  struct stat first {};
  struct stat second {};
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The caller is on the door's standard input and output, or is about to be.
bool CallerOnStdio() {
  const RuntimeState& door = Runtime();
  if (door.LocalMode) return false;
  return door.LinkDescription.view().find("(stdio)") != std::string_view::npos ||
         door.DropLineFossil == "stdio" || SysopFossil() == "stdio";
}

// With the FOSSIL line required, a line that cannot be had ends the start-up
// with code 31 instead of sending the caller's session to a serial port.
void RequireFossil() {
  RuntimeState& door = Runtime();
  // Bit 0, which the tty branch sets for the door's own UART driver, is cleared and bit 1 is set:
  // flags of 1 become 2, and the other bits stay.
  door.CommFlags = static_cast<std::uint8_t>((door.CommFlags & ~1) | 2);
}

}  // namespace

bool TakeSysopLine(std::string_view source) {
  RuntimeState& door = Runtime();
  // Stored even when the answer is false, because ConnectDropFileLine does nothing without a
  // source.
  door.DropLineSource = source;
  if (SysopFossil().empty()) return false;
  door.LocalMode = false;
  door.DropLineBySysop = true;
  return true;
}

void TakeDropFileFossilLine(std::string_view source, std::string_view setting) {
  RuntimeState& door = Runtime();
  door.DropLineSource = source;
  door.DropLineFossil = setting;
  door.LocalMode = false;
}

void TakeDropFileTty(std::string_view source, int fd) {
  RuntimeState& door = Runtime();
  door.DropLineSource = source;
  door.DropLineTty = fd;
  door.LocalMode = false;
}

std::string SocketLineSetting(int fd, const char* settingName) {
  std::string setting = "fd:" + std::to_string(fd);
  const char* value = std::getenv(settingName);
  const std::string_view kind = value != nullptr ? std::string_view(value) : std::string_view();
  // For descriptor 5, raw gives fd:5:raw and telnet gives fd:5. The comparison is case-sensitive,
  // so RAW is reported and also gives fd:5.
  if (kind == "raw") return setting + ":raw";
  if (!kind.empty() && kind != "telnet")
    std::fprintf(stderr, "%s=%s is not telnet or raw: telnet is used\n", settingName, value);
  return setting;
}

void ConnectDropFileLine() {
  RuntimeState& door = Runtime();
  if (door.DropLineSource.empty()) return;
  const std::string source = door.DropLineSource;
  if (door.LocalForced || door.ComPortGiven || door.UartGiven) {
    ReportToSysopTerminal("Caller's line: as /C, /I or /L gives it (the command line wins over " + source +
                          ")");
    return;
  }
  // The Take functions clear LocalMode when they take a line, so the branches below run for a
  // remote caller.
  if (door.LocalMode) {
    ReportToSysopTerminal("Caller's line: none, the caller is at the console (" + source + ")");
    return;
  }
  if (door.DropLineBySysop) {
    RequireFossil();
    if (SysopFossil() == "stdio") platform::SetConsoleDefaultAllowed(false);
    ReportToSysopTerminal("Caller's line: REELHOUSE_FOSSIL=" + std::string(SysopFossil()) +
                          " (the sysop's line wins over " + source + ")");
    return;
  }
  if (!door.DropLineFossil.empty()) {
    // Comes before the parse, so that a setting that cannot be read ends in a failed start-up and
    // not on a serial port.
    RequireFossil();
    const std::optional<platform::FossilSetting> setting = platform::ParseFossilSetting(door.DropLineFossil);
    if (!setting) {
      ReportToSysopTerminal("Caller's line: " + door.DropLineFossil + " is not a line this door can open (" +
                            source + ")");
      return;
    }
    // The sysop's screen cannot be the caller's terminal.
    if (setting->kind != nullptr && setting->kind->name == "stdio") platform::SetConsoleDefaultAllowed(false);
    platform::InstallFossil(std::make_unique<platform::FossilDriver>(*setting));
    ReportToSysopTerminal("Caller's line: " + setting->kind->describe(setting->argument) + " (" + source +
                          ")");
    return;
  }
  // 0 is a valid descriptor; a negative value means no tty.
  if (door.DropLineTty >= 0) {
    // The door's own UART driver on the board's tty; the UART registry
    // drains it and gives the tty its mode back at the program's end.
    door.CommFlags = static_cast<std::uint8_t>(door.CommFlags | 1);
    (void)platform::InstallUartOn(door.PortBase, door.Irq, door.DropLineTty);
    ReportToSysopTerminal("Caller's line: the tty on descriptor " + std::to_string(door.DropLineTty) +
                          ", through the door's own UART driver (" + source + ")");
    return;
  }
  // FossilPort counts from 0: 0 is reported as COM1.
  ReportToSysopTerminal("Caller's line: COM" + std::to_string(door.FossilPort + 1) + " (" + source + ")");
}

void ReportToSysopTerminal(std::string_view text) {
  if (CallerOnStdio() && (SameFile(STDERR_FILENO, STDOUT_FILENO) || SameFile(STDERR_FILENO, STDIN_FILENO)))
    return;
  // The length goes along because a string_view need not end in a NUL.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace reelhouse::door
