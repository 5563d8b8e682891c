#pragma once
// Draws the 80x25 screen on a terminal: PC colours as SGR (bright foregrounds
// as 90-97, blink as 5), code page 437 as UTF-8, and the cursor where the
// screen has it. Only cells that differ from the last frame drawn are sent,
// all of one frame in one write(), and a frame with no change sends nothing.
//
// Begin() puts a terminal device in raw mode and switches its line wrap off
// (so that the last cell of a row never scrolls); Restore() puts the mode back
// and resets colours, wrap and cursor. Both may be called on a pipe, where
// only the drawing happens.

#include <termios.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/screen.h"

namespace reelhouse::platform {

class TerminalView {
 public:
  // The descriptor stays the caller's.
  explicit TerminalView(int fd);
  ~TerminalView();
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  void Begin();
  void Draw(const Screen& screen);
  // Safe to call more than once, and before Begin; after it Draw does nothing.
  void Restore();
  // The terminal in its normal mode while a child program uses it; Draw does
  // nothing until Resume() takes raw mode again and redraws the whole screen.
  void Suspend();
  void Resume();

  // write() calls made and bytes sent so far, for checking the cost of a frame.
  [[nodiscard]] unsigned Writes() const { return writes_; }
  [[nodiscard]] std::uint64_t BytesWritten() const { return bytes_; }

 private:
  void Send(const std::string& bytes);

  int fd_;
  bool begun_ = false;
  bool restored_ = false;
  bool suspended_ = false;
  bool haveTermios_ = false;
  termios saved_{};
  termios raw_{};  // the mode to take again after Suspend

  bool haveFrame_ = false;
  std::uint64_t drawnVersion_ = 0;
  std::array<Cell, kScreenColumns * kScreenRows> frame_{};
  int cursorColumn_ = 0, cursorRow_ = 0;
  int terminalAttr_ = -1;  // the SGR state the terminal is in; -1 unknown
  std::string out_;

  unsigned writes_ = 0;
  std::uint64_t bytes_ = 0;
};

// For a signal handler about to end the program: resets the terminal of the
// view begun last with nothing but write() and tcsetattr().
void EmergencyRestoreTerminal() noexcept;

}  // namespace reelhouse::platform
