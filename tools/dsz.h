#pragma once
// dsz, the protocol driver: sends one file to the caller over the line of a
// port with lrzsz's senders.
//   dsz port <n> speed <s> sz|sb -g|sb -k|sx <file>
// The line is the one the door hands over in REELHOUSE_LINE (fd:N:telnet,
// fd:N:raw or stdio:raw, the last meaning standard input), else the device REELHOUSE_COM<n> names (default
// /dev/ttyS<n-1>). The sender always runs on pipes that dsz relays to and from the line, so its last bytes
// are never lost to a terminal flush and a telnet line gets its IAC doubling. Following the protocol in
// what it relays, dsz knows when the receiver has taken the whole file, and ends a transfer that has lost
// its line, sits silent, runs out of time, is cancelled by the caller (five CAN, heard even when
// the caller no longer reads) or whose receiver stops answering. Progress goes to the standard error (the
// local screen) from a thread of its own, so a screen that is slow to take it never holds the transfer up.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/dsz_protocol.h"

namespace reelhouse::tools {

struct DszCommand {
  int port = 0;
  long speed = 0;  // taken and not used: the line's speed is the board's
  DszProtocol protocol = DszProtocol::kZmodem;
  std::string file;  // as given, a DOS path
};

[[nodiscard]] std::optional<DszCommand> ParseDszArguments(const std::vector<std::string>& words,
                                                          std::string* error);

// The lrzsz program and its options for a protocol (without the file);
// escapeControls makes the ZMODEM sender escape every control character.
[[nodiscard]] std::vector<std::string> SenderArguments(DszProtocol protocol, bool escapeControls = false);

enum class LineKind { kDevice, kRaw, kTelnet };
struct LineChoice {
  LineKind kind = LineKind::kDevice;
  int fd = -1;         // kRaw, kTelnet: the inherited descriptor
  std::string device;  // kDevice: the path to open
};
// Where the line for the port is, from the environment.
[[nodiscard]] std::optional<LineChoice> FindLine(int port, std::string* error);

// The bytes the door had taken from the line and not read when it handed
// the line over (REELHOUSE_LINE_PENDING=fd:N, a pipe it wrote them into):
// the receiver's first, read before the line's. Empty when there are none.
[[nodiscard]] std::string TakeHandedBytes();

// What bounds a transfer, from the environment:
//   REELHOUSE_TRANSFER_IDLE   seconds nothing may pass either way (default 60)
//   REELHOUSE_TRANSFER_LIMIT  seconds for the whole transfer (the door sets it
//                             to the caller's time left; unset: no bound)
//   REELHOUSE_DSZ_ESCAPE=1    the ZMODEM sender escapes every control
//                             character, for a line that changes some
struct TransferSettings {
  double idleSeconds = 60;
  std::optional<double> limitSeconds;  // none: no bound; 0: no time left
  bool escapeControls = false;
};
[[nodiscard]] TransferSettings TransferSettingsFromEnvironment();

// dsz's exit codes: 0 only when the receiver acknowledged the whole file.
inline constexpr int kDszSent = 0;
inline constexpr int kDszBadArguments = 1;
inline constexpr int kDszFileNotFound = 2;
inline constexpr int kDszNoLine = 3;
inline constexpr int kDszNotTaken = 4;   // cancelled, refused or failed
inline constexpr int kDszLineLost = 5;   // the caller hung up
inline constexpr int kDszIdle = 6;       // nothing passed for the idle time
inline constexpr int kDszTimeLimit = 7;  // the whole transfer took too long

int DszMain(int argc, char** argv);

}  // namespace reelhouse::tools
