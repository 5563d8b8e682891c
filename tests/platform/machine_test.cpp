// The port bus under concurrent use: a device taken off the bus is never
// destroyed while an access to it is under way on another thread.

#include "platform/pc/machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace reelhouse::platform {
namespace {

constexpr std::uint16_t kBase = 0x2A0;

// Counts the accesses under way in it, and notes being destroyed in the
// middle of one.
struct Tally {
  std::atomic<int> destroyed{0};
  std::atomic<int> destroyedInUse{0};
};

class WatchedDevice final : public PortDevice {
 public:
  explicit WatchedDevice(Tally& tally, std::function<void()> hold = {})
      : tally_(tally), hold_(std::move(hold)) {}
  ~WatchedDevice() override {
    if (inUse_.load() != 0) ++tally_.destroyedInUse;
    ++tally_.destroyed;
  }
  std::uint8_t In(std::uint16_t) override {
    ++inUse_;
    if (hold_) hold_();
    --inUse_;
    return 0x5A;
  }
  void Out(std::uint16_t, std::uint8_t) override {
    ++inUse_;
    --inUse_;
  }

 private:
  Tally& tally_;
  std::function<void()> hold_;
  std::atomic<int> inUse_{0};
};

TEST(PortBus, DetachWaitsForTheAccessUnderWay) {
  Tally tally;
  std::atomic<bool> entered{false}, detaching{false};
  // Inside its read the device waits for the detach to begin, then gives a
  // broken bus time to destroy it under the reader's feet.
  AttachDevice(kBase, 8, std::make_shared<WatchedDevice>(tally, [&] {
                 entered = true;
                 while (!detaching) std::this_thread::yield();
                 const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                 while (tally.destroyed == 0 && std::chrono::steady_clock::now() < until)
                   std::this_thread::yield();
               }));
  std::uint8_t read = 0;
  std::thread reader([&] { read = PortIn(kBase + 3); });
  while (!entered) std::this_thread::yield();
  detaching = true;
  DetachDevice(kBase);
  EXPECT_EQ(tally.destroyed.load(), 1);  // gone once the access was over
  reader.join();
  EXPECT_EQ(tally.destroyedInUse.load(), 0);
  EXPECT_EQ(read, 0x5A);
  EXPECT_EQ(PortIn(kBase + 3), 0xFF);  // an empty bus again
}

TEST(PortBus, DevicesComeAndGoUnderConcurrentAccesses) {
  Tally tally;
  std::atomic<bool> stop{false};
  std::atomic<int> strange{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&, t] {
      while (!stop) {
        const auto port = static_cast<std::uint16_t>(kBase + t);
        const std::uint8_t value = PortIn(port);
        if (value != 0x5A && value != 0xFF) ++strange;
        PortOut(port, value);
      }
    });
  }
  constexpr int kRounds = 120;
  for (int round = 0; round < kRounds; ++round) {
    AttachDevice(kBase, 8, std::make_shared<WatchedDevice>(tally));
    if (round % 3 == 0) AttachDevice(kBase, 8, std::make_shared<WatchedDevice>(tally));  // a replacement
    DetachDevice(kBase);
  }
  stop = true;
  for (std::thread& user : users) user.join();
  EXPECT_EQ(tally.destroyed.load(), kRounds + kRounds / 3);
  EXPECT_EQ(tally.destroyedInUse.load(), 0);
  EXPECT_EQ(strange.load(), 0);
}

}  // namespace
}  // namespace reelhouse::platform
