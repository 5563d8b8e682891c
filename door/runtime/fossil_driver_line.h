#pragma once
// The caller's line through the FOSSIL driver it is given (what answers
// interrupt 14h): every operation is a FOSSIL call with the port
// (FossilPort) in DX, and what Linux needs beside them -- the descriptor
// that wakes the idle wait, a wait for the line, the hand-over to a child
// -- goes to the same driver. Sending calls 0Bh until the driver takes the
// byte, a block 19h until it has taken them all; a refusal is followed by
// the carrier and time checks, then the time slice.

#include <memory>
#include <string>

#include "door/runtime/caller_line.h"
#include "door/runtime/put_back_bytes.h"
#include "platform/lines/fossil.h"

namespace reelhouse::door {

class FossilDriverLine final : public PutBackLine {
 public:
  explicit FossilDriverLine(std::weak_ptr<platform::FossilService> driver)
      : driver_(std::move(driver)), held_(driver_.lock().get()) {}

  void Open() override;
  void Close() override;
  bool Carrier() override;
  void HangUp() override;
  void Send(std::uint8_t byte) override;
  void SendBlock(std::string_view bytes) override;
  void Flush() override;
  std::vector<int> WakeDescriptors() override;
  void Release() override;
  std::vector<std::string> ChildEnvironment() override;
  void Retake() override {}

 private:
  bool OwnByteWaiting() override;
  bool OwnHolding() override;
  std::size_t OwnKeysHeld() override;
  std::uint8_t OwnReceive() override;
  void OwnPurge() override;
  platform::Registers Fossil(std::uint16_t ax, std::span<std::uint8_t> buffer = {});
  // The driver while interrupt 14h still has it, or null.
  [[nodiscard]] platform::FossilService* Driver() const { return driver_.expired() ? nullptr : held_; }

  // Interrupt 14h owns the driver: at the program's end it sends what it
  // holds and gives the board its terminal back as it goes, and a line
  // asked anything after that finds no driver.
  std::weak_ptr<platform::FossilService> driver_;
  // The same driver, not locked for each call: the line is asked only on
  // the door's own thread, which is the only one that installs or drops a
  // driver, so one that has not expired lasts the call. (A lock is two
  // atomic operations on every key looked for and every line sent.)
  platform::FossilService* held_ = nullptr;
};

}  // namespace reelhouse::door
