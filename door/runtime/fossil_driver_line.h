#pragma once
// The caller's line through the FOSSIL driver: every operation is an
// interrupt 14h call with the port (FossilPort) in DX. Sending calls 0Bh
// until the driver takes the byte, a block 19h until it has taken them all;
// a refusal is followed by the carrier and time checks, then the time slice.

#include "door/runtime/caller_line.h"

namespace reelhouse::door {

class FossilDriverLine final : public CallerLine {
 public:
  void Open() override;
  void Close() override;
  bool Carrier() override;
  void HangUp() override;
  void Send(std::uint8_t byte) override;
  void SendBlock(std::string_view bytes) override;
  bool ByteWaiting() override;
  bool Holding() override;
  std::uint8_t Receive() override;
  void PurgeInput() override;
  void Flush() override;
  std::vector<int> WakeDescriptors() override;
  void Release() override;
  std::vector<std::string> ChildEnvironment() override;
  void Retake() override {}
};

}  // namespace reelhouse::door
