#pragma once
// The far end of a door's line or local screen as the board tests read it:
// bytes into a terminal emulator (telnet commands taken out first on a
// telnet line), with something else pumped while waiting, so that a door's
// own terminal or a second door never stalls on a full buffer.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "support/vterm_screen.h"

namespace reelhouse::board_testing {

using namespace std::chrono_literals;

// One end of a line read into a terminal emulator; on a telnet line the
// commands are taken out first (data IAC IAC is one 255).
class Reader {
 public:
  Reader(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}
  void Pump(std::chrono::milliseconds wait) {
    pollfd in{fd_, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(wait.count())) <= 0 || (in.revents & POLLIN) == 0) return;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) return;
    std::string data;
    for (ssize_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(buffer[i]);
      raw_.push_back(buffer[i]);
      if (!telnet_) {
        data.push_back(buffer[i]);
      } else if (state_ == 0) {
        if (b == 255) {
          state_ = 1;
        } else {
          data.push_back(buffer[i]);
        }
      } else if (state_ == 1) {
        if (b == 255) data.push_back(buffer[i]);
        commands_ += 1;
        state_ = b >= 251 && b <= 254 ? 2 : 0;
      } else {
        state_ = 0;
      }
    }
    screen_.Feed(data);
  }
  bool WaitForText(std::string_view text, std::chrono::milliseconds wait = 10000ms) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!screen_.Contains(text)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (alsoPump) alsoPump();
      Pump(20ms);
    }
    return true;
  }
  // Run on every pass of a wait.
  std::function<void()> alsoPump;
  [[nodiscard]] bool Write(std::string_view bytes) const {
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  [[nodiscard]] const testing_support::VtermScreen& Screen() const { return screen_; }
  [[nodiscard]] int Commands() const { return commands_; }
  // Every byte read so far, telnet commands included.
  [[nodiscard]] const std::string& Raw() const { return raw_; }

 private:
  int fd_;
  bool telnet_;
  int state_ = 0;
  int commands_ = 0;
  std::string raw_;
  testing_support::VtermScreen screen_{25, 80};
};

}  // namespace reelhouse::board_testing
