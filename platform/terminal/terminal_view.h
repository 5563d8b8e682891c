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
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/host/clock.h"
#include "platform/terminal/caller_output_time.h"
#include "platform/terminal/screen.h"

namespace reelhouse::platform {

// The shortest time between two paced frames: about 60 a second.
inline constexpr std::chrono::microseconds kFramePeriod{16667};

// How long a frame keeps behind bytes just handed to the caller's terminal
// line. The kernel passes a pseudo-terminal's bytes on through a worker
// thread, which took 0.07-0.17 ms to wake here; a frame written meanwhile is
// a second piece of work for it, and the caller's echo reached the caller
// 20-30 us later for it. The sysop's frame waits this long after the
// caller's bytes, but never longer than a frame period after the change.
inline constexpr std::chrono::microseconds kCallerLead{300};

// The bytes that take a terminal from the frame it shows to the screen: only
// the cells that differ, and the whole screen (cleared first, wrap off) at
// the first frame or after Forget(). Every view of the screen draws with one.
//
// On a terminal smaller than the screen nothing is drawn past its edge: the
// screen's top left part is shown, and the terminal's last row says once,
// with the whole frame, that the local screen needs 80x25 (SmallNotice).
class FrameRenderer {
 public:
  // The terminal's size; a change draws a whole frame next.
  void SetTerminalSize(int columns, int rows);
  [[nodiscard]] bool TooSmall() const { return columns_ < kScreenColumns || rows_ < kScreenRows; }
  // Appends the bytes to out; nothing when the terminal shows the screen.
  void Render(const Screen& screen, std::string& out);
  // A change is on the screen that the terminal does not show yet.
  [[nodiscard]] bool Pending(const Screen& screen) const {
    return !haveFrame_ || screen.Version() != drawnVersion_;
  }
  // The terminal's contents are unknown: the next frame is a whole one.
  void Forget() {
    haveFrame_ = false;
    terminalAttr_ = -1;
  }

 private:
  bool haveFrame_ = false;
  int columns_ = kScreenColumns, rows_ = kScreenRows;
  std::uint64_t drawnVersion_ = 0;
  std::array<Cell, kScreenColumns * kScreenRows> frame_{};
  int cursorColumn_ = 0, cursorRow_ = 0;
  bool cursorShown_ = true;
  int terminalAttr_ = -1;  // the SGR state the terminal is in; -1 unknown
};

// What a terminal too small for the screen is told.
[[nodiscard]] std::string SmallNotice(int columns, int rows);

class TerminalView {
 public:
  using FrameClock = MonotonicClock;

  // The descriptor stays the caller's. callerOutput: the caller's line this
  // view keeps behind, which outlives it (the console's); null for none.
  explicit TerminalView(int fd, const CallerOutputTime* callerOutput = nullptr);
  ~TerminalView();
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  void Begin();
  // Draws what changed now.
  void Draw(const Screen& screen);
  // Paced drawing while output flows: what changed is drawn when a frame
  // period has passed since the last write to the terminal, else it waits
  // for a later DrawFrame or Draw. So a burst of output costs the terminal
  // at most one write a frame, and the first change after a quiet spell is
  // drawn at once, or once the caller's last bytes have had their lead
  // (kCallerLead).
  void DrawFrame(const Screen& screen);
  // A change is on the screen that the terminal does not show yet.
  [[nodiscard]] bool FramePending(const Screen& screen) const { return renderer_.Pending(screen); }
  // How much longer a change should wait for the caller's last bytes to pass
  // on (kCallerLead after them): zero when nothing is pending, when the lead
  // is over, or when the change has waited a frame period already.
  [[nodiscard]] FrameClock::duration LeadLeft(const Screen& screen);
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
  // Follows the terminal's size; the sysop's log hears once each time the
  // terminal becomes too small.
  void CheckSize();
  // LeadLeft for a pending change whose pendingSince_ is set.
  [[nodiscard]] FrameClock::duration LeadLeftAt(FrameClock::time_point now) const;

  int fd_;
  const CallerOutputTime* callerOutput_;
  bool begun_ = false;
  bool restored_ = false;
  bool suspended_ = false;
  bool haveTermios_ = false;
  bool toldSmall_ = false;
  termios saved_{};
  termios raw_{};  // the mode to take again after Suspend

  FrameRenderer renderer_;
  std::string out_;

  FrameClock::time_point lastFrame_{};
  bool framed_ = false;  // lastFrame_ holds a frame's time
  // When a change not yet drawn was first seen: a frame period after it, the
  // change is drawn whatever the caller's line does.
  std::optional<FrameClock::time_point> pendingSince_;

  unsigned writes_ = 0;
  std::uint64_t bytes_ = 0;
};

// For a signal handler about to end the program: resets the terminal of the
// view begun last with nothing but write() and tcsetattr().
void EmergencyRestoreTerminal() noexcept;

}  // namespace reelhouse::platform
