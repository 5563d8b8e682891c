/*
 * Reads the test's end of a line, keeps the bytes as they came and draws the data on the emulator.
 * Pump drains what has arrived, and the waits check their condition after each drain, so one that
 * already holds returns at once. The descriptor stays the caller's to close.
 */
#include "support/terminal_side.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/write_all.h"

namespace reelhouse::testing_support {

TerminalSide::TerminalSide(int fd, const TerminalSideOptions& options)
    : fd_(fd),
      telnet_(options.telnet),
      highBytesAsHash_(options.highBytesAsHash),
      screen_(options.rows, options.cols) {}

void TerminalSide::Pump(std::chrono::milliseconds wait) {
  pollfd in{fd_, POLLIN, 0};
  if (poll(&in, 1, static_cast<int>(wait.count())) <= 0) return;
  char buffer[4096];
  for (;;) {
    // Asking before each read keeps a blocking descriptor from stalling the loop once it is empty.
    pollfd more{fd_, POLLIN, 0};
    if (poll(&more, 1, 0) <= 0) return;
    // Input is checked first, since a hang-up can be reported while bytes are still waiting.
    if ((more.revents & POLLIN) == 0) {
      // A hang-up with nothing left to read.
      if ((more.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) closed_ = true;
      return;
    }
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // End of file, or EIO from a pty whose slave nobody holds just now
      // (a program may open it again: reading goes on at the next pump).
      closed_ = true;
      return;
    }
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    raw_.append(bytes);
    std::string shown = telnet_ ? view_.Feed(bytes) : std::string(bytes);
    // Only the screen gets the '#'; Raw and Data keep the original bytes.
    if (highBytesAsHash_)
      for (char& c : shown)
        if (static_cast<unsigned char>(c) >= 0x80) c = '#';
    screen_.Feed(shown);
  }
}

bool TerminalSide::WaitUntil(const std::function<bool()>& holds, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    Pump();
    if (alsoPump) alsoPump();
    if (holds()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Slices of 20 ms give alsoPump and conditions outside this descriptor their turn.
    Pump(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                  std::chrono::milliseconds(20)));
  }
}

bool TerminalSide::WaitForText(std::string_view text, std::chrono::milliseconds wait) {
  return WaitUntil([&] { return screen_.Contains(text); }, wait);
}

bool TerminalSide::WaitForData(std::string_view bytes, std::chrono::milliseconds wait) {
  return WaitUntil([&] { return Data().find(bytes) != std::string::npos; }, wait);
}

bool TerminalSide::WaitForClose(std::chrono::milliseconds wait) {
  return WaitUntil([&] { return closed_; }, wait);
}

void TerminalSide::Write(std::string_view bytes) const {
  // A failed ASSERT returns from this function only; the calling test runs on, marked as failed.
  ASSERT_TRUE(platform::WriteAll(fd_, bytes)) << "writing " << bytes.size() << " bytes";
}

}  // namespace reelhouse::testing_support
