#pragma once
// A blocking read that another thread, a timer or a signal handler can end
// without a race: the idle wait sleeps in the read of the caller's line
// itself, so a key is already in hand when it wakes (a poll that wakes and a
// read after it cost a system call more, cold, on the way to every echo).
//
// The wake is a signal sent to the reading thread. Its handler marks the
// thread woken; one that lands before the read has entered the kernel, or
// while it blocks there, moves the thread on to the read's end with -EINTR.
// One that comes after the read has returned changes nothing, so no byte
// read is ever lost. The handler restarts whatever else the signal
// interrupts, so a wake that comes late is harmless anywhere else.
//
// A handler of any other signal that may come during the read must hold the
// wake signal off (its sa_mask): a wake that comes while it runs then reaches
// the read after it, where it ends the read, and is not spent inside it.
//
// Only on x86-64, and not under the thread sanitizer (which holds signals
// back until its own next call, so a wake would stay unseen in the read);
// elsewhere WakeableReadAvailable() says no and the wait polls as before.

#include <sys/types.h>

#include <cstddef>

namespace reelhouse::platform {

// True where the read below works; installs the wake signal's handler.
[[nodiscard]] bool WakeableReadAvailable();
// The signal WakeThread sends, for a timer to send the same.
[[nodiscard]] int WakeSignal();

// Forgets earlier wakes: called before the reading thread looks at what
// would end its wait, so a wake that comes after the look ends the read.
void ForgetWakes();
// Reads up to size bytes from fd, blocking: their number, 0 at end of file,
// -errno on an error, -EINTR when a wake came since ForgetWakes.
long WakeableRead(int fd, void* buffer, std::size_t size);
// Wakes thread tid of this process out of (or before) its read.
void WakeThread(pid_t tid);

}  // namespace reelhouse::platform
