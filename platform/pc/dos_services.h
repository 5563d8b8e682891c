#pragma once
// The DOS and multitasker services the door asks about at start-up and uses
// while it waits: the DESQview, Windows and DOS-version queries, the InDOS
// byte, the critical-section calls and the idle calls. On Linux the answers
// are those of plain DOS 6.22 with no multitasker; tests put others in.
//
// The idle calls (interrupt 28h, 2Fh AX=1680h, 15h AX=1000h) block until the
// caller's line or the local keyboard has input, the next timer tick comes
// (or the last of the ticks the waiting loop allowed), or a signal arrives,
// so no wait of the door spins. The wait is one epoll set with the tick's
// deadline as its timeout.

#include <signal.h>
#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace reelhouse::platform {

// The functions below act on the DOS in force: the program's own, made on
// first use, or a ScopedDos's.
class MachineDos;

// Puts a fresh DOS in force for its lifetime -- the plain answers, no log,
// no stand-in, no idle descriptors or held input, the kernel's epoll_pwait2
// -- and the one before back at its end (tests).
class ScopedDos {
 public:
  ScopedDos();
  ~ScopedDos();
  ScopedDos(const ScopedDos&) = delete;
  ScopedDos& operator=(const ScopedDos&) = delete;

 private:
  std::unique_ptr<MachineDos> dos_;
  MachineDos* previous_;
};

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
void ResetDosAnswers();

// Issues an interrupt: regs go in and come back with the answer.
void DosInterrupt(std::uint8_t vector, Registers& regs);

// The machine's DOS behind a small interface, so that a test can stand in a
// machine of its own (one whose idle call is a timer tick, say). While one is
// in place every interrupt goes to it, and the answers, the log and the idle
// wait above are not used.
class DosServices {
 public:
  virtual ~DosServices() = default;
  virtual void Interrupt(std::uint8_t vector, Registers& regs) = 0;
};
void SetDosServices(DosServices* services);  // nullptr puts the machine's own back

// Interrupt 21h AH=34h: the address of the InDOS byte.
[[nodiscard]] const volatile std::uint8_t* InDosFlagAddress();

// The interrupts issued while it is installed, oldest first: a test's
// record of what the program asked. Only one at a time; without one nothing
// is recorded, and an interrupt costs no lock.
class InterruptLog {
 public:
  InterruptLog();
  ~InterruptLog();
  InterruptLog(const InterruptLog&) = delete;
  InterruptLog& operator=(const InterruptLog&) = delete;

  [[nodiscard]] std::vector<IssuedInterrupt> Issued() const;
  void Clear();
  void Add(const IssuedInterrupt& issued);

 private:
  MachineDos* dos_;  // the DOS it was installed on
  mutable std::mutex mutex_;
  std::vector<IssuedInterrupt> issued_;
};

// Descriptors whose readability means input for the door, per source. The
// idle call also polls the local keyboard's WaitDescriptor() on its own. The
// wait keeps the list registered with the kernel between calls, so a source
// sets its list again (or clears it) when it closes or replaces a descriptor.
enum class IdleSource { Keyboard, Line };
void SetIdleDescriptors(IdleSource source, std::vector<int> descriptors);

// Input a source has already taken off its descriptors and not yet handed
// to the door (a line driver's receive buffer, say): the descriptors no
// longer say so, so the wait asks before it sleeps and returns at once while
// the query says there is some. Asked on the waiting thread; nullptr: none.
using HeldInputQuery = bool (*)();
void SetIdleHeldInput(IdleSource source, HeldInputQuery query);

// The system call the wait sleeps in where the kernel has it. A kernel
// before 5.11, or a container's filter, refuses it (ENOSYS, EPERM): the
// first wait finds that out, and the waits from then on use epoll_wait with
// the timeout in milliseconds, rounded up. Tests put in a call that refuses;
// nullptr puts the kernel's back, and each setting is decided afresh.
using EpollPwait2Call = int (*)(int epollFd, epoll_event* events, int maxEvents, const timespec* timeout,
                                const sigset_t* mask);
void SetEpollPwait2Call(EpollPwait2Call call);

// The idle wait itself: returns when a registered descriptor or the keyboard
// has input, after the next tick, or when a signal below has been raised.
// While the tick thread runs, the wait runs that tick itself on its deadline
// (the thread sleeps meanwhile), so a tick issued by hand with FireTick does
// not end it then; without the thread, FireTick's ticks end it, and a wait
// that gets none returns after two tick periods.
void IdleWait();

class Keyboard;
// A short look for input before something that can wait for it: up to limit
// for what the idle wait watches (the registered descriptors, the keyboard's,
// the signals'), with no tick run, in the idle wait's own set (a device
// another thread waits on too wakes this look alone). True when input came,
// or a key was already waiting. What a line holds already (SetIdleHeldInput) does not
// end it: it is that short, and a frame it comes before must still be drawn.
bool InputWithin(Keyboard& keyboard, std::chrono::nanoseconds limit);

// A wait loop that has nothing to look at for a while says so before it
// gives its time slice away: the next idle wait on this thread may then sleep
// through up to that many ticks (at most kMaxIdleTickBudget, about a second,
// so what wakes no descriptor, like modem lines, is still seen in time). It
// wakes once, at input, a signal or the last of those deadlines, and runs
// every tick that has come by then through the 08h handler before it
// returns, so the tick counters are exact when the loop looks again. Ticks
// counted from when the budget is set; it is used up by that wait; 0 or 1 is
// the plain wait for the next tick. Without the tick thread it changes
// nothing.
inline constexpr std::uint32_t kMaxIdleTickBudget = 18;
void SetIdleTickBudget(std::uint32_t ticks);

// Sets a budget for the idle call made within its scope and clears it at the
// end, so an idle call that did not come (a rate-limited release) does not
// leave it to an unrelated wait.
class ScopedIdleTickBudget {
 public:
  explicit ScopedIdleTickBudget(std::uint32_t ticks) { SetIdleTickBudget(ticks); }
  ~ScopedIdleTickBudget() { SetIdleTickBudget(0); }
  ScopedIdleTickBudget(const ScopedIdleTickBudget&) = delete;
  ScopedIdleTickBudget& operator=(const ScopedIdleTickBudget&) = delete;
};

// SIGTERM and SIGINT ask the door to end; SIGHUP is the caller hanging up.
// The handlers only raise flags (and wake the idle wait); the main flow acts.
void InstallSignalHandlers();
[[nodiscard]] bool TerminateSignalled();
[[nodiscard]] bool HangupSignalled();
// Clears both flags, for tests.
void ResetSignalFlags();

}  // namespace reelhouse::platform
