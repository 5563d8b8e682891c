#pragma once
// The PC's interrupt side as the internal serial driver sees it: the
// interrupt vector table, the processor's interrupt flag and the two 8259
// interrupt controllers (master at 20h/21h, slave at A0h/A1h, cascaded on
// IRQ 2).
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
// timer itself (platform/pc/timer.h), so its handlers may run beside these and
// must keep to state of their own or atomics.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/pc/port_bus.h"
#include "platform/pc/timer.h"

namespace reelhouse::platform {

// The functions below act on the vectors and controllers of the machine in
// force (platform/pc/machine.h).

// Vector 08h is the timer's own slot (platform/pc/timer.h).
[[nodiscard]] InterruptHandler GetVector(std::uint8_t vector);
InterruptHandler SetVector(std::uint8_t vector, InterruptHandler handler);

// CLI and STI. Inside a handler they only mark the handler's own state: the
// handler already runs with the processor to itself.
void DisableInterrupts();
void EnableInterrupts();

// A device's interrupt request line: raised while it wants service, lowered
// when it no longer does. The controllers take the rising edge as a request,
// held until it can be delivered.
void SetIrqLine(std::uint8_t irq, bool raised);
// The line lowered and, when raised, raised again at once: a device whose
// condition clears and comes back (the next byte behind the one just read)
// makes a new request in one step.
void RenewIrqLine(std::uint8_t irq, bool raised);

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

// The controllers' own ports (20h, 21h, A0h, A1h), which the port bus hands
// to them: false for any other port.
[[nodiscard]] bool IsControllerPort(std::uint16_t port);

// Controllers back to the state the BIOS leaves (serial lines masked, nothing
// requested or in service); the vector table and the devices stay. For tests.
void ResetInterruptControllers();

// The interrupt side of one machine: the vector table (08h is its timer's),
// the interrupt flag and the two controllers, whose ports it answers on the
// bus. A handler runs on whichever thread let its request through (the
// device's thread that raised it, or the main flow's unmask,
// end-of-interrupt or STI), one at a time: a thread that finds another
// delivering leaves its request to that one, which takes every request due
// before it lets go. The main flow's CLI waits for a running handler to
// finish, as it could not run while one did.
class InterruptControllers final : public ControllerPorts {
 public:
  InterruptControllers(Timer& timer, PortBus& bus);

  [[nodiscard]] InterruptHandler GetVector(std::uint8_t vector) const;
  InterruptHandler SetVector(std::uint8_t vector, InterruptHandler handler);
  void Disable();
  void Enable();
  void MoveIrqLine(std::uint8_t irq, bool raised, bool lowerFirst);
  void WaitForHandlers();
  void Reset();
  // Runs the handler of every request now due, on this thread, unless a
  // handler is running already or this thread must not run one yet.
  void Deliver();

  [[nodiscard]] bool Owns(std::uint16_t port) const override { return IsControllerPort(port); }
  std::uint8_t In(std::uint16_t port) override;
  void Out(std::uint16_t port, std::uint8_t value) override;

  // A device's locked section on this thread (DeferredInterrupts): entering,
  // and leaving, which says whether a request raised meanwhile waits.
  static void EnterDeferred();
  [[nodiscard]] static bool LeaveDeferred();

 private:
  struct Controller {
    std::uint8_t mask = 0xFF;
    std::uint8_t inService = 0;
    std::uint8_t base = 0;  // vector of line 0
  };
  [[nodiscard]] int NextIrq() const;
  static void EndOfInterrupt(Controller& controller);

  Timer& timer_;
  PortBus& bus_;
  std::array<std::atomic<InterruptHandler>, 256> vectors_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool interruptsEnabled_ = true;
  bool delivering_ = false;
  int waiters_ = 0;             // threads waiting for a handler to finish
  std::uint16_t lines_ = 0;     // the request lines' levels, bit per IRQ
  std::uint16_t requests_ = 0;  // edges seen and not yet delivered (the IRR)
  Controller master_;
  Controller slave_;
};

}  // namespace reelhouse::platform
