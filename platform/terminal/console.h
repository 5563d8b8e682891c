#pragma once
// The sysop's local console: the 80x25 screen (drawn on the sysop's terminal
// when there is one), the DOS standard output that an ANSI or AVATAR console
// driver interprets onto the same screen, and the BIOS keyboard in force
// (platform/pc/keyboard.h).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/pc/keyboard.h"
#include "platform/terminal/caller_output_time.h"
#include "platform/terminal/console_driver.h"
#include "platform/terminal/screen.h"

namespace reelhouse::platform {

class TerminalView;
class ViewServer;
class ConsoleCapture;

// The screen is drawn on the sysop's terminal when there is one: the device
// REELHOUSE_CONSOLE names, none when it says "none", and without it standard
// output when that is a terminal (unless the program said standard output is
// the caller's line). The terminal is put in raw mode and its keys become the
// keyboard, unless a keyboard was set before. With no terminal the screen
// lives in memory only. The choice is made once, by Attach() or by the first
// Present() or keyboard().
class Console {
 public:
  Console();
  ~Console();

  [[nodiscard]] Screen& screen() { return screen_; }
  // The program's text through the screen's window-aware writer (direct video).
  void Write(std::string_view text);
  // The DOS standard output: bytes reach the console's ANSI/AVATAR driver unchanged.
  void WriteStdout(std::string_view bytes);
  [[nodiscard]] ConsoleDriver& driver() { return driver_; }
  [[nodiscard]] Keyboard& keyboard();
  void SetKeyboard(std::unique_ptr<Keyboard> keyboard);
  // Draws what changed on the sysop's terminal, when there is one; cheap when
  // nothing changed. Programs present before they wait for input, so the
  // sysop always sees the screen they wait on.
  void Present();
  // The same while output flows: drawn at most once a frame (TerminalView::
  // DrawFrame), the rest left for the next frame or the next Present().
  void PresentFrame();

  void Attach();
  // Whether standard output may be the terminal when REELHOUSE_CONSOLE is
  // not set; asked at the choice, so set before it.
  void SetDefaultAllowed(bool allowed) { defaultAllowed_ = allowed; }
  // Uses the terminal at fd (closed by the console when owned); for programs
  // that found the terminal themselves, and for tests.
  void AttachTerminal(int fd, bool owned);
  [[nodiscard]] bool HasTerminal() const { return view_ != nullptr; }
  // When the caller's line last handed bytes to a terminal device: the line
  // tells the console in force, and its view keeps its frames behind them.
  [[nodiscard]] CallerOutputTime& callerOutput() { return callerOutput_; }
  [[nodiscard]] const TerminalView* view() const { return view_.get(); }
  // Puts the terminal back as it was (mode, colours, cursor); drawing stops.
  // Safe to call more than once, and when there is no terminal.
  void Restore();
  // The terminal in its normal mode while a child program runs on it, and
  // back in raw mode with the screen redrawn afterwards.
  void SuspendTerminal();
  void ResumeTerminal();

  // The view socket REELHOUSE_VIEW asks for (view_socket.h), offered when
  // the console attaches; closing it removes the socket.
  [[nodiscard]] const ViewServer* viewServer() const { return viewServer_.get(); }
  void CloseView();

 private:
  friend class ConsoleCapture;
  void ChooseTerminal();
  void OfferView();
  Screen screen_;
  ConsoleDriver driver_{screen_};
  std::unique_ptr<Keyboard> keyboard_;
  bool keyboardChosen_ = false;
  bool attachDone_ = false;
  bool defaultAllowed_ = true;
  CallerOutputTime callerOutput_;
  std::unique_ptr<TerminalView> view_;
  int fd_ = -1;
  bool ownsFd_ = false;
  std::unique_ptr<ViewServer> viewServer_;
  ConsoleCapture* capture_ = nullptr;
};

// A copy of what a program writes to a console through Write and
// WriteStdout, kept while the capture lives: the bytes behind what the
// screen shows, for reading back byte for byte (the screen still gets them).
// The newest capture on a console takes the copy; the one before it takes it
// again once the newer one is gone.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(Console& console);
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  void Clear();

  std::string all;          // both paths, in the order written
  std::string direct;       // through Write
  std::string stdoutBytes;  // through WriteStdout

 private:
  Console& console_;
  ConsoleCapture* previous_;
};

// Whether standard output may be taken as the sysop's terminal by the
// console in force when REELHOUSE_CONSOLE is not set; a door whose caller is
// on stdio says false before the first drawing.
void SetConsoleDefaultAllowed(bool allowed);

// For a signal handler about to end the program: the terminal's mode and
// colours back, with async-signal-safe calls only.
void EmergencyRestoreConsole() noexcept;

// The console in force: the program's own, made on first use and kept until
// the process ends (the exit handlers put its terminal back), or a
// ScopedConsole's.
[[nodiscard]] Console& LocalConsole();

// Puts a fresh console in force for its lifetime -- a blank screen and
// driver, no terminal chosen yet, no keyboard -- and the one before back at
// its end (tests).
class ScopedConsole {
 public:
  ScopedConsole();
  ~ScopedConsole();
  ScopedConsole(const ScopedConsole&) = delete;
  ScopedConsole& operator=(const ScopedConsole&) = delete;

  Console& console() { return *console_; }

 private:
  std::unique_ptr<Console> console_;
  Console* previous_;
};

}  // namespace reelhouse::platform
