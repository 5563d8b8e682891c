#pragma once
// The PC as the internal serial driver sees it: the interrupt vector table,
// in/out port dispatch to the devices on the bus, the processor's interrupt
// flag and the two 8259 interrupt controllers (master at 20h/21h, slave at
// A0h/A1h, cascaded on IRQ 2).
//
// Devices raise IRQs from their own threads. A raised IRQ is delivered --
// its vector's handler run on the raising thread -- only while the
// processor's interrupt flag is set, its line (and for IRQs 8-15 the cascade
// line too) is unmasked and it is not already in service; it then stays in
// service until an end-of-interrupt (20h to port 20h, and to A0h for the
// slave). A request held off is delivered, on the thread that lets it
// through (STI, an unmask, an end-of-interrupt), when whatever held it goes
// away. Handlers run one at a time, as on the one processor of the PC: a
// request that comes while one runs is delivered by that handler's thread
// once it ends. The timer's vector 08h is not delivered here but by the
// timer itself (platform/timer.h), so its handlers may run beside these and
// must keep to state of their own or atomics.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/timer.h"

namespace reelhouse::platform {

// Vector 08h is the timer's own slot (platform/timer.h).
[[nodiscard]] InterruptHandler GetVector(std::uint8_t vector);
InterruptHandler SetVector(std::uint8_t vector, InterruptHandler handler);

// A device answering a range of ports; offsets count from its base.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual std::uint8_t In(std::uint16_t offset) = 0;
  virtual void Out(std::uint16_t offset, std::uint8_t value) = 0;
  // A string of bytes to one port (REP OUTSB): a device that can take them
  // at once (a transmitter into its FIFO) takes as many as it has room for
  // and says how many; any other takes each through Out.
  virtual std::size_t OutBlock(std::uint16_t offset, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) Out(offset, byte);
    return bytes.size();
  }
};

// Puts a device on ports base..base+count-1 (replacing one at that base).
void AttachDevice(std::uint16_t base, std::uint16_t count, std::shared_ptr<PortDevice> device);
void DetachDevice(std::uint16_t base);
[[nodiscard]] std::shared_ptr<PortDevice> DeviceAt(std::uint16_t base);

// Port I/O. An unused port reads FFh, as an empty bus does.
[[nodiscard]] std::uint8_t PortIn(std::uint16_t port);
void PortOut(std::uint16_t port, std::uint8_t value);
// REP OUTSB: the bytes to one port in order, as many as the device takes at
// once (PortDevice::OutBlock); how many that was. Logged as one write each.
std::size_t PortOutBlock(std::uint16_t port, std::span<const std::uint8_t> bytes);

// CLI and STI. Inside a handler they only mark the handler's own state: the
// handler already runs with the processor to itself.
void DisableInterrupts();
void EnableInterrupts();

// A device's interrupt request line: raised while it wants service, lowered
// when it no longer does. The controllers take the rising edge as a request,
// held until it can be delivered.
void SetIrqLine(std::uint8_t irq, bool raised);

// A device holds one of these around sections where it holds its own locks
// (which a handler reading its registers would need): the requests it raises
// meanwhile are delivered when the outermost one ends, after the locks it
// was declared before are released. Per thread; nests.
class DeferredInterrupts {
 public:
  DeferredInterrupts();
  ~DeferredInterrupts();
  DeferredInterrupts(const DeferredInterrupts&) = delete;
  DeferredInterrupts& operator=(const DeferredInterrupts&) = delete;
};
// Waits until nothing is being delivered (so a test sees the handler's work).
void WaitForHandlers();

// Every port access, oldest first, when logging is on (tests).
struct PortAccess {
  bool write = false;
  std::uint16_t port = 0;
  std::uint8_t value = 0;
  friend bool operator==(const PortAccess&, const PortAccess&) = default;
};
void SetPortLogging(bool on);
[[nodiscard]] std::vector<PortAccess> PortLog();
void ClearPortLog();

// Controllers back to the state the BIOS leaves (serial lines masked, nothing
// requested or in service); the vector table and the devices stay. For tests.
void ResetInterruptControllers();

}  // namespace reelhouse::platform
