#include "platform/machine.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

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

// The one processor and its two controllers. Deliveries run on a thread of
// their own, one at a time; the main flow's CLI waits for a running handler
// to finish, as it could not run while one did.
struct Cpu {
  std::mutex mutex;
  std::condition_variable changed;
  bool interruptsEnabled = true;
  bool delivering = false;
  std::uint16_t lines = 0;     // the request lines' levels, bit per IRQ
  std::uint16_t requests = 0;  // edges seen and not yet delivered (the IRR)
  Controller master{kBiosMasterMask, 0, 0x08};
  Controller slave{kBiosSlaveMask, 0, 0x70};
  std::thread thread;
  bool threadStarted = false;
};

struct Bus {
  std::mutex mutex;
  struct Slot {
    std::uint16_t count;
    std::shared_ptr<PortDevice> device;
  };
  std::map<std::uint16_t, Slot> devices;
  std::atomic<bool> logging{false};
  std::mutex logMutex;
  std::vector<PortAccess> log;
};

// Alive until the process ends: devices and the delivery thread may still be
// at work while static objects are destroyed.
Cpu& TheCpu() {
  static Cpu* cpu = new Cpu;
  return *cpu;
}

Bus& TheBus() {
  static Bus* bus = new Bus;
  return *bus;
}

std::array<std::atomic<InterruptHandler>, 256>& Vectors() {
  static auto* vectors = new std::array<std::atomic<InterruptHandler>, 256>{};
  return *vectors;
}

thread_local bool inHandler = false;

void Log(bool write, std::uint16_t port, std::uint8_t value) {
  Bus& bus = TheBus();
  if (!bus.logging.load()) return;
  std::lock_guard lock(bus.logMutex);
  bus.log.push_back({write, port, value});
}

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

void DeliveryLoop() {
  Cpu& cpu = TheCpu();
  inHandler = true;
  std::unique_lock lock(cpu.mutex);
  for (;;) {
    cpu.changed.wait(lock, [&] { return NextIrq(cpu) >= 0; });
    const int irq = NextIrq(cpu);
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
    const InterruptHandler handler = GetVector(vector);
    if (handler != nullptr) {
      handler();
    } else {
      // Nobody home: acknowledge, as the BIOS's dummy handler does.
      if (irq >= 8) PortOut(kSlaveCommand, kEndOfInterrupt);
      PortOut(kMasterCommand, kEndOfInterrupt);
    }
    lock.lock();
    cpu.delivering = false;
    cpu.changed.notify_all();
  }
}

// Called with the lock held, after anything that may let an IRQ through.
void Kick(Cpu& cpu) {
  if (!cpu.threadStarted) {
    cpu.threadStarted = true;
    cpu.thread = std::thread(DeliveryLoop);
    cpu.thread.detach();
  }
  cpu.changed.notify_all();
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

bool ControllerIn(std::uint16_t port, std::uint8_t& value) {
  if (port != kMasterMask && port != kSlaveMask && port != kMasterCommand && port != kSlaveCommand)
    return false;
  Cpu& cpu = TheCpu();
  std::lock_guard lock(cpu.mutex);
  Controller& controller = port < 0x80 ? cpu.master : cpu.slave;
  // The command port reads the in-service register here (OCW3 is not modelled).
  value = (port & 1) != 0 ? controller.mask : controller.inService;
  return true;
}

bool ControllerOut(std::uint16_t port, std::uint8_t value) {
  if (port != kMasterMask && port != kSlaveMask && port != kMasterCommand && port != kSlaveCommand)
    return false;
  Cpu& cpu = TheCpu();
  std::lock_guard lock(cpu.mutex);
  Controller& controller = port < 0x80 ? cpu.master : cpu.slave;
  if ((port & 1) != 0) {
    controller.mask = value;
  } else if (value == kEndOfInterrupt) {
    EndOfInterrupt(controller);
  }
  Kick(cpu);
  return true;
}

}  // namespace

InterruptHandler GetVector(std::uint8_t vector) {
  if (vector == 0x08) return TimerVector();
  return Vectors()[vector].load();
}

