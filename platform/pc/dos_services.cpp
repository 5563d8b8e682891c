#include "platform/pc/dos_services.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/host/clock.h"
#include "platform/pc/in_force.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/timer.h"

namespace reelhouse::platform {

namespace {

// The signal handlers' flags and the eventfd they write are the process's:
// a handler reaches nothing else.
std::atomic<bool> terminateFlag{false};
std::atomic<bool> hangupFlag{false};
std::atomic<int> signalFd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void OnSignal(int signal) {
  const int savedErrno = errno;
  if (signal == SIGHUP) {
    hangupFlag.store(true);
  } else {
    terminateFlag.store(true);
  }
  const int fd = signalFd.load();
  if (fd >= 0) {
    const std::uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
  }
  errno = savedErrno;
}

// The sources' descriptors the idle wait watches.
struct IdleDescriptors {
  std::mutex mutex;
  std::map<IdleSource, std::vector<int>> lists;
  std::uint64_t generation = 0;  // moves on with every change of lists
};

// The idle wait's descriptors kept registered in an epoll instance, so that
// a wait (once a tick) does no work per descriptor; rebuilt when the set
// changes. Only the door's main flow waits in it (the wait that runs the
// ticks, and the short look before a frame), so one at a time.
// Each is registered exclusive: a device that another of our threads waits
// on too (the UART's receive thread) then wakes only the first waiter
// queued, this one while it waits (see Uart::State::waitFd).
class IdleEpoll {
 public:
  ~IdleEpoll() {
    if (fd_ >= 0) close(fd_);
  }

  // The instance for this set, or -1 when the wait must poll instead (a
  // descriptor epoll refuses, such as a plain file, which poll reports ready).
  int For(IdleDescriptors& descriptors, const Keyboard& keyboard) {
    const int keyboardFd = keyboard.WaitDescriptor();
    const int signal = signalFd.load();
    std::lock_guard lock(descriptors.mutex);
    if (fd_ >= 0 && generation_ == descriptors.generation && keyboard_ == &keyboard &&
        keyboardFd_ == keyboardFd && signalFd_ == signal) {
      return usable_ ? fd_ : -1;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = epoll_create1(EPOLL_CLOEXEC);
    generation_ = descriptors.generation;
    keyboard_ = &keyboard;
    keyboardFd_ = keyboardFd;
    signalFd_ = signal;
    usable_ = fd_ >= 0;
    const auto add = [this](int fd) {
      if (fd < 0 || !usable_) return;
      epoll_event event{};
      event.events = EPOLLIN | EPOLLEXCLUSIVE;
      event.data.fd = fd;
      // A descriptor listed twice is there already; one that is closed would
      // only make poll return at once, so it is left out.
      if (epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) != 0 && errno != EEXIST && errno != EBADF) {
        usable_ = false;
      }
    };
    for (const auto& [source, list] : descriptors.lists) {
      for (int fd : list) add(fd);
    }
    add(keyboardFd);
    add(signal);
    return usable_ ? fd_ : -1;
  }

 private:
  int fd_ = -1;
  bool usable_ = false;
  std::uint64_t generation_ = 0;
  const Keyboard* keyboard_ = nullptr;
  int keyboardFd_ = -1;
  int signalFd_ = -1;
};

enum class Pwait2 : int { Unknown, Works, Refused };

}  // namespace

// The machine's own DOS: the answers in force, the InDOS byte, the
// interrupt log and the stand-in a test installed, and the idle wait's
// descriptors, held-input queries, epoll set and system call.
class MachineDos {
 public:
  // The answers in force: each setting is a record of its own that is never
  // changed or freed while the DOS lives (tests set a few dozen), so an
  // interrupt reads them with no lock.
  std::atomic<const DosAnswers*> answersInForce{nullptr};
  std::mutex settingMutex;
  std::deque<DosAnswers> kept;  // a deque moves none it holds
  std::atomic<InterruptLog*> installedLog{nullptr};
  DosServices* installedServices = nullptr;
  volatile std::uint8_t inDosByte = 0;

