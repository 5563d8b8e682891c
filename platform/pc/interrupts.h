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

#include <cstdint>

#include "platform/pc/timer.h"

namespace reelhouse::platform {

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

// The controllers' own ports (20h, 21h, A0h, A1h), as the port bus hands
// them over (this unit plugs them into the bus): false for any other port.
[[nodiscard]] bool IsControllerPort(std::uint16_t port);
[[nodiscard]] std::uint8_t ControllerIn(std::uint16_t port);
void ControllerOut(std::uint16_t port, std::uint8_t value);

// Controllers back to the state the BIOS leaves (serial lines masked, nothing
// requested or in service); the vector table and the devices stay. For tests.
void ResetInterruptControllers();

}  // namespace reelhouse::platform
