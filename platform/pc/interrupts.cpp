#include "platform/pc/interrupts.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/pc/port_bus.h"

namespace reelhouse::platform {

namespace {

constexpr std::uint16_t kMasterCommand = 0x20, kMasterMask = 0x21;
constexpr std::uint16_t kSlaveCommand = 0xA0, kSlaveMask = 0xA1;
constexpr std::uint8_t kEndOfInterrupt = 0x20;
constexpr std::uint8_t kCascadeLine = 2;
// What the BIOS leaves in the mask registers: timer, keyboard, cascade and
// floppy on; the serial lines off until a driver wants them.
constexpr std::uint8_t kBiosMasterMask = 0xB8, kBiosSlaveMask = 0x9D;

struct Controller {
  std::uint8_t mask = 0xFF;
  std::uint8_t inService = 0;
  std::uint8_t base = 0;  // vector of line 0
};

// The one processor and its two controllers. A handler runs on whichever
// thread let its request through (the device's thread that raised it, or the
// main flow's unmask, end-of-interrupt or STI), one at a time: a thread that
// finds another delivering leaves its request to that one, which takes every
// request due before it lets go. The main flow's CLI waits for a running
// handler to finish, as it could not run while one did.
struct Cpu {
  std::mutex mutex;
  std::condition_variable changed;
  bool interruptsEnabled = true;
  bool delivering = false;
  int waiters = 0;             // threads waiting for a handler to finish
  std::uint16_t lines = 0;     // the request lines' levels, bit per IRQ
  std::uint16_t requests = 0;  // edges seen and not yet delivered (the IRR)
  Controller master{kBiosMasterMask, 0, 0x08};
  Controller slave{kBiosSlaveMask, 0, 0x70};
};

// Alive until the process ends: devices' threads may still be
// at work while static objects are destroyed.
Cpu& TheCpu() {
  static Cpu* cpu = new Cpu;
  return *cpu;
}

std::array<std::atomic<InterruptHandler>, 256>& Vectors() {
  static auto* vectors = new std::array<std::atomic<InterruptHandler>, 256>{};
  return *vectors;
}

thread_local bool inHandler = false;
// Inside a device's locked section (DeferredInterrupts): requests wait for
// its end, when the device's locks are released.
thread_local int deferDepth = 0;
thread_local bool deferredRequest = false;
// The IRQ to deliver now, or -1. Lower numbers first, IRQs 8-15 standing in
// for IRQ 2, as the controllers' fixed priorities have it.
int NextIrq(const Cpu& cpu) {
  if (!cpu.interruptsEnabled || cpu.delivering) return -1;
  for (int line = 0; line < 8; ++line) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << line);
    if ((cpu.master.mask & bit) != 0 || (cpu.master.inService & bit) != 0) continue;
    if (line == kCascadeLine) {
      for (int slaveLine = 0; slaveLine < 8; ++slaveLine) {
        const std::uint8_t slaveBit = static_cast<std::uint8_t>(1u << slaveLine);
        if ((cpu.requests & (1u << (8 + slaveLine))) == 0) continue;
        if ((cpu.slave.mask & slaveBit) != 0 || (cpu.slave.inService & slaveBit) != 0) continue;
        return 8 + slaveLine;
      }
      continue;
    }
    if ((cpu.requests & (1u << line)) != 0) return line;
  }
  return -1;
}

// Runs the handler of every request now due, on this thread, unless a
// handler is running already (it takes the request on when it ends) or this
// thread must not run one yet (it is a handler, or holds a device's locks).
void Deliver() {
  if (inHandler) return;
  if (deferDepth != 0) {
    deferredRequest = true;
    return;
  }
  Cpu& cpu = TheCpu();
  std::unique_lock lock(cpu.mutex);
  for (;;) {
    const int irq = NextIrq(cpu);
    if (irq < 0) return;
    std::uint8_t vector = 0;
    cpu.requests = static_cast<std::uint16_t>(cpu.requests & ~(1u << irq));
    if (irq < 8) {
      cpu.master.inService |= static_cast<std::uint8_t>(1u << irq);
      vector = static_cast<std::uint8_t>(cpu.master.base + irq);
    } else {
      cpu.master.inService |= static_cast<std::uint8_t>(1u << kCascadeLine);
      cpu.slave.inService |= static_cast<std::uint8_t>(1u << (irq - 8));
      vector = static_cast<std::uint8_t>(cpu.slave.base + irq - 8);
    }
    cpu.delivering = true;
    lock.unlock();
    inHandler = true;
    const InterruptHandler handler = GetVector(vector);
    if (handler != nullptr) {
      handler();
    } else {
      // Nobody home: acknowledge, as the BIOS's dummy handler does.
      if (irq >= 8) PortOut(kSlaveCommand, kEndOfInterrupt);
      PortOut(kMasterCommand, kEndOfInterrupt);
    }
    inHandler = false;
    lock.lock();
    cpu.delivering = false;
    if (cpu.waiters != 0) cpu.changed.notify_all();
  }
}