  IdleDescriptors idleDescriptors;
  IdleEpoll idleEpoll;
  std::atomic<HeldInputQuery> heldInput[2] = {nullptr, nullptr};
  // The nanosecond wait where the kernel has it; a kernel before 5.11, or a
  // container's filter, refuses it (ENOSYS, EPERM), and the wait then takes
  // whole milliseconds from epoll_wait. Decided at the first wait.
  std::atomic<EpollPwait2Call> epollPwait2{&::epoll_pwait2};
  std::atomic<Pwait2> pwait2{Pwait2::Unknown};
};

namespace {

// The DOS the functions reach.
MachineDos& CurrentDos() { return InForce<MachineDos>::Current(); }

void SetAl(Registers& regs, std::uint8_t al) {
  regs.ax = static_cast<std::uint16_t>((regs.ax & 0xFF00) | al);
}

void Dos21(Registers& regs, const DosAnswers& answers) {
  const std::uint8_t ah = static_cast<std::uint8_t>(regs.ax >> 8);
  if (regs.ax == 0x2B01 && regs.cx == 0x4445 && regs.dx == 0x5351) {
    // The impossible date "DESQ": DOS refuses it with FFh, DESQview answers.
    if (answers.desqview) {
      regs.ax = 0x0000;
      regs.bx = 0x0200;
    } else {
      SetAl(regs, 0xFF);
    }
  } else if (ah == 0x2B) {
    SetAl(regs, 0xFF);  // no date is ever set on this machine
  } else if (ah == 0x30) {
    regs.ax = static_cast<std::uint16_t>((answers.dosMinor << 8) | answers.dosMajor);
    regs.bx = 0;
    regs.cx = 0;
  } else if (ah == 0x34) {
    regs.es = 0;
    regs.bx = 0;  // the byte itself is reached through InDosFlagAddress()
  }
}

}  // namespace

namespace {

const DosAnswers& Answers(const MachineDos& dos) {
  static const DosAnswers plain;
  const DosAnswers* set = dos.answersInForce.load(std::memory_order_acquire);
  return set != nullptr ? *set : plain;
}

}  // namespace

ScopedDos::ScopedDos()
    : dos_(std::make_unique<MachineDos>()), previous_(InForce<MachineDos>::Replace(dos_.get())) {}

ScopedDos::~ScopedDos() { (void)InForce<MachineDos>::Replace(previous_); }

void SetDosAnswers(const DosAnswers& answers) {
  MachineDos& dos = CurrentDos();
  std::lock_guard lock(dos.settingMutex);
  dos.kept.push_back(answers);
  dos.answersInForce.store(&dos.kept.back(), std::memory_order_release);
  dos.inDosByte = answers.inDos;
}

void ResetDosAnswers() { SetDosAnswers(DosAnswers{}); }

void SetDosServices(DosServices* services) { CurrentDos().installedServices = services; }

void DosInterrupt(std::uint8_t vector, Registers& regs) {
  MachineDos& dos = CurrentDos();
  if (dos.installedServices != nullptr) {
    dos.installedServices->Interrupt(vector, regs);
    return;
  }
  if (InterruptLog* log = dos.installedLog.load(std::memory_order_acquire)) log->Add({vector, regs});
  const DosAnswers& answers = Answers(dos);
  switch (vector) {
    case 0x21:
      Dos21(regs, answers);
      break;
    case 0x2F:
      if (regs.ax == 0x1600) {
        SetAl(regs, answers.windowsAl);
      } else if (regs.ax == 0x1680) {
        if (answers.idleBlocks) IdleWait();
        SetAl(regs, 0x00);  // the release was taken
      }
      break;
    case 0x15:
      if (regs.ax == 0x1000 && answers.idleBlocks) IdleWait();
      break;
    case 0x28:
      if (answers.idleBlocks) IdleWait();
      break;
    default:
      break;
  }
}

const volatile std::uint8_t* InDosFlagAddress() { return &CurrentDos().inDosByte; }

InterruptLog::InterruptLog() : dos_(&CurrentDos()) {
  dos_->installedLog.store(this, std::memory_order_release);
}
InterruptLog::~InterruptLog() {
  InterruptLog* self = this;
  dos_->installedLog.compare_exchange_strong(self, nullptr);
}

std::vector<IssuedInterrupt> InterruptLog::Issued() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

void InterruptLog::Clear() {
  std::lock_guard lock(mutex_);
  issued_.clear();
}

void InterruptLog::Add(const IssuedInterrupt& issued) {
  std::lock_guard lock(mutex_);
  issued_.push_back(issued);
}

void SetIdleDescriptors(IdleSource source, std::vector<int> descriptors) {
  IdleDescriptors& idle = CurrentDos().idleDescriptors;
  std::lock_guard lock(idle.mutex);
  std::vector<int>& list = idle.lists[source];
  // Set again even when equal: the same number may name a newly opened line.
  if (list.empty() && descriptors.empty()) return;
  list = std::move(descriptors);
  ++idle.generation;
}

namespace {

// Fills fds with every descriptor the wait watches.
void CollectDescriptors(IdleDescriptors& idle, const Keyboard& keyboard, std::vector<pollfd>& fds) {
  fds.clear();
  {
    std::lock_guard lock(idle.mutex);
    for (const auto& [source, list] : idle.lists) {
      for (int fd : list) {
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
      }
    }
  }
  if (const int fd = keyboard.WaitDescriptor(); fd >= 0) fds.push_back({fd, POLLIN, 0});
  if (const int fd = signalFd.load(); fd >= 0) fds.push_back({fd, POLLIN, 0});
}

// The ticks the next idle wait may sleep through, counted from the tick
// delivered last when the budget was set: a wait loop's word about its own
// thread's next wait, so the thread's, not the DOS's.
struct IdleTickBudgetState {
  std::uint32_t ticks = 0;
  std::uint64_t setAt = 0;
};
thread_local IdleTickBudgetState idleTickBudget;

// The ticks' deadlines are the kernel's, and so are the wait's timeouts.
std::int64_t NowNs() { return SystemMonotonic().count(); }

timespec TimeUntil(std::int64_t deadlineNs) {
  const std::int64_t left = std::max<std::int64_t>(0, deadlineNs - NowNs());
  return {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
}

// Input a source has taken in and the door has not: its descriptors no
// longer say so.
bool InputHeld(const MachineDos& dos) {
  for (const auto& query : dos.heldInput) {
    if (const HeldInputQuery held = query.load(); held != nullptr && held()) return true;
  }
  return false;
}

int EpollWaitUntil(MachineDos& dos, int epollFd, epoll_event* events, int maxEvents,
                   std::int64_t deadlineNs) {
  std::atomic<Pwait2>& pwait2 = dos.pwait2;
  if (pwait2.load(std::memory_order_relaxed) != Pwait2::Refused) {
    const timespec timeout = TimeUntil(deadlineNs);
    const int result = dos.epollPwait2.load()(epollFd, events, maxEvents, &timeout, nullptr);
    if (result >= 0 || pwait2.load(std::memory_order_relaxed) == Pwait2::Works ||
        (errno != ENOSYS && errno != EPERM)) {
      if (result >= 0) pwait2.store(Pwait2::Works, std::memory_order_relaxed);
      return result;
    }
    pwait2.store(Pwait2::Refused, std::memory_order_relaxed);
  }
  // Rounded up: a timeout never ends the wait before the deadline, so it
  // does not wake again and again just short of it.
  const std::int64_t left = std::max<std::int64_t>(0, deadlineNs - NowNs());
  const std::int64_t ms = std::min<std::int64_t>((left + 999999) / 1000000, 1 << 30);
  return epoll_wait(epollFd, events, maxEvents, static_cast<int>(ms));
}

// Waits for input up to the tick's deadline: one epoll set holds the line,
// the keyboard, the sysop's terminal and viewers and the signals' eventfd,
// and its timeout is the deadline. A timeout never ends early, so a wait
// that times out has reached the deadline.
void WaitUntilTick(MachineDos& dos, const Keyboard& keyboard, std::int64_t deadlineNs) {
  thread_local std::vector<pollfd> fds;
  const int epollFd = dos.idleEpoll.For(dos.idleDescriptors, keyboard);
  if (epollFd < 0) CollectDescriptors(dos.idleDescriptors, keyboard, fds);
  for (;;) {
    int result = 0;
    if (epollFd >= 0) {
      epoll_event events[4];
      result = EpollWaitUntil(dos, epollFd, events, 4, deadlineNs);
    } else {
      const timespec timeout = TimeUntil(deadlineNs);
      result = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    }
    if (result >= 0 || errno != EINTR) return;
    if (TerminateSignalled() || HangupSignalled()) return;
  }
}

}  // namespace

void SetEpollPwait2Call(EpollPwait2Call call) {
  MachineDos& dos = CurrentDos();
  dos.epollPwait2.store(call != nullptr ? call : &::epoll_pwait2);
  dos.pwait2.store(Pwait2::Unknown);
}

void SetIdleHeldInput(IdleSource source, HeldInputQuery query) {
  CurrentDos().heldInput[source == IdleSource::Keyboard ? 0 : 1].store(query);
}

bool InputWithin(Keyboard& keyboard, std::chrono::nanoseconds limit) {
  // The keyboard's descriptor is in the set the look waits on.
  if (keyboard.KeyHeld()) return true;
  // In the idle wait's own set, where the kernel has the nanosecond wait: a
  // device that another of our threads waits on too (the UART's receive
  // thread) then wakes this look alone, as it wakes the idle wait.
  MachineDos& dos = CurrentDos();
  if (dos.pwait2.load(std::memory_order_relaxed) != Pwait2::Refused) {
    if (const int epollFd = dos.idleEpoll.For(dos.idleDescriptors, keyboard); epollFd >= 0) {
      const std::int64_t deadlineNs = NowNs() + limit.count();
      epoll_event events[4];
      int ready = 0;
      while ((ready = EpollWaitUntil(dos, epollFd, events, 4, deadlineNs)) < 0 && errno == EINTR) {
        if (TerminateSignalled() || HangupSignalled()) return true;
      }
      return ready > 0;
    }
  }
  thread_local std::vector<pollfd> fds;
  CollectDescriptors(dos.idleDescriptors, keyboard, fds);
  const timespec timeout{static_cast<time_t>(limit.count() / 1000000000),
                         static_cast<long>(limit.count() % 1000000000)};
  int ready = 0;
  while ((ready = ppoll(fds.data(), fds.size(), &timeout, nullptr)) < 0 && errno == EINTR) {
    if (TerminateSignalled() || HangupSignalled()) return true;
  }
  return ready > 0;
}

void IdleWait() {
  const IdleTickBudgetState budget = std::exchange(idleTickBudget, IdleTickBudgetState{});
  if (TerminateSignalled() || HangupSignalled()) return;
  MachineDos& dos = CurrentDos();
  Keyboard& keyboard = LocalKeyboard();
  // Keys still on the keyboard's descriptor end the wait at once, so only
  // those it has taken in already are asked for.
  if (keyboard.KeyHeld() || InputHeld(dos)) return;

  std::int64_t deadlineNs = 0;
  std::int64_t periodNs = 0;
  if (TakeOverTicks(deadlineNs, &periodNs)) {
    // This thread runs the ticks itself when the wait ends, and the tick
    // thread sleeps meanwhile: one wake-up for the whole budget. Ticks that
    // came since the budget was set count against it.
    const std::uint64_t since = TicksDelivered() - budget.setAt;
    const std::uint64_t ticks = budget.ticks > since ? budget.ticks - since : 1;
    const std::int64_t untilNs = deadlineNs + static_cast<std::int64_t>(ticks - 1) * periodNs;
    WaitUntilTick(dos, keyboard, untilNs);
    (void)HandBackTicks(untilNs);
    return;
  }

  // No tick thread (tests that deliver ticks by hand), or another wait runs
  // the ticks: the tick descriptor ends the wait, but only for a tick that
  // comes from now on, and the bound of two tick periods ends one that gets
  // no tick.
  std::vector<pollfd> fds;
  CollectDescriptors(dos.idleDescriptors, keyboard, fds);
  ConsumeTick();
  fds.push_back({TickDescriptor(), POLLIN, 0});
  const int boundMs = static_cast<int>(std::ceil(2000.0 / TickRate()));
  while (poll(fds.data(), fds.size(), boundMs) < 0 && errno == EINTR) {
    if (TerminateSignalled() || HangupSignalled()) return;
  }
}

void SetIdleTickBudget(std::uint32_t ticks) {
  idleTickBudget = {std::min(ticks, kMaxIdleTickBudget), TicksDelivered()};
}

void InstallSignalHandlers() {
  if (signalFd.load() < 0) signalFd.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool TerminateSignalled() { return terminateFlag.load(); }
bool HangupSignalled() { return hangupFlag.load(); }

void ResetSignalFlags() {
  terminateFlag.store(false);
  hangupFlag.store(false);
  if (const int fd = signalFd.load(); fd >= 0) {
    std::uint64_t count = 0;
    (void)!read(fd, &count, sizeof count);
  }
}

}  // namespace reelhouse::platform
