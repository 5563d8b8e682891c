#pragma once
// BBSDEV.DRP, the drop file a board names in the environment variable
// BBSDEV_DRP (the door looks there before its command line). UTF-8 without a
// byte-order mark, one field a line, each line ended by CR LF (a bare LF is
// taken too); no field has outer blanks or control characters:
//    1 format version "1.<minor>": another major is refused; the lines a
//      later minor appends are not read
//    2 communications type: local, stdio, socket, serial, winserial, uart,
//      fossil
//    3 its parameter: empty for local and stdio; the descriptor for socket
//      and serial (and a handle for winserial); "HHHH,N" (base address in
//      hexadecimal, IRQ 0-15) for uart; the port number 0-254 for fossil
//    4 the caller's alias     5 a stable user key
//    6 screen width           7 screen height (1-65535 each)
//    8 ANSI Y/N               9 RIP Y/N              10 CTerm version
//   11 forced log-off time in UTC, YYYY-MM-DDTHH:MM:SSZ; empty: none
//   12 the terminal's character set (an IANA name)
//   13 language  14 board software  15 board name  16 sysop alias
//   17 access level  18 node number  19 show the local display Y/N
//
// What the door takes from it: the line (local: the console; stdio and
// socket: the FOSSIL lines; serial: the internal driver on that tty; uart
// and fossil: the port at that base address or number, as other drop files
// give a port), the alias as the caller's name, the time left until the
// log-off time (SetTimeLeft's limits), the screen height, ASCII only when
// line 8 says N, the caller's character set (IBM437 or UTF-8, no other),
// and no local display when line 19 says N and REELHOUSE_CONSOLE is not set.
// A file that breaks these rules, a log-off time already past, winserial
// and a uart base that is not one of COM1-COM4's end with code 5 naming the
// file.

#include <string_view>

namespace reelhouse::door {

inline constexpr const char* kBbsDevVariable = "BBSDEV_DRP";
// How a BBSDEV.DRP socket is spoken: telnet (the default) or raw.
inline constexpr const char* kBbsDevSocketSetting = "REELHOUSE_BBSDEV_SOCKET";

// Reads the file BBSDEV_DRP names, when it names one that can be read (a
// missing one is passed over with a line on standard error). The start of
// the parse, before the first argument: options after it act on it as they
// act on a drop file before them.
void ReadBbsDevFromEnvironment();

// Reads the file at the host path (the whole drop-file step).
void ReadBbsDevDropFile(std::string_view path);

}  // namespace reelhouse::door
