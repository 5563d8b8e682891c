#include "platform/pc/port_bus.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace reelhouse::platform {

namespace {

// Each thread that uses the bus says when it is inside a port access: its
// count is odd while it is. Entering costs no locked instruction: the side
// that takes a slot off the bus (rare) makes every thread's view current
// with one process-wide barrier instead, where the kernel has it. The
// records are the threads', whichever machine's bus they use, so they are
// the process's, not a bus's.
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
// is one (registered for before any access is made). Without it the mark of
// an access, the retiring side's emptying of the slot, and both sides' loads
// of them are sequentially consistent operations, which order themselves:
// no fence, which ThreadSanitizer could not follow anyway. The kernel
// registers the whole process for it, so the flag is the process's too.
std::atomic<bool> processBarrier{false};

bool RegisterProcessBarrier() {
  const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// Registered for, it cannot fail.
void ProcessBarrier() {
  if (processBarrier.load(std::memory_order_relaxed))
    (void)syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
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

}  // namespace

[[gnu::noinline]] void PortBus::LogAccess(bool write, std::uint16_t port, std::uint8_t value) {
  std::lock_guard lock(logMutex_);
  log_.push_back({write, port, value});
}

// The port table from the devices, with the mutex held: each port goes to
// the device with the highest base at or below it whose range covers it.
void PortBus::Rebuild() {
  std::array<std::uint8_t, 0x10000> table{};
  for (const auto& [base, slot] : devices_) {
    for (std::uint32_t port = base; port < std::uint32_t{base} + slot->count && port < 0x10000; ++port)
      table[port] = static_cast<std::uint8_t>(slot->index);
  }
  for (std::size_t port = 0; port < table.size(); ++port)
    portSlot_[port].store(table[port], std::memory_order_release);
}

// A free place for a new slot, with the mutex held (0 when all are taken).
std::size_t PortBus::FreeIndex() const {
  for (std::size_t i = 1; i < kSlots; ++i) {
    if (slots_[i].load(std::memory_order_relaxed) == nullptr) return i;
  }
  return 0;
}

namespace {

// Waits until every access that may have seen a slot just taken off is
// over: a thread inside one then leaves it, a thread outside sees the change.
void QuiesceAccesses() {
  ProcessBarrier();
  BusUser& self = ThisBusUser();
  for (BusUser* u = BusUsers().load(); u != nullptr; u = u->next) {
    if (u == &self) continue;  // a device that detaches itself
    const std::uint64_t seen = u->sequence.load(std::memory_order_seq_cst);
    if ((seen & 1) == 0) continue;
    while (u->sequence.load(std::memory_order_acquire) == seen) std::this_thread::yield();
  }
}

}  // namespace

// A slot no port names any more is taken off and destroyed once the
// accesses that may still use it are over.
void PortBus::Retire(Slot* slot) {
  {
    std::lock_guard lock(mutex_);
    slots_[slot->index].store(nullptr, std::memory_order_seq_cst);
  }
  QuiesceAccesses();
  // Destroyed here, outside the lock: a device may stop threads of its own.
  delete slot;
}

PortBus::~PortBus() { DetachAll(); }

void PortBus::Attach(std::uint16_t base, std::uint16_t count, std::shared_ptr<PortDevice> device) {
  Slot* gone = nullptr;
  {
    std::lock_guard lock(mutex_);
    const std::size_t index = FreeIndex();
    if (index == 0) return;  // a bus this full is a fault of the caller's
    auto* slot = new Slot{base, count, std::move(device), index};
    slots_[index].store(slot, std::memory_order_release);
    auto [it, added] = devices_.try_emplace(base, slot);
    if (!added) {
      gone = it->second;
      it->second = slot;
    }
    Rebuild();
  }
  if (gone != nullptr) Retire(gone);
}

void PortBus::Detach(std::uint16_t base) {
  Slot* gone = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(base);
    if (it == devices_.end()) return;
    gone = it->second;
    devices_.erase(it);
    Rebuild();
  }
  Retire(gone);
}

void PortBus::DetachAll() {
  for (;;) {
    std::uint16_t base = 0;
    {
      std::lock_guard lock(mutex_);
      if (devices_.empty()) return;
      base = devices_.begin()->first;
    }
    Detach(base);
  }
}

std::shared_ptr<PortDevice> PortBus::At(std::uint16_t base) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(base);
  return it == devices_.end() ? nullptr : it->second->device;
}

namespace {

// Marks a port access as under way for its whole length.
class Access {
 public:
  Access() : user_(ThisBusUser()) {
    if (user_.depth++ != 0) return;
    // The mark before the table is read: with the kernel's barrier on the
    // retiring side a compiler barrier is enough here, else the store itself
    // is sequentially consistent.
    const std::uint64_t mark = user_.sequence.load(std::memory_order_relaxed) + 1;
    if (processBarrier.load(std::memory_order_relaxed)) {
      user_.sequence.store(mark, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
      user_.sequence.store(mark, std::memory_order_seq_cst);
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

}  // namespace

PortBus::Slot* PortBus::Decode(std::uint16_t port) {
  const std::uint8_t index = portSlot_[port].load(std::memory_order_acquire);
  if (index == 0) return nullptr;
  Slot* slot = slots_[index].load(std::memory_order_seq_cst);
  // A slot just replaced may still be named for a moment: never the wrong range.
  if (slot == nullptr || static_cast<std::uint16_t>(port - slot->base) >= slot->count) return nullptr;
  return slot;
}

std::uint8_t PortBus::In(std::uint16_t port) {
  std::uint8_t value = 0xFF;
  if (IsControllerPort(port)) {
    value = controllers_->In(port);
  } else {
    Access access;
    if (Slot* slot = Decode(port)) value = slot->device->In(static_cast<std::uint16_t>(port - slot->base));
  }
  Note(false, port, value);
  return value;
}

void PortBus::Out(std::uint16_t port, std::uint8_t value) {
  Note(true, port, value);
  if (IsControllerPort(port)) {
    controllers_->Out(port, value);
    return;
  }
  Access access;
  if (Slot* slot = Decode(port)) slot->device->Out(static_cast<std::uint16_t>(port - slot->base), value);
}

std::size_t PortBus::OutBlock(std::uint16_t port, std::span<const std::uint8_t> bytes) {
  if (IsControllerPort(port)) {
    for (const std::uint8_t byte : bytes) Out(port, byte);
    return bytes.size();
  }
  std::size_t taken = bytes.size();
  {
    Access access;
    if (Slot* slot = Decode(port))
      taken = slot->device->OutBlock(static_cast<std::uint16_t>(port - slot->base), bytes);
  }
  for (std::size_t i = 0; i < taken; ++i) Note(true, port, bytes[i]);
  return taken;
}

std::vector<PortAccess> PortBus::Log() {
  std::lock_guard lock(logMutex_);
  return log_;
}

void PortBus::ClearLog() {
  std::lock_guard lock(logMutex_);
  log_.clear();
}

}  // namespace reelhouse::platform
