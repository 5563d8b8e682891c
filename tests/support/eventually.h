#pragma once
// Waits for a condition that has no event of its own to wait on (a value
// read from /proc, a line's look for bytes): it is looked at every 2 ms until
// it holds or the limit (5 s unless given) passes.

#include <chrono>
#include <thread>

namespace reelhouse::testing_support {

template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace reelhouse::testing_support
