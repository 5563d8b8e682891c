#pragma once
// A local keyboard fed from a queue the test keeps filling.

#include <deque>

#include "platform/console.h"

namespace reelhouse::testing_support {

class QueueKeyboard final : public platform::Keyboard {
 public:
  explicit QueueKeyboard(std::deque<platform::BiosKey>& keys) : keys_(keys) {}
  bool KeyAvailable() override { return !keys_.empty(); }
  platform::BiosKey PeekKey() override { return keys_.front(); }
  platform::BiosKey ReadKey() override {
    const platform::BiosKey key = keys_.front();
    keys_.pop_front();
    return key;
  }

 private:
  std::deque<platform::BiosKey>& keys_;
};

}  // namespace reelhouse::testing_support
