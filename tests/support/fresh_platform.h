#pragma once
// A fresh platform for one test, in one object: a machine just switched on
// (the BIOS's timer handler and masks, an empty vector table and bus, no
// tick thread, no UARTs), a DOS with the plain answers and nothing to watch
// while idle, no FOSSIL driver, the signal flags down, a local console just
// made (blank screen and driver, no terminal chosen, no keyboard), and the
// clock the test gives (the system's without one). At its end what it
// replaced is back, and the flags and the clock are put back too.
//
// Declare it before anything that installs itself on the platform (a
// FakeDos, a device, an interrupt log, a console capture): it then ends
// after them, and whatever they leave behind goes with it.

#include "platform/host/clock.h"
#include "platform/lines/fossil.h"
#include "platform/pc/dos_services.h"
#include "platform/pc/machine.h"
#include "platform/terminal/console.h"

namespace reelhouse::testing_support {

class FreshPlatform {
 public:
  explicit FreshPlatform(platform::Clock* clock = nullptr) {
    platform::ResetSignalFlags();
    platform::SetClock(clock);
  }
  ~FreshPlatform() {
    // The machine's FOSSIL driver sends what it holds while the test's clock
    // and DOS are still in force.
    platform::ResetFossil();
    platform::ResetSignalFlags();
    platform::SetClock(nullptr);
  }
  FreshPlatform(const FreshPlatform&) = delete;
  FreshPlatform& operator=(const FreshPlatform&) = delete;

 private:
  // The console first, so it ends last: the machine's devices tell it of the
  // caller's output until they have stopped.
  platform::ScopedConsole console_;
  platform::ScopedMachine machine_;
  platform::ScopedDos dos_;
};

}  // namespace reelhouse::testing_support
