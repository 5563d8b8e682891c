#include "platform/terminal/terminal_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/terminal/console.h"
#include "platform/terminal/key_decoder.h"
#include "support/pty_process.h"
#include "support/vterm_screen.h"

namespace reelhouse::platform {
namespace {

using testing_support::Pty;
using testing_support::VtermScreen;

// Everything that has arrived at fd, waiting a little for the first bytes.
std::string Drain(int fd, int firstWaitMs = 200) {
  std::string bytes;
  // The first wait is long enough for output to start; after that a gap of 20 ms counts as the
  // end. A test that expects silence pays the full first wait.
  int wait = firstWaitMs;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A hangup without data also ends the loop, since only POLLIN promises something to read.
    if (poll(&p, 1, wait) <= 0 || (p.revents & POLLIN) == 0) break;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    wait = 20;
  }
  return bytes;
}

class Pipe {
 public:
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_ = fds[0];
    write_ = fds[1];
  }
  ~Pipe() {
    close(read_);
    close(write_);
  }
  int read_, write_;
};

TEST(TerminalView, FramesAreDiffedAndEachIsOneWrite) {
  Pipe pipe;
  TerminalView view(pipe.write_);
  VtermScreen terminal(kScreenRows, kScreenColumns);
  Screen screen;

  // Cells hold code page 437 bytes, so 201, 205 and 187 must reach the terminal as the UTF-8 box
  // characters checked below. Put takes the column first, while the emulator's Cell takes the row
  // first: Put(5, 3) is read back as Cell(3, 5).
  screen.Put(1, 1, Cell{201, 0x1E});
  screen.Put(2, 1, Cell{205, 0x1E});
  screen.Put(3, 1, Cell{187, 0x1E});
  screen.Put(5, 3, Cell{225, 0x8C});
  screen.Put(80, 25, Cell{'z', 0x70});
  screen.SetCursorAbsolute(10, 4);
  view.Draw(screen);
  EXPECT_EQ(view.Writes(), 1u);
  terminal.Feed(Drain(pipe.read_));
  EXPECT_EQ(terminal.Span(1, 1, 3), "╔═╗");
  EXPECT_EQ(terminal.Cell(3, 5).text, "ß");
  // PC attributes and terminal colours swap the red and blue bits. In 0x1E the foreground 14 is
  // bright (8) plus 6, binary 110, which turns into 011, or 3, and 8 + 3 is 11. The background 1
  // becomes 4 in the same way.
  EXPECT_EQ(terminal.Cell(1, 1).fg, 11);  // bright yellow
  EXPECT_EQ(terminal.Cell(1, 1).bg, 4);   // on blue
  EXPECT_EQ(terminal.Cell(3, 5).fg, 9);   // bright red; blink is not a colour
  // A cell never written to shows the default, light grey on black.
  EXPECT_EQ(terminal.Cell(2, 2).fg, 7);
  EXPECT_EQ(terminal.Cell(2, 2).bg, 0);
  EXPECT_EQ(terminal.Cell(25, 80).text, "z");
  EXPECT_EQ(terminal.Cell(25, 80).bg, 7);
  EXPECT_EQ(terminal.CursorRow(), 4);
  EXPECT_EQ(terminal.CursorCol(), 10);

  // Every cell changes: still one write, and the terminal shows the new frame.
  screen.Fill(Rect{}, Cell{176, 0x2F});
  view.Draw(screen);
  EXPECT_EQ(view.Writes(), 2u);
  const std::string full = Drain(pipe.read_);
  terminal.Feed(full);
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string expected;
    for (int i = 0; i < kScreenColumns; ++i) expected += "░";
    ASSERT_EQ(terminal.Row(row), expected) << row;
  }
  // Green is the middle bit, so it is 2 in both colour numberings.
  EXPECT_EQ(terminal.Cell(25, 80).bg, 2);
  EXPECT_EQ(terminal.CursorRow(), 4);

  // No change: nothing at all, even when the screen's version moved on.
  const auto bytesBefore = view.BytesWritten();
  view.Draw(screen);
  screen.SetCursorAbsolute(10, 4);
  screen.Put(7, 7, screen.At(7, 7));
  view.Draw(screen);
  EXPECT_EQ(view.Writes(), 2u);
  EXPECT_EQ(view.BytesWritten(), bytesBefore);

  // One cell: a short update that leaves the rest alone.
  screen.Put(40, 12, Cell{'Q', 0x2F});
  view.Draw(screen);
  const std::string one = Drain(pipe.read_);
  // The full frame above needs at least 6000 bytes, three for each of its 2000 characters, so this
  // limit fails if the view repaints more than the changed cell.
  EXPECT_LT(one.size(), 40u) << one;
  terminal.Feed(one);
  EXPECT_EQ(terminal.Cell(12, 40).text, "Q");
  EXPECT_EQ(terminal.Cell(12, 41).text, "░");

  // Only the cursor moved: only a cursor position is sent.
  screen.SetCursorAbsolute(1, 25);
  view.Draw(screen);
  EXPECT_EQ(Drain(pipe.read_), "\x1b[25;1H");
}

