#include "platform/dos_services.h"

#include <poll.h>
#include <pthread.h>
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
#include <mutex>
#include <thread>
#include <utility>

#include "platform/console.h"
#include "platform/timer.h"
#include "platform/wakeable_read.h"

namespace reelhouse::platform {

namespace {

constexpr std::size_t kLogLimit = 4096;

struct ServiceState {
  std::mutex mutex;
  DosAnswers answers;
  std::deque<IssuedInterrupt> log;
  std::map<IdleSource, std::vector<int>> idleDescriptors;
  std::uint64_t idleGeneration = 0;  // moves on with every change of idleDescriptors
};

ServiceState& State() {
  static ServiceState state;
  return state;
}

volatile std::uint8_t inDosByte = 0;

std::atomic<bool> terminateFlag{false};
std::atomic<bool> hangupFlag{false};
std::atomic<int> signalFd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The thread asleep in the line's read (see WaitInLineRead), or 0.
std::atomic<pid_t> lineReadingThread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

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
  // Straight to a wait in the line's read, also when this runs on its thread
  // (the wake is held off until this handler has returned).
  if (const pid_t reading = lineReadingThread.load(); reading != 0) WakeThread(reading);
  errno = savedErrno;
}

// The idle wait's descriptors kept registered in an epoll instance, so that
// a wait (once a tick) does no work per descriptor; rebuilt when the set
// changes. Only the wait that runs the ticks uses it, so one at a time.
// Each is registered exclusive: a device that another of our threads waits
// on too (the UART's receive thread) then wakes only the first waiter
// queued, this one while it waits (see Uart::State::waitFd).
class IdleEpoll {
 public:
  ~IdleEpoll() {
    if (fd_ >= 0) close(fd_);
  }

  // The instance for this set, less the descriptor left out (-1: none), or
  // -1 when the wait must poll instead (a descriptor epoll refuses, such as a
  // plain file, which poll reports ready).
  int For(const Keyboard& keyboard, int leftOut = -1) {
    const int keyboardFd = keyboard.WaitDescriptor();
    const int signal = signalFd.load();
    std::lock_guard lock(State().mutex);
    if (fd_ >= 0 && generation_ == State().idleGeneration && keyboard_ == &keyboard &&
        keyboardFd_ == keyboardFd && signalFd_ == signal && leftOut_ == leftOut) {
      return usable_ ? fd_ : -1;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = epoll_create1(EPOLL_CLOEXEC);
    ++builds_;
    generation_ = State().idleGeneration;
    keyboard_ = &keyboard;
    keyboardFd_ = keyboardFd;
    signalFd_ = signal;
    leftOut_ = leftOut;
    usable_ = fd_ >= 0;
    const auto add = [this](int fd) {
      if (fd < 0 || fd == leftOut_ || !usable_) return;
      epoll_event event{};
      event.events = EPOLLIN | EPOLLEXCLUSIVE;
      event.data.fd = fd;
      // A descriptor listed twice is there already; one that is closed would
      // only make poll return at once, so it is left out.
      if (epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) != 0 && errno != EEXIST && errno != EBADF) {
        usable_ = false;
      }
    };
    for (const auto& [source, list] : State().idleDescriptors) {
      for (int fd : list) add(fd);
    }
    add(keyboardFd);
    add(signal);
    return usable_ ? fd_ : -1;
  }

  // How many instances For has made: a new one is a new file even when it
  // has the old one's number.
  [[nodiscard]] std::uint64_t Builds() const { return builds_; }

