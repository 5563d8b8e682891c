#pragma once
// The caller's line through the door's own UART driver: the card at
// PortBase, its IRQ unmasked at the controllers, UartInterrupt on IrqVector
// filling a 1024-byte receive ring, and a polled, CTS-paced send. The UART
// on the bus is the machine model's (platform/pc/uart.h) unless a test or the
// start-up put another device there first.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "door/runtime/caller_line.h"
#include "door/runtime/put_back_bytes.h"
#include "platform/pc/timer.h"

namespace reelhouse::platform {
class Uart;
}

namespace reelhouse::door {

// The receive ring: 1024 bytes indexed 1-1024, Head the next slot to fill,
// Tail the next to read, both wrapping 1024 -> 1.
struct ReceiveRingView {
  std::uint16_t size = 0, count = 0, head = 0, tail = 0;
};

// The receive handler, on the UART's IRQ vector: the body of the open
// line's Interrupt, or only the end of interrupt when no line is open.
void UartInterrupt();

class InternalUartLine final : public PutBackLine {
 public:
  InternalUartLine();
  ~InternalUartLine() override;
  InternalUartLine(const InternalUartLine&) = delete;
  InternalUartLine& operator=(const InternalUartLine&) = delete;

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
  void Retake() override;
  std::string TakeReceived(std::size_t most) override;

  [[nodiscard]] ReceiveRingView Ring() const;
  // The receive handler's body (UartInterrupt runs it for the open line).
  void Interrupt();

 private:
  static constexpr std::uint16_t kRingSize = 1024;
  bool OwnByteWaiting() override;
  // The ring's bytes: those the door's own look read in signal nothing.
  bool OwnHolding() override { return count_.load() > 0; }
  std::size_t OwnKeysHeld() override { return count_.load(); }
  std::uint8_t OwnReceive() override;
  void OwnPurge() override;
  // The idle wait must not sleep on them.
  void AfterPutBack() override { SignalArrival(); }
  void SignalArrival();
  void ClearArrivals();
  void RegisterDescriptors();
  // Into the ring from the UART's data register (the handler's step, taken
  // by the main flow): bytes a full ring left there, while there is room.
  void TakeLeftInUart();

  // The ring, shared with the handler: Head is the handler's, Tail the main
  // flow's, Count changed by one indivisible add or subtract on either side.
  std::array<std::uint8_t, kRingSize + 1> ring_{};  // slot 0 unused: 1-1024
  std::atomic<std::uint16_t> size_{kRingSize};
  std::atomic<std::uint16_t> count_{0};
  std::atomic<std::uint16_t> head_{1};
  std::atomic<std::uint16_t> tail_{1};
  // The handler found the ring full and left the byte in the UART.
  std::atomic<bool> leftInUart_{false};
  platform::InterruptHandler savedVector_ = nullptr;
  std::uint16_t vector_ = 0;
  // Readable while the ring has bytes (more or less: see Receive), so the
  // idle wait wakes when the caller types.
  int arrivals_ = -1;
  // Set once the handler has signalled arrivals_ (after the write), cleared
  // with it: emptying the ring needs no read when nothing signalled.
  std::atomic<bool> signalled_{false};
  // Our own UART, when it is the model's: the main flow reads its device
  // itself before a wait and when the device's descriptor wakes it, so a key
  // need not wait for the receive thread to wake and hand it on.
  std::shared_ptr<platform::Uart> uart_;
  bool deviceWatched_ = false;
};

}  // namespace reelhouse::door