TEST(TerminalView, RestorePutsTheTerminalBack) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &before), 0);
  // Makes sure the terminal starts in line mode; otherwise the checks for raw mode and its undoing
  // would prove nothing.
  ASSERT_NE(before.c_lflag & ICANON, 0u);

  TerminalView view(pty.Slave());
  Screen screen;
  screen.Write("Hello");
  view.Draw(screen);
  termios raw{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &raw), 0);
  // With these flags off, keys arrive at once, are not echoed and raise no signals. The input
  // flags below matter too: ICRNL would turn Enter's 13 into 10, and IXON would swallow Ctrl-S and
  // Ctrl-Q.
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  VtermScreen terminal(kScreenRows, kScreenColumns);
  terminal.Feed(Drain(pty.Master()));
  EXPECT_EQ(terminal.RowTrimmed(1), "Hello");

  view.Restore();
  termios after{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  // Resets the colours, turns line wrapping back on and shows the cursor.
  EXPECT_EQ(Drain(pty.Master()), "\x1b[0m\x1b[?7h\x1b[?25h");

  // Once restored it stays quiet, also for the signal path.
  screen.Write(" again");
  view.Draw(screen);
  view.Restore();
  EmergencyRestoreTerminal();
  EXPECT_EQ(Drain(pty.Master(), 50), "");
}

TEST(TerminalView, EmergencyRestoreFromTheSignalPath) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &before), 0);
  TerminalView view(pty.Slave());
  view.Begin();
  // The call takes no argument, so it has to find the active view by itself. The drained bytes
  // must be exactly the restore string, which means that Begin alone is expected to send nothing.
  EmergencyRestoreTerminal();
  termios after{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(Drain(pty.Master()), "\x1b[0m\x1b[?7h\x1b[?25h");
}

