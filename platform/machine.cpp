#include "platform/machine.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// The bus decodes a port with two lock-free loads: the port's slot number,
// then the slot. Attaching and detaching are rare and take the mutex; a
// detached slot is freed once no port access is under way, so an access
// never sees its device go away in the middle.
struct Bus {
  struct Slot {
    std::uint16_t base = 0;
    std::uint16_t count = 0;
    std::shared_ptr<PortDevice> device;
    std::size_t index = 0;  // its place in slots, for as long as it lives
  };
  static constexpr std::size_t kSlots = 256;  // slot 0: nothing there
  std::mutex mutex;
  std::map<std::uint16_t, Slot*> devices;
  std::array<std::atomic<std::uint8_t>, 0x10000> portSlot{};
  std::array<std::atomic<Slot*>, kSlots> slots{};
  std::atomic<bool> logging{false};
  std::mutex logMutex;
  std::vector<PortAccess> log;
};

// Alive until the process ends: devices' threads may still be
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
// Inside a device's locked section (DeferredInterrupts): requests wait for
// its end, when the device's locks are released.
thread_local int deferDepth = 0;
thread_local bool deferredRequest = false;
// Each thread that uses the bus says when it is inside a port access: its
// count is odd while it is. Entering costs no locked instruction: the side
// that takes a slot off the bus (rare) makes every thread's view current
// with one process-wide barrier instead, where the kernel has it.
struct BusUser {
  std::atomic<std::uint64_t> sequence{0};
  std::atomic<bool> taken{true};
  int depth = 0;  // the owner's own nesting
  BusUser* next = nullptr;
};

std::atomic<BusUser*>& BusUsers() {
  static auto* users = new std::atomic<BusUser*>{nullptr};
  return *users;
}

// The kernel's barrier on every running thread of the process, when there
// is one (registered for before any access is made); without it, entering
// an access pays for a full fence itself.
std::atomic<bool> processBarrier{false};

