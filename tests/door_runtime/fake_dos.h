#pragma once
// A machine whose DOS answers as plain DOS 6.22 without a multitasker and
// whose idle call lasts one timer tick: each time the door gives its time
// slice away, the timer interrupt comes once (the door's tick hook counts it,
// unless the test stops the clock) and the test may act. For its lifetime it
// is the machine's DOS, the door's tick hook is on the timer vector, and the
// door has detected its release through it.

#include <cstdint>
#include <functional>

#include "door/runtime/multitasker.h"
#include "platform/pc/dos_services.h"
#include "platform/pc/timer.h"

namespace reelhouse::door::testing {

class FakeDos final : public platform::DosServices {
 public:
  FakeDos() : previousVector_(platform::SetTimerVector(&TickHook)) {
    platform::SetDosServices(this);
    DetectMultitasker();
  }
  ~FakeDos() override {
    platform::SetDosServices(nullptr);
    (void)platform::SetTimerVector(previousVector_);
  }
  FakeDos(const FakeDos&) = delete;
  FakeDos& operator=(const FakeDos&) = delete;

  void Interrupt(std::uint8_t vector, platform::Registers& regs) override {
    const std::uint8_t ah = static_cast<std::uint8_t>(regs.ax >> 8);
    if (vector == 0x28) {
      ++releases;
      if (ticking) platform::FireTick();
      if (onIdle) onIdle();
    } else if (vector == 0x21 && ah == 0x2B) {
      regs.ax |= 0x00FF;  // no DESQview: the date is refused
    } else if (vector == 0x21 && ah == 0x30) {
      regs.ax = (22 << 8) | 6;
    } else if (vector == 0x2F && regs.ax == 0x1600) {
      regs.ax &= 0xFF00;  // no Windows
    }
  }

  unsigned releases = 0;
  bool ticking = true;
  std::function<void()> onIdle;

 private:
  platform::InterruptHandler previousVector_;
};

}  // namespace reelhouse::door::testing
