#pragma once
// The PC timer interrupt (08h): a tick thread that calls whatever handler is
// installed on the vector, 18.2 times a second (REELHOUSE_TICK_HZ runs it at
// another rate). While the program blocks in the idle call, that call runs
// the ticks instead, on the same deadlines, so an idle program wakes at most
// once a tick, not twice (and less often when its wait allows it). Installing a handler returns the one that
// was there, so a hook can chain to it the way an interrupt handler chains to the BIOS.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace reelhouse::platform {

using InterruptHandler = void (*)();

// The functions below act on the timer of the machine in force
// (platform/pc/machine.h).

// The handler on vector 08h; the BIOS's own one is there until a program
// installs another.
[[nodiscard]] InterruptHandler TimerVector();
// Puts a handler on vector 08h and returns the previous one.
InterruptHandler SetTimerVector(InterruptHandler handler);
// The BIOS handler: it only counts ticks, as the BIOS's tick count does.
void BiosTimerHandler();
[[nodiscard]] std::uint32_t BiosTickCount();

// Ticks a second: REELHOUSE_TICK_HZ when set to a positive number, else 18.2.
[[nodiscard]] double TickRate();

// Starts the tick thread if it is not running: the machine's timer, which a
// program's main starts before anything hooks it. Until then (unit tests)
// ticks come only from FireTick.
void StartTimer();
// Stops the tick thread and waits for it.
void StopTimer();
[[nodiscard]] bool TimerRunning();

// One timer interrupt issued by hand: the vector's handler runs on the calling
// thread, then waiters are told. Tests drive ticks this way with the thread off.
void FireTick();

// How many ticks have been delivered so far (by the thread or by hand).
[[nodiscard]] std::uint64_t TicksDelivered();
// A descriptor that becomes readable after a tick; ConsumeTick() clears it.
// The idle call polls it to wait for "the next tick".
[[nodiscard]] int TickDescriptor();
void ConsumeTick();

// While the idle call blocks, it carries the ticks itself so the tick thread
// need not wake as well: TakeOverTicks() parks the thread's timer and gives
// the next tick's deadline (CLOCK_MONOTONIC nanoseconds) and the tick period;
// HandBackTicks() runs, on the calling thread and in order, every tick whose
// deadline has come, and gives the ticks back to the thread on the same
// deadlines, so none is lost or doubled; it returns how many it ran. A wait
// that slept through several ticks on purpose names the last deadline it
// slept to: those ticks are caught up, not taken for a stall (after a stall
// of over a second the ticks start afresh, as the thread's do).
// TakeOverTicks() is false when no tick thread runs or another wait already
// has the ticks; HandBackTicks() then must not be called.
[[nodiscard]] bool TakeOverTicks(std::int64_t& deadlineNs, std::int64_t* periodNs = nullptr);
std::uint32_t HandBackTicks(std::int64_t sleptUntilNs = 0);

// The machine's timer chip and what hangs on it: vector 08h, the BIOS tick
// count, the ticks delivered, and the tick thread. The ticks follow one
// series of absolute deadlines, whichever thread runs them: the tick thread,
// or the idle call while the main thread blocks in it. The thread sleeps on
// a timerfd armed for the next deadline; the idle call disarms it when it
// takes the ticks and re-arms it when it gives them back, so a hand-over
// costs two system calls and no wake-up of the other thread.
class Timer {
 public:
  Timer();
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  [[nodiscard]] InterruptHandler Vector() const { return vector08_.load(); }
  InterruptHandler SetVector(InterruptHandler handler) { return vector08_.exchange(handler); }
  void CountBiosTick() { biosTicks_.fetch_add(1); }
  [[nodiscard]] std::uint32_t BiosTicks() const { return biosTicks_.load(); }
  [[nodiscard]] std::uint64_t Delivered() const { return delivered_.load(); }

  void Start();
  void Stop();
  [[nodiscard]] bool Running();
  void Deliver();
  void Consume();
  [[nodiscard]] int Descriptor() const { return tickFd_; }
  bool TakeOver(std::int64_t& deadlineNs, std::int64_t* periodNs);
  std::uint32_t HandBack(std::int64_t sleptUntilNs);

 private:
  void Advance(std::int64_t heldUntilNs = 0);
  void Arm(std::int64_t deadlineNs);
  void SleepUntilArmedDeadline();
  void Run();

  std::atomic<std::uint32_t> biosTicks_{0};
  std::atomic<InterruptHandler> vector08_{&BiosTimerHandler};
  std::atomic<std::uint64_t> delivered_{0};
  int tickFd_;
  std::atomic<bool> signalled_{false};  // a tick is written to tickFd_ and not consumed
  int timerFd_;
  std::mutex controlMutex_;  // start and stop
  std::mutex mutex_;         // the deadline and who runs the ticks
  std::int64_t periodNs_ = 0;
  std::int64_t next_ = 0;
  bool stop_ = false;
  bool running_ = false;
  bool idleOwns_ = false;
  std::thread thread_;
};

}  // namespace reelhouse::platform
