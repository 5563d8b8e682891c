#pragma once
// A tty device as the FOSSIL driver's line (a serial port or a
// pseudo-terminal), binary-clean, in raw mode while we use it; closing the
// line lowers DTR -- the hang-up a terminal understands -- and closes it.

#include <optional>
#include <string>

#include "platform/host/serial_device.h"
#include "platform/lines/fossil_line.h"

namespace reelhouse::platform {

class TtyLine final : public DescriptorLine {
 public:
  // Unusable when the device cannot be opened.
  explicit TtyLine(const std::string& path);

  [[nodiscard]] const char* KindName() const override { return "tty"; }
  void Close() override;
  [[nodiscard]] std::string HandOver() override;

 private:
  std::optional<SerialDevice> tty_;
};

}  // namespace reelhouse::platform
