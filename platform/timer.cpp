#include "platform/timer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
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
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) return;
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  [[nodiscard]] bool Running() {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
  }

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
  void Run() {
    using Clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / TickRate()));
    auto next = Clock::now() + period;
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (wake_.wait_until(lock, next, [this] { return stop_; })) break;
      lock.unlock();
      Deliver();
      lock.lock();
      next += period;
      // After a long stall the PC would have lost those ticks too: start afresh.
      const auto now = Clock::now();
      if (next + period < now) next = now + period;
    }
  }

  int tickFd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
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

void ConsumeTick() {
  std::uint64_t count = 0;
  (void)!read(Ticker().Descriptor(), &count, sizeof count);
}

}  // namespace reelhouse::platform