// Sets an environment variable for one scope and then puts back what was there. It keeps the name
// as a bare pointer, so the name must outlive the object; the tests pass literals.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. hadOld_
    // tells a variable that was unset from one that was set but empty.
    if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (hadOld_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

TEST(ConsoleTerminal, NamedTerminalShowsTheScreenAndGivesItsKeys) {
  Pty pty;
  ScopedEnv env("REELHOUSE_CONSOLE", pty.SlavePath().c_str());
  Console console;
  console.Present();
  ASSERT_TRUE(console.HasTerminal());

  // The sequence moves to row 2, column 3 and selects yellow (33) and bright (01), which the
  // emulator reports as 3 + 8 = 11.
  console.WriteStdout("\x1b[2;3H\x1b[00;33;01mhi");
  console.screen().GotoXY(1, 5);
  console.screen().Write("direct");
  console.Present();
  VtermScreen terminal(kScreenRows, kScreenColumns);
  terminal.Feed(Drain(pty.Master()));
  EXPECT_EQ(terminal.Span(2, 3, 4), "hi");
  EXPECT_EQ(terminal.Cell(2, 3).fg, 11);
  EXPECT_EQ(terminal.RowTrimmed(5), "direct");
  EXPECT_EQ(terminal.CursorRow(), 5);
  // Writing the six letters of "direct" from column 1 leaves the cursor on column 7.
  EXPECT_EQ(terminal.CursorCol(), 7);

  // Bytes written to the master side arrive as if typed at the terminal: five for F8 and one for
  // y.
  ASSERT_EQ(write(pty.Master(), "\x1b[19~y", 6), 6);
  Keyboard& keyboard = console.keyboard();
  EXPECT_NE(keyboard.WaitDescriptor(), -1);
  EXPECT_EQ(keyboard.ReadKey(), (BiosKey{0, scan::kF8}));
  EXPECT_EQ(keyboard.ReadKey().ch, 'y');

  console.Restore();
  // The second call must add nothing, so the restore string appears just once below.
  console.Restore();
  EXPECT_EQ(Drain(pty.Master()), "\x1b[0m\x1b[?7h\x1b[?25h");
}

TEST(ConsoleTerminal, NoneKeepsTheScreenInMemoryAndAChosenKeyboardStays) {
  ScopedEnv env("REELHOUSE_CONSOLE", "none");
  Console console;
  console.WriteStdout("in memory");
  console.Present();
  EXPECT_FALSE(console.HasTerminal());
  EXPECT_EQ(console.screen().RowText(1).substr(0, 9), "in memory");
  EXPECT_FALSE(console.keyboard().KeyAvailable());

  Pty pty;
  Console withKeys;
  struct OneKey final : Keyboard {
    bool KeyAvailable() override { return true; }
    BiosKey PeekKey() override { return {'k', 0x25}; }
    BiosKey ReadKey() override { return {'k', 0x25}; }
  };
  // The keyboard is chosen before the terminal is attached, and attaching must not replace it with
  // one that reads the terminal.
  withKeys.SetKeyboard(std::make_unique<OneKey>());
  withKeys.AttachTerminal(pty.Slave(), false);
  EXPECT_TRUE(withKeys.HasTerminal());
  EXPECT_EQ(withKeys.keyboard().ReadKey().ch, 'k');
  withKeys.Restore();
}

// A capture copies both paths in order and each apart while the screen still
// draws them; a newer one takes the copy until it goes, and a capture on one
// console sees nothing of another.
TEST(ConsoleCapture, CopiesBothPathsWhileTheScreenDraws) {
  ScopedEnv env("REELHOUSE_CONSOLE", "none");
  Console console;
  Console other;
  console.Write("before ");  // no capture yet: kept by nobody
  ConsoleCapture outer(console);
  console.Write("ab\r\n");
  console.WriteStdout("\x1b[2;5Hcd");
  {
    // While this capture lives the outer one receives nothing, which is why "ef" is absent from
    // outer.all. Once the scope ends, "gh" goes to the outer one again.
    ConsoleCapture inner(console);
    console.Write("ef");
    other.Write("elsewhere");
    EXPECT_EQ(inner.all, "ef");
  }
  console.WriteStdout("gh");
  EXPECT_EQ(outer.all, "ab\r\n\x1b[2;5Hcdgh");
  EXPECT_EQ(outer.direct, "ab\r\n");
  EXPECT_EQ(outer.stdoutBytes, "\x1b[2;5Hcdgh");
  EXPECT_EQ(console.screen().RowText(1).substr(0, 9), "before ab");
  // Both paths share one cursor: "cd" starts at column 5, "ef" follows through the direct path and
  // "gh" through stdout.
  EXPECT_EQ(console.screen().RowText(2).substr(0, 10), "    cdefgh");
  // Clearing empties what was collected but does not end the capture, so the next write is still
  // copied.
  outer.Clear();
  console.Write("x");
  EXPECT_EQ(outer.all, "x");
  EXPECT_EQ(outer.stdoutBytes, "");
}

// A scoped console is the one in force, blank, for its lifetime: what the
// program's functions do goes to it, and the console before is back at its
// end as it was left.
TEST(ScopedConsole, IsInForceForItsLifetimeAndPutsTheOneBeforeBack) {
  ScopedConsole outer;
  Console& before = LocalConsole();
  before.Write("kept");
  const std::string kept = before.screen().RowText(1);
  {
    ScopedConsole fresh;
    EXPECT_EQ(&LocalConsole(), &fresh.console());
    EXPECT_NE(&LocalConsole(), &before);
    EXPECT_EQ(fresh.console().screen().RowText(1), std::string(kScreenColumns, ' '));
    LocalConsole().Write("fresh");
    EXPECT_EQ(fresh.console().screen().RowText(1).substr(0, 5), "fresh");
  }
  EXPECT_EQ(&LocalConsole(), &before);
  EXPECT_EQ(before.screen().RowText(1), kept);
  EXPECT_EQ(kept.substr(0, 4), "kept");
}

// A frame as it arrives at the terminal: read until the cursor is shown
// again, the last thing a frame that drew cells does.
std::string ReadFrame(int fd) {
  std::string bytes;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (bytes.size() < 6 || bytes.compare(bytes.size() - 6, 6, "\x1b[?25h") != 0) {
    if (std::chrono::steady_clock::now() >= until) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

void Resize(const Pty& pty, int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ASSERT_EQ(ioctl(pty.Master(), TIOCSWINSZ, &size), 0);
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Standard error into a pipe while it lives, for what the sysop's log gets.
class CapturedStderr {
 public:
  CapturedStderr() {
    EXPECT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
    saved_ = dup(STDERR_FILENO);
    dup2(fds_[1], STDERR_FILENO);
  }
  ~CapturedStderr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(fds_[0]);
    close(fds_[1]);
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  std::string Text() {
    char buffer[4096];
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;)
      text_.append(buffer, static_cast<std::size_t>(n));
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string text_;
};

// On a 60x20 terminal the screen's top left 60x19 is drawn and nothing past
// the edge (with line wrap off, the rest of each row would pile up in the
// last column, and rows 21-25 on the bottom one); the last row says the
// screen needs 80x25, and so does the log, once. Resized to 80x25 the whole
// screen comes back; made small again, the notice comes again.
TEST(TerminalView, ASmallTerminalShowsWhatFitsAndSaysSoOnce) {
  Pty pty(20, 60);
  CapturedStderr log;
  TerminalView view(pty.Slave());
  Screen screen;
  // Each row's cells name the row; its column 61 on, and row 20 on, differ.
  auto rowText = [](int row) {
    return std::string(60, static_cast<char>('A' + row - 1)) + std::string(20, '#');
  };
  for (int row = 1; row <= kScreenRows; ++row) {
    screen.GotoXY(1, row);
    screen.Write(rowText(row).substr(0, row == kScreenRows ? 79 : 80));
  }
  screen.GotoXY(5, 3);
  const std::string notice = "The local screen needs 80x25; this terminal is 60x20.";

  view.Draw(screen);
  std::string bytes = ReadFrame(pty.Master());
  VtermScreen small(20, 60);
  small.Feed(bytes);
  for (int row = 1; row <= 19; ++row) EXPECT_EQ(small.Row(row), rowText(row).substr(0, 60)) << "row " << row;
  EXPECT_EQ(small.RowTrimmed(20), notice);
  EXPECT_EQ(small.CursorRow(), 3);
  EXPECT_EQ(small.CursorCol(), 5);

  // Further frames draw only what changed, and say nothing again.
  screen.GotoXY(1, 2);
  screen.Write("changed");
  screen.GotoXY(1, 24);
  screen.Write("unseen");
  screen.GotoXY(5, 3);
  view.Draw(screen);
  const std::string later = ReadFrame(pty.Master());
  small.Feed(later);
  EXPECT_EQ(small.RowTrimmed(2), "changed" + rowText(2).substr(7, 53));
  EXPECT_EQ(small.RowTrimmed(20), notice);
  EXPECT_EQ(Count(bytes + later, notice), 1u);
  EXPECT_EQ(later.find("unseen"), std::string::npos);
  EXPECT_EQ(Count(log.Text(), notice), 1u) << log.Text();

  Resize(pty, 80, 25);
  screen.GotoXY(5, 3);
  screen.Write("x");
  view.Draw(screen);
  VtermScreen large(25, 80);
  bytes = ReadFrame(pty.Master());
  large.Feed(bytes);
  EXPECT_EQ(large.RowTrimmed(24), "unseen" + rowText(24).substr(6));
  EXPECT_EQ(large.RowTrimmed(25), rowText(25).substr(0, 79));
  EXPECT_FALSE(large.Contains("needs 80x25"));

  Resize(pty, 70, 24);
  screen.Write("y");
  view.Draw(screen);
  VtermScreen smallAgain(24, 70);
  smallAgain.Feed(ReadFrame(pty.Master()));
  EXPECT_EQ(smallAgain.Row(23), rowText(23).substr(0, 70));
  EXPECT_EQ(smallAgain.RowTrimmed(24), "The local screen needs 80x25; this terminal is 70x24.");
  EXPECT_EQ(Count(log.Text(), "this terminal is 70x24."), 1u) << log.Text();
  EXPECT_EQ(Count(log.Text(), "needs 80x25"), 2u) << log.Text();
}

}  // namespace
}  // namespace reelhouse::platform
