#pragma once
// The PC timer interrupt (08h): a tick thread that calls whatever handler is
// installed on the vector, 18.2 times a second (REELHOUSE_TICK_HZ runs it at
// another rate). While the program blocks in the idle call, that call runs
// the ticks instead, on the same deadlines, so an idle program wakes at most
// once a tick, not twice (and less often when its wait allows it). Installing a handler returns the one that
// was there, so a hook can chain to it the way an interrupt handler chains to the BIOS.

#include <cstdint>

namespace reelhouse::platform {

using InterruptHandler = void (*)();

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

}  // namespace reelhouse::platform
