#pragma once
// For a test that wakes another thread out of a wait: waits until that thread
// sleeps, so the wake comes while it waits rather than before.

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace reelhouse::testing_support {

// Waits (up to five seconds) until thread tid of this process sleeps.
inline void UntilAsleep(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream stat(path);
    std::string line;
    std::getline(stat, line);
    // The state follows the name, which is in parentheses.
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return;
    std::this_thread::yield();
  }
}

}  // namespace reelhouse::testing_support
