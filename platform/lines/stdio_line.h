#pragma once
// Standard input and output as the FOSSIL driver's line, binary-clean: the
// board runs the door with the caller on them. A terminal there is put into
// raw mode while we use it; closing the line lowers its DTR and leaves both
// descriptors on /dev/null, so the board sees its end close and later writes
// go nowhere.

#include <optional>
#include <string>

#include "platform/host/serial_device.h"
#include "platform/lines/fossil_line.h"

namespace reelhouse::platform {

class StdioLine final : public DescriptorLine {
 public:
  StdioLine();

  [[nodiscard]] const char* KindName() const override { return "stdio"; }
  void Close() override;
  [[nodiscard]] std::string HandOver() override;

 private:
  std::optional<SerialDevice> tty_;
};

}  // namespace reelhouse::platform
