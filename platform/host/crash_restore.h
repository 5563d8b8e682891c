#pragma once
// A program that crashes must not leave the sysop's terminal in raw mode
// with its colours changed: on SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT
// the terminal is put back (async-signal-safe calls only) and the signal
// then takes its course as it would have: a fault returns to the faulting
// instruction under the handler that was there before (a sanitizer's report
// or the default core), a signal that was sent is raised again.

namespace reelhouse::platform {

// Installs the handlers once; later calls do nothing.
void InstallCrashRestore();

// What puts the sysop's terminal back: runs first at every crash, before
// the steps below. Must be async-signal-safe; the console sets it.
void SetCrashRestoreFirst(void (*step)() noexcept);

// Something else to undo at a crash (a socket file to unlink, say); runs
// after the terminal is back. Must be async-signal-safe. Up to four.
void AddCrashStep(void (*step)() noexcept);

}  // namespace reelhouse::platform
