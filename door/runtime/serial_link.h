#pragma once
// The serial link to the caller: a FOSSIL line or the internal UART driver,
// chosen and opened once at the end of the start-up, and the line's part of a
// child's run. The line it opened and what the link does through it are
// current_line.h's.

#include <cstdint>
#include <string>
#include <vector>

namespace reelhouse::door {

// 0 ok, 31 FOSSIL required but absent, 255 called twice.
[[nodiscard]] std::uint8_t OpenLink();
// Chooses and installs the driver (OpenLink's last step).
[[nodiscard]] std::uint8_t SelectLink();
void FossilOpen();
void InternalOpen();
// Forgets the line and what opening it installed (the idle wait's
// descriptors, the hang-up action, the child hand-over), so a link can be
// opened again.
void ResetLink();

// Handing the caller's line to a child program (the transfer driver).
//
// ChildLineEnvironment() gives the entries to add to the child's
// environment; the child finds its line in REELHOUSE_LINE:
//   fd:N:telnet  descriptor N is a telnet socket: double IAC in what it
//                sends, take telnet commands out of what it reads
//   fd:N:raw     descriptor N is the line itself (a serial device or a
//                pseudo-terminal, already in raw mode), binary-clean
//   stdio:raw    the line is the child's own standard input and output
// Nothing (an empty list) in local mode. The descriptor is kept open across
// exec. Output the door has sent is on the line before this returns.
[[nodiscard]] std::vector<std::string> ChildLineEnvironment();
// Around the child's run: the door's receive side stands aside (so it reads
// none of the child's bytes) and takes the line back afterwards.
void BeginChildLine();
void EndChildLine();
// The line's descriptors, watched for a hang-up while the child has the
// line; none in local mode or when the carrier is not watched.
[[nodiscard]] std::vector<int> ChildLineHangupDescriptors();

}  // namespace reelhouse::door
