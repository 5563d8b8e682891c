#pragma once
// A socket that carries the caller's bytes as they are, as the FOSSIL
// driver's line: the board that left it open for us has done the telnet work
// already (it answers the caller's negotiation and doubles IAC itself), so we
// say nothing first, double nothing and take nothing out. The descriptor is
// ours: closing the line closes it.

#include <string>

#include "platform/lines/fossil_line.h"

namespace reelhouse::platform {

class RawSocketLine final : public DescriptorLine {
 public:
  // On an inherited, connected socket.
  explicit RawSocketLine(int fd);

  [[nodiscard]] const char* KindName() const override { return "raw socket"; }
  void Close() override;
  [[nodiscard]] std::string HandOver() override;
};

}  // namespace reelhouse::platform
