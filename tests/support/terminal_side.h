#pragma once
// The far end of a line or of a terminal the program opened itself (a
// caller's pseudo-terminal or telnet socket, a local screen named by a
// path): what arrives on the descriptor is kept byte for byte and fed to a
// terminal emulator, so a test reads both the bytes and the screen they
// draw. On a telnet line the commands are taken out first.
//
// Waits poll the descriptor; a check on bytes waits for those bytes
// (WaitForData), a check on the screen for that screen (WaitUntil).

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "support/telnet_view.h"
#include "support/vterm_screen.h"

namespace reelhouse::testing_support {

struct TerminalSideOptions {
  bool telnet = false;
  // Bytes 128-255 drawn as '#': for a program writing code page 437 where
  // only the texts are judged (the emulator reads UTF-8).
  bool highBytesAsHash = false;
  int rows = 25;
  int cols = 80;
};

class TerminalSide {
 public:
  static constexpr std::chrono::milliseconds kDefaultWait{15000};

  explicit TerminalSide(int fd, const TerminalSideOptions& options = {});
  TerminalSide(const TerminalSide&) = delete;
  TerminalSide& operator=(const TerminalSide&) = delete;

  // Takes in what has arrived, waiting at most the given time for the first byte.
  void Pump(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Pumps (this side and `alsoPump`) until the predicate holds, or the time is up.
  bool WaitUntil(const std::function<bool()>& holds, std::chrono::milliseconds wait = kDefaultWait);
  bool WaitForText(std::string_view text, std::chrono::milliseconds wait = kDefaultWait);
  // Until the data holds these bytes.
  bool WaitForData(std::string_view bytes, std::chrono::milliseconds wait = kDefaultWait);
  // Until the other side has closed the descriptor (or hung up a pty).
  bool WaitForClose(std::chrono::milliseconds wait = kDefaultWait);
  // Writes all the bytes (the test's keys) or fails the test.
  void Write(std::string_view bytes) const;

  // The data: on a telnet line what a client shows, else every byte.
  [[nodiscard]] const std::string& Data() const { return telnet_ ? view_.Data() : raw_; }
  [[nodiscard]] const std::string& Raw() const { return raw_; }
  [[nodiscard]] const std::string& Commands() const { return view_.Commands(); }
  [[nodiscard]] const VtermScreen& Screen() const { return screen_; }
  [[nodiscard]] std::string Text() const { return screen_.Text(); }
  [[nodiscard]] bool Closed() const { return closed_; }
  [[nodiscard]] int Fd() const { return fd_; }

  // Another terminal to keep reading while this one is waited on: a screen
  // left unread fills its pseudo-terminal and holds the program up.
  std::function<void()> alsoPump;

 private:
  int fd_;
  bool telnet_;
  bool highBytesAsHash_;
  bool closed_ = false;
  std::string raw_;
  TelnetView view_;
  VtermScreen screen_;
};

}  // namespace reelhouse::testing_support
