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

// What this thread is doing, whichever machine it does it on, as the one
// processor would: running a handler, or inside a device's locked section
// (DeferredInterrupts), whose requests wait for its end, when the device's
// locks are released.
thread_local bool inHandler = false;
thread_local int deferDepth = 0;
thread_local bool deferredRequest = false;

}  // namespace

bool IsControllerPort(std::uint16_t port) {
  return port == kMasterMask || port == kSlaveMask || port == kMasterCommand || port == kSlaveCommand;
}

InterruptControllers::InterruptControllers(Timer& timer, PortBus& bus)
    : timer_(timer), bus_(bus), master_{kBiosMasterMask, 0, 0x08}, slave_{kBiosSlaveMask, 0, 0x70} {}

// The IRQ to deliver now, or -1. Lower numbers first, IRQs 8-15 standing in
// for IRQ 2, as the controllers' fixed priorities have it.
int InterruptControllers::NextIrq() const {
  if (!interruptsEnabled_ || delivering_) return -1;
  for (int line = 0; line < 8; ++line) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << line);
    if ((master_.mask & bit) != 0 || (master_.inService & bit) != 0) continue;
    if (line == kCascadeLine) {
      for (int slaveLine = 0; slaveLine < 8; ++slaveLine) {
        const std::uint8_t slaveBit = static_cast<std::uint8_t>(1u << slaveLine);
        if ((requests_ & (1u << (8 + slaveLine))) == 0) continue;
        if ((slave_.mask & slaveBit) != 0 || (slave_.inService & slaveBit) != 0) continue;
        return 8 + slaveLine;
      }
      continue;
    }
    if ((requests_ & (1u << line)) != 0) return line;
  }
  return -1;
}

// A handler that is running takes the request on when it ends; a handler, or
// a thread holding a device's locks, must not run one yet.
void InterruptControllers::Deliver() {
  if (inHandler) return;
  if (deferDepth != 0) {
    deferredRequest = true;
    return;
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    const int irq = NextIrq();
    if (irq < 0) return;
    std::uint8_t vector = 0;
    requests_ = static_cast<std::uint16_t>(requests_ & ~(1u << irq));
    if (irq < 8) {
      master_.inService |= static_cast<std::uint8_t>(1u << irq);
      vector = static_cast<std::uint8_t>(master_.base + irq);
    } else {
      master_.inService |= static_cast<std::uint8_t>(1u << kCascadeLine);
      slave_.inService |= static_cast<std::uint8_t>(1u << (irq - 8));
      vector = static_cast<std::uint8_t>(slave_.base + irq - 8);
    }
    delivering_ = true;
    lock.unlock();
    inHandler = true;
    const InterruptHandler handler = GetVector(vector);
    if (handler != nullptr) {
      handler();
    } else {
      // Nobody home: acknowledge, as the BIOS's dummy handler does.
      if (irq >= 8) bus_.Out(kSlaveCommand, kEndOfInterrupt);
      bus_.Out(kMasterCommand, kEndOfInterrupt);
    }
    inHandler = false;
    lock.lock();
    delivering_ = false;
    if (waiters_ != 0) changed_.notify_all();
  }
}

// A non-specific end-of-interrupt ends the highest-priority line in service.
void InterruptControllers::EndOfInterrupt(Controller& controller) {
  for (int line = 0; line < 8; ++line) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << line);
    if ((controller.inService & bit) != 0) {
      controller.inService = static_cast<std::uint8_t>(controller.inService & ~bit);
      return;
    }
  }
}

std::uint8_t InterruptControllers::In(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  const Controller& controller = port < 0x80 ? master_ : slave_;
  // The command port reads the in-service register here (OCW3 is not modelled).
  return (port & 1) != 0 ? controller.mask : controller.inService;
}

void InterruptControllers::Out(std::uint16_t port, std::uint8_t value) {
  {
    std::lock_guard lock(mutex_);
    Controller& controller = port < 0x80 ? master_ : slave_;
    if ((port & 1) != 0) {
      controller.mask = value;
    } else if (value == kEndOfInterrupt) {
      EndOfInterrupt(controller);
    }
  }
  // Unmasked or acknowledged: a request held off may go now.
  Deliver();
}

InterruptHandler InterruptControllers::GetVector(std::uint8_t vector) const {
  if (vector == 0x08) return timer_.Vector();
  return vectors_[vector].load();
}

InterruptHandler InterruptControllers::SetVector(std::uint8_t vector, InterruptHandler handler) {
  if (vector == 0x08) return timer_.SetVector(handler);
  return vectors_[vector].exchange(handler);
}

void InterruptControllers::Disable() {
  if (inHandler) return;
  std::unique_lock lock(mutex_);
  ++waiters_;
  changed_.wait(lock, [&] { return !delivering_; });
  --waiters_;
  interruptsEnabled_ = false;
}

void InterruptControllers::Enable() {
  if (inHandler) return;
  {
    std::lock_guard lock(mutex_);
    interruptsEnabled_ = true;
  }
  Deliver();
}

// The line to its new level, lowered first when asked: a rise from low is
// one request.
void InterruptControllers::MoveIrqLine(std::uint8_t irq, bool raised, bool lowerFirst) {
  if (irq > 15) return;
  bool request = false;
  {
    std::lock_guard lock(mutex_);
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << irq);
    if (lowerFirst) lines_ = static_cast<std::uint16_t>(lines_ & ~bit);
    // The PC's controllers are edge-triggered: a rising line is one request.
    if (raised && (lines_ & bit) == 0) {
      requests_ |= bit;
      request = true;
    }
    lines_ = raised ? static_cast<std::uint16_t>(lines_ | bit) : static_cast<std::uint16_t>(lines_ & ~bit);
  }
  if (request) Deliver();
}

void InterruptControllers::EnterDeferred() { ++deferDepth; }

bool InterruptControllers::LeaveDeferred() {
  if (--deferDepth != 0 || !deferredRequest) return false;
  deferredRequest = false;
  return true;
}

void InterruptControllers::WaitForHandlers() {
  if (inHandler) return;
  // A request some thread has not taken yet is taken here.
  Deliver();
  std::unique_lock lock(mutex_);
  ++waiters_;
  changed_.wait(lock, [&] { return !delivering_ && NextIrq() < 0; });
  --waiters_;
}

void InterruptControllers::Reset() {
  std::unique_lock lock(mutex_);
  ++waiters_;
  changed_.wait(lock, [&] { return !delivering_; });
  --waiters_;
  master_.mask = kBiosMasterMask;
  slave_.mask = kBiosSlaveMask;
  master_.inService = 0;
  slave_.inService = 0;
  requests_ = 0;
  interruptsEnabled_ = true;
}

}  // namespace reelhouse::platform
