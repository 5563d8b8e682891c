#pragma once
// DOOR32.SYS, the drop file of boards that hand the door a line that is
// already open: the kind of line and its descriptor come first, then the
// caller. Read as DOS text, eleven lines:
//    1 comm type: 0 local, 1 serial (a tty or pty descriptor), 2 telnet (a
//      socket descriptor)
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

// Reads the file the option names (argument is the whole "/T:C:\BBS\NODE1").
// The name is line 6, the time line 9; emulation 2 allows AVATAR. The line
// is taken from the file only when no /C, /L or /I came before, as for the
// other drop files; then a handle that is not an open descriptor of the
// type's kind ends with code 5 naming the file.
void ReadDoor32DropFile(std::string_view argument);

// The descriptor is open and of the kind the comm type needs: a stream
// socket for telnet, a terminal (serial device or pty) for serial.
[[nodiscard]] bool InheritedDescriptorFits(std::uint8_t commType, int fd);

// The end of the parse: in remote operation with the line from DOOR32.SYS,
// puts that descriptor behind the link that OpenLink chooses next: the
// FOSSIL telnet line for type 2, the internal UART driver for type 1.
void ConnectInheritedLine();

}  // namespace reelhouse::door