InterruptHandler SetVector(std::uint8_t vector, InterruptHandler handler) {
  if (vector == 0x08) return SetTimerVector(handler);
  return Vectors()[vector].exchange(handler);
}

void AttachDevice(std::uint16_t base, std::uint16_t count, std::shared_ptr<PortDevice> device) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mutex);
  bus.devices[base] = {count, std::move(device)};
}

void DetachDevice(std::uint16_t base) {
  Bus& bus = TheBus();
  std::shared_ptr<PortDevice> gone;
  {
    std::lock_guard lock(bus.mutex);
    auto it = bus.devices.find(base);
    if (it == bus.devices.end()) return;
    gone = std::move(it->second.device);
    bus.devices.erase(it);
  }
  // Destroyed here, outside the lock: a device may stop threads of its own.
}

std::shared_ptr<PortDevice> DeviceAt(std::uint16_t base) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mutex);
  auto it = bus.devices.find(base);
  return it == bus.devices.end() ? nullptr : it->second.device;
}

namespace {

std::shared_ptr<PortDevice> Decode(std::uint16_t port, std::uint16_t& offset) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mutex);
  auto it = bus.devices.upper_bound(port);
  if (it == bus.devices.begin()) return nullptr;
  --it;
  if (port - it->first >= it->second.count) return nullptr;
  offset = static_cast<std::uint16_t>(port - it->first);
  return it->second.device;
}

}  // namespace

std::uint8_t PortIn(std::uint16_t port) {
  std::uint8_t value = 0xFF;
  if (!ControllerIn(port, value)) {
    std::uint16_t offset = 0;
    if (auto device = Decode(port, offset)) value = device->In(offset);
  }
  Log(false, port, value);
  return value;
}

void PortOut(std::uint16_t port, std::uint8_t value) {
  Log(true, port, value);
  if (ControllerOut(port, value)) return;
  std::uint16_t offset = 0;
  if (auto device = Decode(port, offset)) device->Out(offset, value);
}

void DisableInterrupts() {
  if (inHandler) return;
  Cpu& cpu = TheCpu();
  std::unique_lock lock(cpu.mutex);
  cpu.changed.wait(lock, [&] { return !cpu.delivering; });
  cpu.interruptsEnabled = false;
}

void EnableInterrupts() {
  if (inHandler) return;
  Cpu& cpu = TheCpu();
  std::lock_guard lock(cpu.mutex);
  cpu.interruptsEnabled = true;
  Kick(cpu);
}

void SetIrqLine(std::uint8_t irq, bool raised) {
  if (irq > 15) return;
  Cpu& cpu = TheCpu();
  std::lock_guard lock(cpu.mutex);
  const std::uint16_t bit = static_cast<std::uint16_t>(1u << irq);
  // The PC's controllers are edge-triggered: a rising line is one request.
  if (raised && (cpu.lines & bit) == 0) {
    cpu.requests |= bit;
    Kick(cpu);
  }
  cpu.lines =
      raised ? static_cast<std::uint16_t>(cpu.lines | bit) : static_cast<std::uint16_t>(cpu.lines & ~bit);
}

void WaitForHandlers() {
  if (inHandler) return;
  Cpu& cpu = TheCpu();
  std::unique_lock lock(cpu.mutex);
  cpu.changed.wait(lock, [&] { return !cpu.delivering && NextIrq(cpu) < 0; });
}

void SetPortLogging(bool on) { TheBus().logging.store(on); }

std::vector<PortAccess> PortLog() {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.logMutex);
  return bus.log;
}

void ClearPortLog() {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.logMutex);
  bus.log.clear();
}

void ResetInterruptControllers() {
  Cpu& cpu = TheCpu();
  std::unique_lock lock(cpu.mutex);
  cpu.changed.wait(lock, [&] { return !cpu.delivering; });
  cpu.master.mask = kBiosMasterMask;
  cpu.slave.mask = kBiosSlaveMask;
  cpu.master.inService = 0;
  cpu.slave.inService = 0;
  cpu.requests = 0;
  cpu.interruptsEnabled = true;
}

}  // namespace reelhouse::platform
