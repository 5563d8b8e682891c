#pragma once
// The caller's line as a drop file that names one hands it over (DOOR32.SYS,
// BBSDEV.DRP): an inherited socket or tty, standard input and output, or the
// console. A line the sysop names wins over the file's: /C, /I or /L on the
// command line (before the file, as for every drop file, or after it), or
// REELHOUSE_FOSSIL. At the end of the parse the line is put in place and
// standard error says which it is and why.

#include <string>
#include <string_view>

namespace reelhouse::door {

// The readers' part, once the file is known good and no /C, /I or /L came
// before it. source says what the file said, for the report.
//
// REELHOUSE_FOSSIL names a line: the door is remote on it, whatever the
// file says. True when it does (the reader then takes nothing more).
[[nodiscard]] bool TakeSysopLine(std::string_view source);
// The file's own line: a FOSSIL line in REELHOUSE_FOSSIL's form, or an
// inherited tty for the internal driver.
void TakeDropFileFossilLine(std::string_view source, std::string_view setting);
void TakeDropFileTty(std::string_view source, int fd);

// The FOSSIL line for a board's socket on descriptor fd: "fd:N", or
// "fd:N:raw" when the setting (REELHOUSE_DOOR32_SOCKET, REELHOUSE_BBSDEV_SOCKET)
// says raw. Unset or empty is telnet; any other value is telnet with a line
// on standard error.
[[nodiscard]] std::string SocketLineSetting(int fd, const char* settingName);

// The end of the parse, before the link opens: installs the line the file
// gave and reports the choice. Nothing when no such file was read.
void ConnectDropFileLine();

// Says a choice of the start-up on standard error, unless standard error is
// the caller's own line (a board that runs the door on one terminal): the
// caller sees nothing of it.
void ReportToSysopTerminal(std::string_view text);

}  // namespace reelhouse::door
