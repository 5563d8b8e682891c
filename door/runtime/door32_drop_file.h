#pragma once
// DOOR32.SYS, the drop file of boards that hand the door a line that is
// already open: the kind of line and its descriptor come first, then the
// caller. Read as DOS text, eleven lines:
//    1 comm type: 0 local, 1 serial (a tty or pty descriptor), 2 telnet (a
//      socket descriptor; handle -1, as Linux boards write it, is the
//      caller on the door's standard input and output)
//    2 the comm handle: the inherited descriptor
//    3 baud rate          4 the board's name and version
//    5 user record number 6 the caller's real name
//    7 the caller's alias 8 security level
//    9 minutes left      10 emulation: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP,
//                            4 Max graphics
//   11 node number

#include <cstdint>
#include <string_view>

namespace reelhouse::door {

inline constexpr std::string_view kDoor32FileName = "Door32.Sys";

// DOOR32.SYS comm types.
inline constexpr std::uint8_t kDoor32Local = 0;
inline constexpr std::uint8_t kDoor32Serial = 1;
inline constexpr std::uint8_t kDoor32Telnet = 2;

// How a DOOR32.SYS socket is spoken: telnet (the default, as the format has
// it) or raw, for a board that did the telnet itself.
inline constexpr const char* kDoor32SocketSetting = "REELHOUSE_DOOR32_SOCKET";

// Reads the file the option names (argument is the whole "/T:C:\BBS\NODE1").
// The name is line 6, the time line 9; emulation 2 allows AVATAR. The line
// is taken from the file only when no /C, /L or /I came before, as for the
// other drop files, and REELHOUSE_FOSSIL names none; then a handle that is
// not an open descriptor of the type's kind ends with code 5 naming the
// file. The line itself is put in place at the end of the parse
// (ConnectDropFileLine, drop_file_line.h).
void ReadDoor32DropFile(std::string_view argument);

// The descriptor is open and of the kind the comm type needs: a stream
// socket for telnet, a terminal (serial device or pty) for serial.
[[nodiscard]] bool InheritedDescriptorFits(std::uint8_t commType, int fd);

}  // namespace reelhouse::door
