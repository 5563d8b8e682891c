#pragma once
// An 8250-family UART on the bus, backed by a termios device.
//
// Registers (offsets from the base): 0 receive/transmit data (divisor low
// with DLAB), 1 interrupt enable (divisor high with DLAB), 2 interrupt
// identification / FIFO control, 3 line control, 4 modem control, 5 line
// status, 6 modem status, 7 scratch.
//
// Receiving: a thread reads the device and presents each byte in the data
// register, raising the UART's IRQ while received-data interrupts are enabled
// (IER bit 0) and OUT2 gates the line through (MCR bit 3). Its wait on the
// device is exclusive and queued behind a waiter of the program's own, so a
// byte that comes while the door waits wakes only the door, which reads it
// with ReceiveNow.
//
// Transmitting: a deep FIFO and its writer thread
// (platform/pc/uart_transmitter.h). Line status bit 5 says the FIFO can take a
// byte; the status registers, the identification register and the
// transmitter take no lock.
//
// Modem status comes from the device's modem lines; on a pseudo-terminal CTS
// and DSR are always on and carrier is on until the other side closes. DTR,
// RTS and OUT2 go to the device's lines; dropping DTR first lets the FIFO
// drain, never discards it. The divisor latch is kept but never applied: the
// board set the speed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/pc/interrupts.h"

namespace reelhouse::platform {

inline constexpr std::uint16_t kUartPorts = 8;

class Uart final : public PortDevice {
 public:
  // A UART wired to the given IRQ, on the device at path. When the device
  // cannot be opened the UART reports no carrier and no CTS (Opened() false).
  Uart(const std::string& path, std::uint8_t irq);
  // On a line that arrives already open (a descriptor a board handed over):
  // made non-blocking and raw, its mode given back at the end, never closed
  // by us (it is the board's).
  Uart(int fd, std::uint8_t irq);
  ~Uart() override;

  std::uint8_t In(std::uint16_t offset) override;
  void Out(std::uint16_t offset, std::uint8_t value) override;
  // A block for the transmitter goes into the FIFO at once, as much as it
  // has room for; anything else byte by byte.
  std::size_t OutBlock(std::uint16_t offset, std::span<const std::uint8_t> bytes) override;

  [[nodiscard]] bool Opened() const;
  [[nodiscard]] int Fd() const;
  // The divisor latch as last written (never applied to the device).
  [[nodiscard]] std::uint16_t DivisorLatch() const;

  // Reads what the device holds now on the calling thread, as the receive
  // thread would, so a thread about to wait for input (or just woken by the
  // device's descriptor) need not wait for that thread to wake: the IRQ and
  // its handler follow as for any received byte. False when the line gives
  // nothing more this way (hung up, suspended, shut down): the device's
  // descriptor is then no use to a waiter.
  bool ReceiveNow();
  // Waits until every byte handed to the transmitter is written to the device.
  void Drain();
  // The same for at most the given time; true when the FIFO is empty.
  bool DrainFor(std::chrono::milliseconds limit);
  // Waits at most the given time until the FIFO holds no more than the
  // writer's last write to the device takes; true when it does. A full
  // FIFO's sender refills it meanwhile, so the device keeps writing.
  bool WaitForRoom(std::chrono::milliseconds limit);
  // A child program is about to use the line itself: the receive thread
  // stops reading and the FIFO is drained; Resume takes the line back.
  void Suspend();
  void Resume();
  // Stops both threads after draining, and gives the device its mode back.
  void Shutdown();
  // The descriptor inherited by a child (close-on-exec cleared).
  int HandOverFd();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace reelhouse::platform
