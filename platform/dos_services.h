#pragma once
// The DOS and multitasker services the door asks about at start-up and uses
// while it waits: the DESQview, Windows and DOS-version queries, the InDOS
// byte, the critical-section calls and the idle calls. On Linux the answers
// are those of plain DOS 6.22 with no multitasker; tests put others in.
//
// The idle calls (interrupt 28h, 2Fh AX=1680h, 15h AX=1000h) block until the
// caller's line or the local keyboard has input, the next timer tick comes,
// or a signal arrives, so no wait of the door spins.

#include <cstdint>
#include <vector>

namespace reelhouse::platform {

struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
  friend bool operator==(const Registers&, const Registers&) = default;
};

struct IssuedInterrupt {
  std::uint8_t vector = 0;
  Registers in;  // the registers as the caller passed them
  friend bool operator==(const IssuedInterrupt&, const IssuedInterrupt&) = default;
};

// What the machine answers.
struct DosAnswers {
  bool desqview = false;          // 21h AX=2B01h CX=4445h DX=5351h: AL=FFh when absent
  std::uint8_t windowsAl = 0x00;  // 2Fh AX=1600h: AL as returned
  std::uint8_t dosMajor = 6;      // 21h AX=3001h: AL
  std::uint8_t dosMinor = 22;     //               AH
  std::uint8_t inDos = 0;         // the InDOS byte
  bool idleBlocks = true;         // false: the idle calls return at once (tests that count them)
};

void SetDosAnswers(const DosAnswers& answers);
[[nodiscard]] DosAnswers CurrentDosAnswers();
void ResetDosAnswers();

// Issues an interrupt: regs go in and come back with the answer.
void DosInterrupt(std::uint8_t vector, Registers& regs);

// Interrupt 21h AH=34h: the address of the InDOS byte.
[[nodiscard]] const volatile std::uint8_t* InDosFlagAddress();

// The interrupts issued so far, oldest first (the most recent 4096 are kept).
[[nodiscard]] std::vector<IssuedInterrupt> IssuedInterrupts();
void ClearIssuedInterrupts();

// Descriptors whose readability means input for the door, per source. The
// idle call also polls the local keyboard's WaitDescriptor() on its own. The
// wait keeps the list registered with the kernel between calls, so a source
// sets its list again (or clears it) when it closes or replaces a descriptor.
enum class IdleSource { Keyboard, Line };
void SetIdleDescriptors(IdleSource source, std::vector<int> descriptors);

// The idle wait itself: returns when a registered descriptor or the keyboard
// has input, after the next tick, or when a signal below has been raised.
// While the tick thread runs, the wait runs that tick itself on its deadline
// (the thread sleeps meanwhile), so a tick issued by hand with FireTick does
// not end it then; without the thread, FireTick's ticks end it, and a wait
// that gets none returns after two tick periods.
void IdleWait();

// SIGTERM and SIGINT ask the door to end; SIGHUP is the caller hanging up.
// The handlers only raise flags (and wake the idle wait); the main flow acts.
void InstallSignalHandlers();
[[nodiscard]] bool TerminateSignalled();
[[nodiscard]] bool HangupSignalled();
// Clears both flags, for tests.
void ResetSignalFlags();

}  // namespace reelhouse::platform