 private:
  int fd_ = -1;
  std::uint64_t builds_ = 0;
  int leftOut_ = -1;
  bool usable_ = false;
  std::uint64_t generation_ = 0;
  const Keyboard* keyboard_ = nullptr;
  int keyboardFd_ = -1;
  int signalFd_ = -1;
};

IdleEpoll& TheIdleEpoll() {
  static IdleEpoll instance;
  return instance;
}

// What else ends a wait that sleeps in the line's read: a thread of its own
// sleeps on it (an epoll instance holding the wait's set, less the line) and
// wakes the reading thread when any of it becomes readable. It has no
// deadline, so it costs nothing while the door idles.
class OtherInput {
 public:
  // Watches the wait's set for this keyboard, less lineFd; false when it
  // cannot.
  bool Watch(const Keyboard& keyboard, int lineFd) {
    if (!started_) Start();
    if (outer_ < 0) return false;
    const int inner = set_.For(keyboard, lineFd);
    if (inner < 0) return false;
    inner_ = inner;
    if (set_.Builds() != watched_) {
      // The instance it replaced was closed, which took that out of outer_.
      epoll_event event{};
      event.events = EPOLLIN;
      if (epoll_ctl(outer_, EPOLL_CTL_ADD, inner, &event) != 0) return false;
      watched_ = set_.Builds();
    }
    return true;
  }
  // A wait begins. What the last one took has had its answer, and what came
  // before and is no longer there (a key the door has read since) is
  // forgotten: the watcher looks again. What is still there ends this wait
  // at once.
  void Begin() {
    epoll_event event{};
    if (came_.load() && epoll_wait(inner_, &event, 1, 0) == 0) {
      came_.store(false);
      taken_ = true;
    }
    if (!taken_) return;
    taken_ = false;
    served_.fetch_add(1);
    served_.notify_all();
  }
  // The reading thread (0: none), set before it looks at Came().
  void Reading(pid_t tid) { lineReadingThread.store(tid); }
  [[nodiscard]] bool Came() const { return came_.load(); }
  // Takes what came, if anything.
  bool Take() {
    if (!came_.exchange(false)) return false;
    taken_ = true;
    return true;
  }

 private:
  void Start() {
    started_ = true;
    outer_ = epoll_create1(EPOLL_CLOEXEC);
    if (outer_ >= 0) std::thread([this] { Run(); }).detach();
  }

  void Run() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      epoll_event event{};
      if (epoll_wait(outer_, &event, 1, -1) <= 0) continue;
      const std::uint32_t seen = served_.load();
      came_.store(true);
      if (const pid_t tid = lineReadingThread.load(); tid != 0) WakeThread(tid);
      // What stays readable until the door takes it would wake this again at
      // once: it looks again when the next wait begins.
      served_.wait(seen);
    }
  }

  IdleEpoll set_;
  int outer_ = -1;
  int inner_ = -1;
  bool started_ = false;
  bool taken_ = false;  // the reading thread's own
  std::uint64_t watched_ = 0;
  std::atomic<bool> came_{false};
  std::atomic<std::uint32_t> served_{0};
};

OtherInput& TheOtherInput() {
  static auto* instance = new OtherInput;  // its thread runs to the end
  return *instance;
}

// The calling thread's timer for a wait's deadline: it wakes that thread.
class DeadlineTimer {
 public:
  DeadlineTimer() {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = WakeSignal();
    event._sigev_un._tid = static_cast<pid_t>(gettid());  // sigev_notify_thread_id
    usable_ = timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
  }
  ~DeadlineTimer() {
    if (usable_) timer_delete(timer_);
  }
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  [[nodiscard]] bool Usable() const { return usable_; }
  // Replaces the deadline set before; one that has passed fires at once.
  void Arm(std::int64_t deadlineNs) {
    const std::int64_t at = std::max<std::int64_t>(1, deadlineNs);
    itimerspec when{};
    when.it_value = {static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)};
    (void)timer_settime(timer_, TIMER_ABSTIME, &when, nullptr);
  }
  void Disarm() {
    const itimerspec never{};
    (void)timer_settime(timer_, 0, &never, nullptr);
  }

 private:
  timer_t timer_{};
  bool usable_ = false;
};

std::atomic<IdleLineReader*> lineReader{nullptr};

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

void SetDosAnswers(const DosAnswers& answers) {
  std::lock_guard lock(State().mutex);
  State().answers = answers;
  inDosByte = answers.inDos;
}

void ResetDosAnswers() { SetDosAnswers(DosAnswers{}); }

namespace {
DosServices* installedServices = nullptr;
}  // namespace

void SetDosServices(DosServices* services) { installedServices = services; }

