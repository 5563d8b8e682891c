#pragma once
// A caller's line for tests: what the door sends is appended to a string,
// what the caller "types" is taken from a queue, the carrier is a switch, and
// each hang-up is counted. The test owns the three; the line only refers to them.

#include <cstdint>
#include <deque>
#include <string>

#include "door/runtime/caller_line.h"

namespace reelhouse::door::testing {

class FakeCallerLine final : public CallerLine {
 public:
  FakeCallerLine(std::string& sent, std::deque<std::uint8_t>& incoming, const bool& carrier)
      : sent_(sent), incoming_(incoming), carrier_(carrier) {}

  void Open() override {}
  void Close() override {}
  bool Carrier() override { return carrier_; }
  void HangUp() override { ++hangUps; }
  void Send(std::uint8_t byte) override { sent_.push_back(static_cast<char>(byte)); }
  bool ByteWaiting() override { return !incoming_.empty(); }
  std::size_t KeysHeld() override { return incoming_.size(); }
  std::uint8_t Receive() override {
    const std::uint8_t byte = incoming_.front();
    incoming_.pop_front();
    return byte;
  }
  void PurgeInput() override { incoming_.clear(); }
  void Flush() override {}
  std::vector<int> WakeDescriptors() override { return {}; }
  void Release() override {}
  std::vector<std::string> ChildEnvironment() override { return {}; }
  void Retake() override {}

  int hangUps = 0;

 private:
  std::string& sent_;
  std::deque<std::uint8_t>& incoming_;
  const bool& carrier_;
};

}  // namespace reelhouse::door::testing
