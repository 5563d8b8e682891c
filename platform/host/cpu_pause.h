#pragma once
// A spinning thread's pause: tells the processor it waits on another one,
// which lets a sibling thread run and saves power while it spins.

#include <thread>

namespace reelhouse::platform {

inline void CpuPause(int times) {
  for (int i = 0; i < times; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }
}

}  // namespace reelhouse::platform
