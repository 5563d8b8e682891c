#pragma once
// dsz, the protocol driver: sends one file to the caller over the line of a
// port with lrzsz's senders.
//   dsz port <n> speed <s> sz|sb -g|sb -k|sx <file>
// The line is the one the door hands over in REELHOUSE_LINE (fd:N:telnet,
// fd:N:raw or stdio:raw, the last meaning standard input), else the device REELHOUSE_COM<n> names (default
// /dev/ttyS<n-1>). The sender always runs on pipes that dsz relays to and from the line, so its last bytes
// are never lost to a terminal flush and a telnet line gets its IAC doubling. Progress goes to the standard
// error (the local screen) from a thread of its own, so a screen that is slow to take it never holds the
// transfer up.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelhouse::tools {

enum class DszProtocol { kZmodem, kYmodemG, kYmodem, kXmodem };

struct DszCommand {
  int port = 0;
  long speed = 0;  // taken and not used: the line's speed is the board's
  DszProtocol protocol = DszProtocol::kZmodem;
  std::string file;  // as given, a DOS path
};

[[nodiscard]] std::optional<DszCommand> ParseDszArguments(const std::vector<std::string>& words,
                                                          std::string* error);

// The lrzsz program and its options for a protocol (without the file).
[[nodiscard]] std::vector<std::string> SenderArguments(DszProtocol protocol);

enum class LineKind { kDevice, kRaw, kTelnet };
struct LineChoice {
  LineKind kind = LineKind::kDevice;
  int fd = -1;         // kRaw, kTelnet: the inherited descriptor
  std::string device;  // kDevice: the path to open
};
// Where the line for the port is, from the environment.
[[nodiscard]] std::optional<LineChoice> FindLine(int port, std::string* error);

// Telnet layer for the relay: IAC doubled going out; coming in, IAC IAC is
// one 0xFF and other commands (options, subnegotiations) are taken out. The
// decoder keeps its state across reads, so a command split between two reads
// is handled.
[[nodiscard]] std::string TelnetEscape(std::string_view bytes);
class TelnetDecoder {
 public:
  [[nodiscard]] std::string Feed(std::string_view bytes);

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac };
  State state_ = State::kData;
};

int DszMain(int argc, char** argv);

}  // namespace reelhouse::tools