bool RegisterProcessBarrier() {
  const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

void ProcessBarrier() {
  if (!processBarrier.load(std::memory_order_relaxed) ||
      syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0)
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// This thread's record: plain thread-local data, so finding it is one load.
thread_local BusUser* thisBusUser = nullptr;

// Gives the record back when its thread ends.
struct BusUserRelease {
  ~BusUserRelease() {
    if (thisBusUser != nullptr) thisBusUser->taken.store(false);
  }
};

// A record for this thread, a finished thread's when one is free.
[[gnu::noinline]] BusUser& NewBusUser() {
  static const bool barrier = [] {
    const bool have = RegisterProcessBarrier();
    processBarrier.store(have);
    return have;
  }();
  (void)barrier;
  BusUser* user = nullptr;
  for (BusUser* u = BusUsers().load(); u != nullptr && user == nullptr; u = u->next) {
    bool free = false;
    if (u->taken.compare_exchange_strong(free, true)) user = u;
  }
  if (user == nullptr) {
    user = new BusUser;
    user->next = BusUsers().load();
    while (!BusUsers().compare_exchange_weak(user->next, user)) {
    }
  }
  thisBusUser = user;
  thread_local BusUserRelease release;
  (void)release;
  return *user;
}

inline BusUser& ThisBusUser() { return thisBusUser != nullptr ? *thisBusUser : NewBusUser(); }

[[gnu::noinline]] void LogAccess(Bus& bus, bool write, std::uint16_t port, std::uint8_t value) {
  std::lock_guard lock(bus.logMutex);
  bus.log.push_back({write, port, value});
}

inline void Log(Bus& bus, bool write, std::uint16_t port, std::uint8_t value) {
  if (bus.logging.load(std::memory_order_relaxed)) LogAccess(bus, write, port, value);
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

namespace {

// The port table from the devices, with the mutex held: each port goes to
// the device with the highest base at or below it whose range covers it.
void Rebuild(Bus& bus) {
  std::array<std::uint8_t, 0x10000> table{};
  for (const auto& [base, slot] : bus.devices) {
    for (std::uint32_t port = base; port < std::uint32_t{base} + slot->count && port < 0x10000; ++port)
      table[port] = static_cast<std::uint8_t>(slot->index);
  }
  for (std::size_t port = 0; port < table.size(); ++port)
    bus.portSlot[port].store(table[port], std::memory_order_release);
}

// A free place for a new slot, with the mutex held (0 when all are taken).
std::size_t FreeIndex(const Bus& bus) {
  for (std::size_t i = 1; i < Bus::kSlots; ++i) {
    if (bus.slots[i].load(std::memory_order_relaxed) == nullptr) return i;
  }
  return 0;
}

// Waits until every access that may have seen a slot just taken off is
// over: a thread inside one then leaves it, a thread outside sees the change.
void QuiesceAccesses() {
  ProcessBarrier();
  BusUser& self = ThisBusUser();
  for (BusUser* u = BusUsers().load(); u != nullptr; u = u->next) {
    if (u == &self) continue;  // a device that detaches itself
    const std::uint64_t seen = u->sequence.load(std::memory_order_acquire);
    if ((seen & 1) == 0) continue;
    while (u->sequence.load(std::memory_order_acquire) == seen) std::this_thread::yield();
  }
}

// A slot no port names any more is taken off and destroyed once the
// accesses that may still use it are over.
void Retire(Bus& bus, Bus::Slot* slot) {
  {
    std::lock_guard lock(bus.mutex);
    bus.slots[slot->index].store(nullptr, std::memory_order_seq_cst);
  }
  QuiesceAccesses();
  // Destroyed here, outside the lock: a device may stop threads of its own.
  delete slot;
}

}  // namespace

void AttachDevice(std::uint16_t base, std::uint16_t count, std::shared_ptr<PortDevice> device) {
  Bus& bus = TheBus();
  Bus::Slot* gone = nullptr;
  {
    std::lock_guard lock(bus.mutex);
    const std::size_t index = FreeIndex(bus);
    if (index == 0) return;  // a bus this full is a fault of the caller's
    auto* slot = new Bus::Slot{base, count, std::move(device), index};
    bus.slots[index].store(slot, std::memory_order_release);
    auto [it, added] = bus.devices.try_emplace(base, slot);
    if (!added) {
      gone = it->second;
      it->second = slot;
    }
    Rebuild(bus);
  }
  if (gone != nullptr) Retire(bus, gone);
}

void DetachDevice(std::uint16_t base) {
  Bus& bus = TheBus();
  Bus::Slot* gone = nullptr;
  {
    std::lock_guard lock(bus.mutex);
    auto it = bus.devices.find(base);
    if (it == bus.devices.end()) return;
    gone = it->second;
    bus.devices.erase(it);
    Rebuild(bus);
  }
  Retire(bus, gone);
}

std::shared_ptr<PortDevice> DeviceAt(std::uint16_t base) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mutex);
  auto it = bus.devices.find(base);
  return it == bus.devices.end() ? nullptr : it->second->device;
}

namespace {

// Marks a port access as under way for its whole length.
class Access {
 public:
  Access() : user_(ThisBusUser()) {
    if (user_.depth++ != 0) return;
    user_.sequence.store(user_.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // The mark before the table is read: the retiring side's barrier pairs
    // with this one, a compiler barrier when the kernel provides that.
    if (processBarrier.load(std::memory_order_relaxed)) {
      std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
      std::atomic_thread_fence(std::memory_order_seq_cst);
    }
  }
  ~Access() {
    if (--user_.depth != 0) return;
    user_.sequence.store(user_.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

 private:
  BusUser& user_;
};

bool IsControllerPort(std::uint16_t port) {
  return port == kMasterMask || port == kSlaveMask || port == kMasterCommand || port == kSlaveCommand;
}

Bus::Slot* Decode(Bus& bus, std::uint16_t port) {
  const std::uint8_t index = bus.portSlot[port].load(std::memory_order_acquire);
  if (index == 0) return nullptr;
  Bus::Slot* slot = bus.slots[index].load(std::memory_order_acquire);
  // A slot just replaced may still be named for a moment: never the wrong range.
  if (slot == nullptr || static_cast<std::uint16_t>(port - slot->base) >= slot->count) return nullptr;
  return slot;
}

}  // namespace

std::uint8_t PortIn(std::uint16_t port) {
  Bus& bus = TheBus();
  std::uint8_t value = 0xFF;
  if (!IsControllerPort(port) || !ControllerIn(port, value)) {
    Access access;
    if (Bus::Slot* slot = Decode(bus, port))
      value = slot->device->In(static_cast<std::uint16_t>(port - slot->base));
  }
  Log(bus, false, port, value);
  return value;
}

void PortOut(std::uint16_t port, std::uint8_t value) {
  Bus& bus = TheBus();
  Log(bus, true, port, value);
  if (IsControllerPort(port) && ControllerOut(port, value)) return;
  Access access;
  if (Bus::Slot* slot = Decode(bus, port))
    slot->device->Out(static_cast<std::uint16_t>(port - slot->base), value);
}

std::size_t PortOutBlock(std::uint16_t port, std::span<const std::uint8_t> bytes) {
  Bus& bus = TheBus();
  if (IsControllerPort(port)) {
    for (const std::uint8_t byte : bytes) PortOut(port, byte);
    return bytes.size();
  }
  std::size_t taken = bytes.size();
  {
    Access access;
    if (Bus::Slot* slot = Decode(bus, port))
      taken = slot->device->OutBlock(static_cast<std::uint16_t>(port - slot->base), bytes);
  }
  for (std::size_t i = 0; i < taken; ++i) Log(bus, true, port, bytes[i]);
  return taken;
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

void SetIrqLine(std::uint8_t irq, bool raised) {
  if (irq > 15) return;
  Cpu& cpu = TheCpu();
  bool request = false;
  {
    std::lock_guard lock(cpu.mutex);
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << irq);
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
