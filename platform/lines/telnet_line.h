#pragma once
// A telnet connection as the FOSSIL driver's line: a socket the board left
// open for us, or one we connect ourselves. We negotiate first, double IAC
// in what we send and take telnet commands out of what arrives (answering
// them). The descriptor is ours: closing the line closes it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/lines/fossil_line.h"
#include "platform/lines/telnet.h"

namespace reelhouse::platform {

// HOST:PORT as a tcp setting gives it ([::1]:23 for an IPv6 address):
// host and port apart; nothing when either is missing or the port is not a number.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> SplitHostAndPort(std::string_view where);

class TelnetLine final : public DescriptorLine {
 public:
  // On an inherited, connected socket.
  explicit TelnetLine(int fd);
  // Connects to host:port; unusable when that fails.
  TelnetLine(const std::string& host, const std::string& port);

  [[nodiscard]] const char* KindName() const override { return "telnet"; }
  void Close() override;
  [[nodiscard]] std::string Greeting() override { return codec_.Greeting(); }
  void Encode(std::uint8_t byte, std::string& out) override;
  void EncodeBlock(std::string_view bytes, std::string& out) override;
  void Decode(std::string_view bytes, std::string& data, std::string& reply) override;
  [[nodiscard]] std::string HandOver() override;

 private:
  TelnetCodec codec_;
};

}  // namespace reelhouse::platform