// A non-specific end-of-interrupt ends the highest-priority line in service.
void EndOfInterrupt(Controller& controller) {
  for (int line = 0; line < 8; ++line) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << line);
    if ((controller.inService & bit) != 0) {
      controller.inService = static_cast<std::uint8_t>(controller.inService & ~bit);
      return;
    }
  }
}

}  // namespace

bool IsControllerPort(std::uint16_t port) {
  return port == kMasterMask || port == kSlaveMask || port == kMasterCommand || port == kSlaveCommand;
}

std::uint8_t ControllerIn(std::uint16_t port) {
  Cpu& cpu = TheCpu();
  std::lock_guard lock(cpu.mutex);
  const Controller& controller = port < 0x80 ? cpu.master : cpu.slave;
  // The command port reads the in-service register here (OCW3 is not modelled).
  return (port & 1) != 0 ? controller.mask : controller.inService;
}

void ControllerOut(std::uint16_t port, std::uint8_t value) {
  Cpu& cpu = TheCpu();
  {
    std::lock_guard lock(cpu.mutex);
    Controller& controller = port < 0x80 ? cpu.master : cpu.slave;
    if ((port & 1) != 0) {
      controller.mask = value;
    } else if (value == kEndOfInterrupt) {
      EndOfInterrupt(controller);
    }
  }
  // Unmasked or acknowledged: a request held off may go now.
  Deliver();
}

namespace {
constexpr ControllerPorts kControllerPorts{&IsControllerPort, &ControllerIn, &ControllerOut};
[[maybe_unused]] const bool plugged = (SetControllerPorts(&kControllerPorts), true);
}  // namespace

InterruptHandler GetVector(std::uint8_t vector) {
  if (vector == 0x08) return TimerVector();
  return Vectors()[vector].load();
}

InterruptHandler SetVector(std::uint8_t vector, InterruptHandler handler) {
  if (vector == 0x08) return SetTimerVector(handler);
  return Vectors()[vector].exchange(handler);
}

void DisableInterrupts() {
  if (inHandler) return;
  Cpu& cpu = TheCpu();
  std::unique_lock lock(cpu.mutex);
  ++cpu.waiters;
  cpu.changed.wait(lock, [&] { return !cpu.delivering; });
  --cpu.waiters;
  cpu.interruptsEnabled = false;
}

void EnableInterrupts() {
  if (inHandler) return;
  Cpu& cpu = TheCpu();
  {
    std::lock_guard lock(cpu.mutex);
    cpu.interruptsEnabled = true;
  }
  Deliver();
}

namespace {

// The line to its new level, lowered first when asked: a rise from low is
// one request.
void MoveIrqLine(std::uint8_t irq, bool raised, bool lowerFirst) {
  if (irq > 15) return;
  Cpu& cpu = TheCpu();
  bool request = false;
  {
    std::lock_guard lock(cpu.mutex);
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << irq);
    if (lowerFirst) cpu.lines = static_cast<std::uint16_t>(cpu.lines & ~bit);
    // The PC's controllers are edge-triggered: a rising line is one request.
    if (raised && (cpu.lines & bit) == 0) {
      cpu.requests |= bit;
      request = true;
    }
    cpu.lines =
        raised ? static_cast<std::uint16_t>(cpu.lines | bit) : static_cast<std::uint16_t>(cpu.lines & ~bit);
  }
  if (request) Deliver();
}

}  // namespace

void SetIrqLine(std::uint8_t irq, bool raised) { MoveIrqLine(irq, raised, false); }

void RenewIrqLine(std::uint8_t irq, bool raised) { MoveIrqLine(irq, raised, true); }

DeferredInterrupts::DeferredInterrupts() { ++deferDepth; }

DeferredInterrupts::~DeferredInterrupts() {
  if (--deferDepth != 0 || !deferredRequest) return;
  deferredRequest = false;
  Deliver();
}

void WaitForHandlers() {
  if (inHandler) return;
  // A request some thread has not taken yet is taken here.
  Deliver();
  Cpu& cpu = TheCpu();
  std::unique_lock lock(cpu.mutex);
  ++cpu.waiters;
  cpu.changed.wait(lock, [&] { return !cpu.delivering && NextIrq(cpu) < 0; });
  --cpu.waiters;
}

void ResetInterruptControllers() {
  Cpu& cpu = TheCpu();
  std::unique_lock lock(cpu.mutex);
  ++cpu.waiters;
  cpu.changed.wait(lock, [&] { return !cpu.delivering; });
  --cpu.waiters;
  cpu.master.mask = kBiosMasterMask;
  cpu.slave.mask = kBiosSlaveMask;
  cpu.master.inService = 0;
  cpu.slave.inService = 0;
  cpu.requests = 0;
  cpu.interruptsEnabled = true;
}

}  // namespace reelhouse::platform
