/*
 * Builds and tears down one PC and routes the free functions of the timer, the bus, the interrupt
 * side and the COM ports to it. Those functions keep no state here: they look the machine up on
 * every call, so a call made after a ScopedMachine begins or ends reaches a different one.
 * Teardown goes through SwitchOff, which runs twice for a scoped machine, so its steps must bear
 * repeating.
 */
#include "platform/pc/machine.h"

#include "platform/pc/in_force.h"

namespace reelhouse::platform {

namespace {

// The machine itself outlives static objects, but its tick thread must not
// run handlers while they are destroyed.
void StopTimerAtExit(Machine& machine) {
  // Made while the program's own machine is, so static objects finished before that are destroyed
  // after the tick thread has stopped. That machine is never deleted, so ~Machine does not do this
  // for it.
  static const struct TimerStopAtExit {
    Machine& machine;
    ~TimerStopAtExit() { machine.timer().Stop(); }
  } stopAtExit{machine};
  (void)stopAtExit;
}

using MachineInForce = InForce<Machine, &StopTimerAtExit>;

}  // namespace

Machine::Machine() { bus_.SetControllers(&controllers_); }

Machine::~Machine() {
  SwitchOff();
  // The controllers are destroyed before the bus, which must not keep a pointer to them.
  bus_.SetControllers(nullptr);
}

void Machine::SwitchOff() {
  // What raises requests stops first; then the wait runs any request still due. The devices leave
  // the bus last, because those handlers may still read their ports.
  timer_.Stop();
  comPorts_.Shutdown();
  controllers_.WaitForHandlers();
  bus_.DetachAll();
}

ResidentProgram& Machine::Resident(std::uint8_t vector, std::unique_ptr<ResidentProgram> (*make)()) {
  if (ResidentProgram* program = residentOn_[vector].load(std::memory_order_acquire)) return *program;
  std::lock_guard lock(residentMutex_);
  // Another thread may have made the program while this one waited for the mutex; without this
  // second look there would be two.
  if (ResidentProgram* program = residentOn_[vector].load(std::memory_order_acquire)) return *program;
  // Runs with the mutex held, so make must not call Resident on this machine. If it throws,
  // nothing is stored and the next call tries again.
  residents_.push_back(make());
  residentOn_[vector].store(residents_.back().get(), std::memory_order_release);
  return *residents_.back();
}

Machine& CurrentMachine() { return MachineInForce::Current(); }

ScopedMachine::ScopedMachine()
    : machine_(std::make_unique<Machine>()), previous_(MachineInForce::Replace(machine_.get())) {}

// Scopes must end in the reverse of the order they began, since each puts back the machine it
// found.
ScopedMachine::~ScopedMachine() {
  // Its devices' threads still reach it until they have stopped.
  machine_->SwitchOff();
  (void)MachineInForce::Replace(previous_);
}

// The timer's functions.

InterruptHandler TimerVector() { return CurrentMachine().timer().Vector(); }
InterruptHandler SetTimerVector(InterruptHandler handler) {
  return CurrentMachine().timer().SetVector(handler);
}
void BiosTimerHandler() { CurrentMachine().timer().CountBiosTick(); }
std::uint32_t BiosTickCount() { return CurrentMachine().timer().BiosTicks(); }
void StartTimer() { CurrentMachine().timer().Start(); }
void StopTimer() { CurrentMachine().timer().Stop(); }
bool TimerRunning() { return CurrentMachine().timer().Running(); }
void FireTick() { CurrentMachine().timer().Deliver(); }
std::uint64_t TicksDelivered() { return CurrentMachine().timer().Delivered(); }
int TickDescriptor() { return CurrentMachine().timer().Descriptor(); }
void ConsumeTick() { CurrentMachine().timer().Consume(); }
bool TakeOverTicks(std::int64_t& deadlineNs, std::int64_t* periodNs) {
  return CurrentMachine().timer().TakeOver(deadlineNs, periodNs);
}
std::uint32_t HandBackTicks(std::int64_t sleptUntilNs) {
  return CurrentMachine().timer().HandBack(sleptUntilNs);
}

// The bus's functions.

void AttachDevice(std::uint16_t base, std::uint16_t count, std::shared_ptr<PortDevice> device) {
  CurrentMachine().bus().Attach(base, count, std::move(device));
}
void DetachDevice(std::uint16_t base) { CurrentMachine().bus().Detach(base); }
std::shared_ptr<PortDevice> DeviceAt(std::uint16_t base) { return CurrentMachine().bus().At(base); }
std::uint8_t PortIn(std::uint16_t port) { return CurrentMachine().bus().In(port); }
void PortOut(std::uint16_t port, std::uint8_t value) { CurrentMachine().bus().Out(port, value); }
std::size_t PortOutBlock(std::uint16_t port, std::span<const std::uint8_t> bytes) {
  return CurrentMachine().bus().OutBlock(port, bytes);
}
void SetPortLogging(bool on) { CurrentMachine().bus().SetLogging(on); }
std::vector<PortAccess> PortLog() { return CurrentMachine().bus().Log(); }
void ClearPortLog() { CurrentMachine().bus().ClearLog(); }

// The interrupt side's functions.

InterruptHandler GetVector(std::uint8_t vector) { return CurrentMachine().controllers().GetVector(vector); }
// Vector 08h ends in the timer's slot, just as SetTimerVector does. The handler replaced is
// returned, so a caller can restore it later.
InterruptHandler SetVector(std::uint8_t vector, InterruptHandler handler) {
  return CurrentMachine().controllers().SetVector(vector, handler);
}
void DisableInterrupts() { CurrentMachine().controllers().Disable(); }
void EnableInterrupts() { CurrentMachine().controllers().Enable(); }
void SetIrqLine(std::uint8_t irq, bool raised) {
  CurrentMachine().controllers().MoveIrqLine(irq, raised, false);
}
// With IRQ 4 already high, SetIrqLine(4, true) requests nothing, while this clears bit 10h and
// sets it again, which counts as a new edge. An edge still undelivered absorbs it: one request
// stays pending.
void RenewIrqLine(std::uint8_t irq, bool raised) {
  CurrentMachine().controllers().MoveIrqLine(irq, raised, true);
}
DeferredInterrupts::DeferredInterrupts() { InterruptControllers::EnterDeferred(); }
DeferredInterrupts::~DeferredInterrupts() {
  // With two nested sections the inner end takes the depth from 2 to 1 and delivers nothing; the
  // outer one delivers. One flag serves several requests, as Deliver loops until none is due.
  if (InterruptControllers::LeaveDeferred()) CurrentMachine().controllers().Deliver();
}
void WaitForHandlers() { CurrentMachine().controllers().WaitForHandlers(); }
// The request lines keep their levels, so one still high must fall before it can request again.
void ResetInterruptControllers() { CurrentMachine().controllers().Reset(); }

// The COM ports' functions.

std::shared_ptr<Uart> InstallUart(std::uint16_t base, std::uint8_t irq, const std::string& path) {
  // Looked up once, so the ports and the bus belong to the same machine.
  Machine& machine = CurrentMachine();
  return machine.comPorts().Install(machine.bus(), base, irq, path);
}
std::shared_ptr<PortDevice> InstallUartOn(std::uint16_t base, std::uint8_t irq, int fd) {
  Machine& machine = CurrentMachine();
  return machine.comPorts().InstallOn(machine.bus(), base, irq, fd);
}
void ShutdownUarts() { CurrentMachine().comPorts().Shutdown(); }

}  // namespace reelhouse::platform