void DosInterrupt(std::uint8_t vector, Registers& regs) {
  if (installedServices != nullptr) {
    installedServices->Interrupt(vector, regs);
    return;
  }
  DosAnswers answers;
  {
    std::lock_guard lock(State().mutex);
    auto& log = State().log;
    if (log.size() == kLogLimit) log.pop_front();
    log.push_back({vector, regs});
    answers = State().answers;
  }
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

const volatile std::uint8_t* InDosFlagAddress() { return &inDosByte; }

std::vector<IssuedInterrupt> IssuedInterrupts() {
  std::lock_guard lock(State().mutex);
  return {State().log.begin(), State().log.end()};
}

void ClearIssuedInterrupts() {
  std::lock_guard lock(State().mutex);
  State().log.clear();
}

void SetIdleLineReader(IdleLineReader* reader) { lineReader.store(reader); }

void SetIdleDescriptors(IdleSource source, std::vector<int> descriptors) {
  std::lock_guard lock(State().mutex);
  std::vector<int>& list = State().idleDescriptors[source];
  // Set again even when equal: the same number may name a newly opened line.
  if (list.empty() && descriptors.empty()) return;
  list = std::move(descriptors);
  ++State().idleGeneration;
}

namespace {

// Fills fds with every descriptor the wait watches.
void CollectDescriptors(const Keyboard& keyboard, std::vector<pollfd>& fds) {
  fds.clear();
  {
    std::lock_guard lock(State().mutex);
    for (const auto& [source, list] : State().idleDescriptors) {
      for (int fd : list) {
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
      }
    }
  }
  if (const int fd = keyboard.WaitDescriptor(); fd >= 0) fds.push_back({fd, POLLIN, 0});
  if (const int fd = signalFd.load(); fd >= 0) fds.push_back({fd, POLLIN, 0});
}

timespec TimeUntil(std::int64_t deadlineNs) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::int64_t left = std::max<std::int64_t>(
      0, deadlineNs - (static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec));
  return {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
}

// The ticks the next idle wait may sleep through, counted from the tick
// delivered last when the budget was set.
struct IdleTickBudgetState {
  std::uint32_t ticks = 0;
  std::uint64_t setAt = 0;
};
thread_local IdleTickBudgetState idleTickBudget;

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The wait in the line's own read (see IdleLineReader) up to the deadline;
// false when that cannot be had, and the caller polls instead.
bool WaitInLineRead(const Keyboard& keyboard, std::int64_t deadlineNs) {
  IdleLineReader* reader = lineReader.load();
  if (reader == nullptr || !WakeableReadAvailable()) return false;
  const int lineFd = reader->BlockingDescriptor();
  if (lineFd < 0) return false;
  {
    // Only a line the door watches: not one it has let go of for a child.
    std::lock_guard lock(State().mutex);
    const auto line = State().idleDescriptors.find(IdleSource::Line);
    if (line == State().idleDescriptors.end() ||
        std::find(line->second.begin(), line->second.end(), lineFd) == line->second.end()) {
      return false;
    }
  }
  thread_local DeadlineTimer timer;
  OtherInput& other = TheOtherInput();
  if (!timer.Usable() || !other.Watch(keyboard, lineFd)) return false;
  thread_local char buffer[4096];
  const auto self = static_cast<pid_t>(gettid());
  other.Begin();
  for (;;) {
    // Everything that can end the wait is looked at after the wakes are
    // forgotten, so what comes after the look wakes the read.
    ForgetWakes();
    timer.Arm(deadlineNs);
    other.Reading(self);
    const long n = other.Came() ? -EINTR : WakeableRead(lineFd, buffer, sizeof buffer);
    other.Reading(0);
    const bool otherCame = other.Take();
    if (n != -EINTR && n != -EAGAIN) {
      reader->Received(buffer, n);
      return true;
    }
    if (NowNs() >= deadlineNs) return true;
    if (otherCame || TerminateSignalled() || HangupSignalled() || n == -EAGAIN) {
      // Not on a key's way to its echo: the deadline is called off, so it
      // cannot interrupt what the door does next (such as the wait for the
      // rest of a sysop's escape sequence).
      timer.Disarm();
      return n != -EAGAIN;  // a descriptor that does not block after all: poll
    }
    // A wake meant for an earlier wait: sleep on.
  }
}

// The poll for any input up to the deadline.
void WaitForAnyInput(const Keyboard& keyboard, std::int64_t deadlineNs) {
  thread_local std::vector<pollfd> fds;
  const int epollFd = TheIdleEpoll().For(keyboard);
  if (epollFd < 0) CollectDescriptors(keyboard, fds);
  for (;;) {
    const timespec timeout = TimeUntil(deadlineNs);
    int result = 0;
    if (epollFd >= 0) {
      epoll_event events[4];
      result = epoll_pwait2(epollFd, events, 4, &timeout, nullptr);
    } else {
      result = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    }
    if (result >= 0 || errno != EINTR) return;
    if (TerminateSignalled() || HangupSignalled()) return;
  }
}

// Sleeping in the line's read pays for the signal that ends it at the
// deadline (tens of microseconds of processor time, where a poll's timeout
// costs nothing extra), so it is taken only while input keeps coming: after a
// wait that input ended, as while the caller types. A door left idle wakes
// once a second from a poll.
thread_local bool inputEndedLastWait = false;

// Waits for input up to the tick's deadline. A timeout never ends early, so a
// wait that times out has reached the deadline.
void WaitUntilTick(const Keyboard& keyboard, std::int64_t deadlineNs) {
  const bool inLineRead = inputEndedLastWait && WaitInLineRead(keyboard, deadlineNs);
  if (!inLineRead) WaitForAnyInput(keyboard, deadlineNs);
  inputEndedLastWait = NowNs() < deadlineNs;
}

// Ticks an idle wait kept after input (see ScopedTickHoldAfterInput).
struct HeldTicks {
  bool allowed = false;
  bool held = false;
  std::int64_t sleptUntilNs = 0;
};
thread_local HeldTicks heldTicks;

}  // namespace

ScopedTickHoldAfterInput::ScopedTickHoldAfterInput() { heldTicks.allowed = true; }
ScopedTickHoldAfterInput::~ScopedTickHoldAfterInput() { heldTicks.allowed = false; }

void HandBackHeldTicks() {
  if (!heldTicks.held) return;
  heldTicks.held = false;
  (void)HandBackTicks(heldTicks.sleptUntilNs);
}

bool InputWithin(Keyboard& keyboard, std::chrono::nanoseconds limit) {
  if (keyboard.KeyAvailable()) return true;
  thread_local std::vector<pollfd> fds;
  CollectDescriptors(keyboard, fds);
  const timespec timeout{static_cast<time_t>(limit.count() / 1000000000),
                         static_cast<long>(limit.count() % 1000000000)};
  int ready = 0;
  while ((ready = ppoll(fds.data(), fds.size(), &timeout, nullptr)) < 0 && errno == EINTR) {
    if (TerminateSignalled() || HangupSignalled()) return true;
  }
  return ready > 0;
}

void IdleWait() {
  HandBackHeldTicks();
  const IdleTickBudgetState budget = std::exchange(idleTickBudget, IdleTickBudgetState{});
  if (TerminateSignalled() || HangupSignalled()) return;
  Keyboard& keyboard = LocalConsole().keyboard();
  if (keyboard.KeyAvailable()) return;

  std::int64_t deadlineNs = 0;
  std::int64_t periodNs = 0;
  if (TakeOverTicks(deadlineNs, &periodNs)) {
    // This thread runs the ticks itself when the wait ends, and the tick
    // thread sleeps meanwhile: one wake-up for the whole budget. Ticks that
    // came since the budget was set count against it.
    const std::uint64_t since = TicksDelivered() - budget.setAt;
    const std::uint64_t ticks = budget.ticks > since ? budget.ticks - since : 1;
    const std::int64_t untilNs = deadlineNs + static_cast<std::int64_t>(ticks - 1) * periodNs;
    WaitUntilTick(keyboard, untilNs);
    if (heldTicks.allowed && NowNs() < untilNs) {
      // Input ended the wait: the answer goes first, and the ticks that came
      // meanwhile (fewer than the budget, so no limit was reached) run right
      // after it, in order.
      heldTicks.held = true;
      heldTicks.sleptUntilNs = untilNs;
      return;
    }
    (void)HandBackTicks(untilNs);
    return;
  }

  // No tick thread (tests that deliver ticks by hand), or another wait runs
  // the ticks: the tick descriptor ends the wait, but only for a tick that
  // comes from now on, and the bound of two tick periods ends one that gets
  // no tick.
  std::vector<pollfd> fds;
  CollectDescriptors(keyboard, fds);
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
  sigaddset(&action.sa_mask, WakeSignal());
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
