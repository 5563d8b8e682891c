/*
 * Runs the PC timer tick on a background thread. The thread sleeps to absolute monotonic
 * deadlines, and each tick calls the handler in `vector08`, counts the delivery and signals an
 * eventfd that idle waiters can poll. `FireTick` takes the same path on the caller's own thread,
 * so a handler may run on either. The counters and the vector are atomics; the mutex only orders
 * starting and stopping.
 */
#include "platform/timer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

namespace reelhouse::platform {

namespace {

// The PC's timer: 1193182 Hz divided by 65536.
constexpr double kPcTickRate = 1193182.0 / 65536.0;

std::atomic<std::uint32_t> biosTicks{0};
std::atomic<InterruptHandler> vector08{&BiosTimerHandler};
std::atomic<std::uint64_t> delivered{0};

class TickThread {
 public:
  TickThread() : tickFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~TickThread() {
    Stop();
    if (tickFd_ >= 0) close(tickFd_);
  }

  void Start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    // Cleared before the thread exists, or a restart after `Stop` would end at once.
    stop_.store(false);
    thread_ = std::thread([this] { Run(); });
  }

  // The thread notices within one tick period.
  void Stop() {
    // Held through the join, so a concurrent `Start` cannot launch a second thread before the old
    // one has gone.
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    stop_.store(true);
    thread_.join();
  }

  [[nodiscard]] bool Running() {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
  }

  // The handler runs before the eventfd is written, so a woken waiter finds its work done. A null
  // handler still counts as a tick.
  void Deliver() {
    InterruptHandler handler = vector08.load();
    if (handler != nullptr) handler();
    delivered.fetch_add(1);
    if (tickFd_ >= 0) {
      const std::uint64_t one = 1;
      // A full counter only means waiters have not looked yet; nothing is lost.
      (void)!write(tickFd_, &one, sizeof one);
    }
  }

  [[nodiscard]] int Descriptor() const { return tickFd_; }

 private:
  // Absolute deadlines keep the rate exact; one sleep per tick is the only
  // wake-up the timer costs.
  void Run() {
    const auto periodNs = static_cast<std::int64_t>(1e9 / TickRate());
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const auto advance = [periodNs](timespec& t, std::int64_t ns) {
      // Carries into seconds: 999,500,000 + 1,000,000 ns becomes one second more and 500,000 ns.
      const std::int64_t total = t.tv_nsec + ns;
      t.tv_sec += static_cast<time_t>(total / 1000000000);
      t.tv_nsec = static_cast<long>(total % 1000000000);
    };
    advance(next, periodNs);
    while (!stop_.load()) {
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
      }
      if (stop_.load()) break;
      Deliver();
      advance(next, periodNs);
      // After a long stall the PC would have lost those ticks too: start afresh.
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      // Compares whole seconds, so a lag under one second is always made up with back-to-back
      // ticks, and one of two or more is dropped.
      if (now.tv_sec > next.tv_sec + 1) {
        next = now;
        advance(next, periodNs);
      }
    }
  }

  int tickFd_;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TickThread& Ticker() {
  static TickThread ticker;
  return ticker;
}

}  // namespace

InterruptHandler TimerVector() { return vector08.load(); }

InterruptHandler SetTimerVector(InterruptHandler handler) { return vector08.exchange(handler); }

void BiosTimerHandler() { biosTicks.fetch_add(1); }

std::uint32_t BiosTickCount() { return biosTicks.load(); }

double TickRate() {
  if (const char* text = std::getenv("REELHOUSE_TICK_HZ")) {
    char* end = nullptr;
    const double rate = std::strtod(text, &end);
    // Trailing text is ignored: "100x" gives 100, while "20000" is capped at 10000.
    if (end != text && std::isfinite(rate) && rate > 0.0) return std::min(rate, 10000.0);
  }
  return kPcTickRate;
}

void StartTimer() { Ticker().Start(); }
void StopTimer() { Ticker().Stop(); }
bool TimerRunning() { return Ticker().Running(); }

void FireTick() { Ticker().Deliver(); }

std::uint64_t TicksDelivered() { return delivered.load(); }

int TickDescriptor() { return Ticker().Descriptor(); }

// One read zeroes the eventfd's count, however many ticks it holds, and returns at once when there
// are none.
void ConsumeTick() {
  std::uint64_t count = 0;
  (void)!read(Ticker().Descriptor(), &count, sizeof count);
}

}  // namespace reelhouse::platform
