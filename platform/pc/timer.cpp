#include "platform/pc/timer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/host/clock.h"

namespace reelhouse::platform {

namespace {

// The PC's timer: 1193182 Hz divided by 65536.
constexpr double kPcTickRate = 1193182.0 / 65536.0;
constexpr std::int64_t kNsPerSecond = 1000000000;

// The ticks' deadlines are the kernel's (a timerfd's, clock_nanosleep's).
std::int64_t KernelNs() { return SystemMonotonic().count(); }

timespec ToTimespec(std::int64_t ns) {
  return {static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}

}  // namespace

Timer::Timer()
    : tickFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      timerFd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

Timer::~Timer() {
  Stop();
  if (tickFd_ >= 0) close(tickFd_);
  if (timerFd_ >= 0) close(timerFd_);
}

void Timer::Start() {
  std::lock_guard control(controlMutex_);
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    periodNs_ = std::max<std::int64_t>(1, static_cast<std::int64_t>(1e9 / TickRate()));
    next_ = KernelNs() + periodNs_;
    stop_ = false;
    running_ = true;
    // A wait that holds the ticks across a restart gives them back itself.
    if (!idleOwns_) Arm(next_);
  }
  thread_ = std::thread([this] { Run(); });
}

void Timer::Stop() {
  std::lock_guard control(controlMutex_);
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    running_ = false;
    Arm(1);  // a deadline long past: the thread wakes at once
  }
  thread_.join();
}

bool Timer::Running() {
  std::lock_guard control(controlMutex_);
  return thread_.joinable();
}

void Timer::Deliver() {
  InterruptHandler handler = vector08_.load();
  if (handler != nullptr) handler();
  delivered_.fetch_add(1);
  // Written only when not readable already: while nobody consumes (the idle
  // call that runs the ticks itself does not), ticks cost no system call.
  if (tickFd_ >= 0 && !signalled_.exchange(true)) {
    const std::uint64_t one = 1;
    (void)!write(tickFd_, &one, sizeof one);
  }
}

// Read before the mark is cleared, so a mark never stands for a descriptor
// that is not readable (which would keep later ticks from signalling).
void Timer::Consume() {
  if (tickFd_ < 0 || !signalled_.load()) return;
  std::uint64_t count = 0;
  (void)!read(tickFd_, &count, sizeof count);
  signalled_.store(false);
}

bool Timer::TakeOver(std::int64_t& deadlineNs, std::int64_t* periodNs) {
  std::lock_guard lock(mutex_);
  if (!running_ || idleOwns_ || timerFd_ < 0) return false;
  idleOwns_ = true;
  Arm(0);
  deadlineNs = next_;
  if (periodNs != nullptr) *periodNs = periodNs_;
  return true;
}

std::uint32_t Timer::HandBack(std::int64_t sleptUntilNs) {
  std::uint32_t ran = 0;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!running_ || KernelNs() < next_) break;
      Advance(sleptUntilNs);
    }
    // Each tick runs before the next is taken, and all before the thread
    // may run one, so deliveries keep their order.
    Deliver();
    ++ran;
  }
  std::lock_guard lock(mutex_);
  idleOwns_ = false;
  if (running_) Arm(next_);
  return ran;
}

// Absolute deadlines keep the rate exact. Under the lock: whoever moves the
// deadline on runs that tick, so two runners never both run one.
// Deadlines up to heldUntilNs were slept through on purpose and are caught
// up however far behind they are.
void Timer::Advance(std::int64_t heldUntilNs) {
  next_ += periodNs_;
  if (next_ <= heldUntilNs) return;
  // After a long stall the PC would have lost those ticks too: start afresh.
  const std::int64_t now = KernelNs();
  if (now > next_ + kNsPerSecond) next_ = now + periodNs_;
}

// Arms the thread's timer for an absolute deadline; 0 disarms it.
void Timer::Arm(std::int64_t deadlineNs) {
  if (timerFd_ < 0) return;
  itimerspec when{};
  when.it_value = ToTimespec(deadlineNs);
  (void)timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &when, nullptr);
}

void Timer::SleepUntilArmedDeadline() {
  if (timerFd_ < 0) {
    // No timerfd: sleep to the deadline (the idle call never takes over then).
    std::int64_t deadline = 0;
    {
      std::lock_guard lock(mutex_);
      deadline = stop_ ? 0 : next_;
    }
    const timespec until = ToTimespec(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    return;
  }
  pollfd timer{timerFd_, POLLIN, 0};
  while (poll(&timer, 1, -1) < 0 && errno == EINTR) {
  }
  std::uint64_t expirations = 0;
  (void)!read(timerFd_, &expirations, sizeof expirations);
}

void Timer::Run() {
  for (;;) {
    SleepUntilArmedDeadline();
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      // The idle call has the ticks (it disarmed the timer after this
      // wake-up was already on its way), or the deadline is not yet here.
      if (idleOwns_) continue;
      if (KernelNs() < next_) {
        Arm(next_);
        continue;
      }
      Advance();
      Arm(next_);
    }
    Deliver();
  }
}

double TickRate() {
  if (const char* text = std::getenv("REELHOUSE_TICK_HZ")) {
    char* end = nullptr;
    const double rate = std::strtod(text, &end);
    if (end != text && std::isfinite(rate) && rate > 0.0) return std::min(rate, 10000.0);
  }
  return kPcTickRate;
}

}  // namespace reelhouse::platform
