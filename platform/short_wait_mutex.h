#pragma once
// A mutex for critical sections of a few microseconds that two threads take
// in turn (the UART model's registers: the receive thread and the door). A
// thread that goes to sleep on such a lock wakes tens to hundreds of
// microseconds after it is free again -- longer on a virtual machine whose
// idle processor has halted -- and a caller's key would wait through that.
// So a locker spins a bounded while (about 30 us) before it sleeps.

#include <mutex>

#include "platform/cpu_pause.h"

namespace reelhouse::platform {

class ShortWaitMutex {
 public:
  void lock() {
    for (int round = 0; round < kSpinRounds; ++round) {
      if (mutex_.try_lock()) return;
      CpuPause(16);
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  // 16 pauses take about 0.1-0.6 us, depending on the processor.
  static constexpr int kSpinRounds = 64;
  std::mutex mutex_;
};

}  // namespace reelhouse::platform
