// The sysop's terminal drawn in frames while output flows: at most one write
// a frame period, the first change after a quiet spell at once (or once the
// caller's own bytes have had their lead), and the screen exactly as it
// stands once a fresh frame is drawn before a wait.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/host/caller_output.h"
#include "platform/host/clock.h"
#include "platform/pc/dos_services.h"
#include "platform/terminal/console.h"
#include "platform/terminal/screen.h"
#include "platform/terminal/terminal_view.h"
#include "support/fake_clock.h"
#include "support/fresh_platform.h"
#include "support/pty_process.h"
#include "support/scripted_keyboard.h"
#include "support/vterm_screen.h"

namespace reelhouse::platform {
namespace {

using namespace std::chrono_literals;
using testing_support::VtermScreen;
using FrameClock = TerminalView::FrameClock;

std::string Drain(int fd) {
  std::string bytes;
  char buffer[65536];
  for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

class FramePacing : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    readFd = fds[0];
    writeFd = fds[1];
    clock.SetMonotonic(std::chrono::seconds(1000));
    freshPlatform.emplace(&clock);
    // Behind the caller's line as the console's own view is; its console
    // is fresh, so no bytes for the caller yet.
    view = std::make_unique<TerminalView>(writeFd, &LocalConsole().callerOutput());
  }
  void TearDown() override {
    view.reset();
    freshPlatform.reset();
    close(readFd);
    close(writeFd);
  }
  // A line of output on the screen, as the door's writes put it there.
  void Output(int n) {
    screen.Write("line " + std::to_string(n) + "\r\n");
    view->DrawFrame(screen);
    terminal.Feed(Drain(readFd));
  }

  int readFd = -1, writeFd = -1;
  testing_support::FakeClock clock;
  std::optional<testing_support::FreshPlatform> freshPlatform;
  Screen screen;
  VtermScreen terminal{kScreenRows, kScreenColumns};
  std::unique_ptr<TerminalView> view;
};

TEST_F(FramePacing, ABurstCostsAtMostOneWriteAFrameAndAFreshFrameShowsTheScreenExactly) {
  view->Draw(screen);
  terminal.Feed(Drain(readFd));
  const unsigned before = view->Writes();
  // 200 lines over 100 ms: a line every half millisecond.
  for (int n = 1; n <= 200; ++n) {
    clock.Advance(500us);
    Output(n);
  }
  const unsigned burst = view->Writes() - before;
  // 100 ms holds six whole frame periods, and the first change goes at once.
  EXPECT_LE(burst, 7u);
  EXPECT_GE(burst, 5u) << "frames are drawn while output flows, not only at its end";
  // The last lines may wait for the next frame...
  EXPECT_TRUE(view->FramePending(screen));
  // ... which the wait for input draws at once, showing the screen as it stands.
  view->Draw(screen);
  terminal.Feed(Drain(readFd));
  EXPECT_FALSE(view->FramePending(screen));
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string expected;
    for (int column = 1; column <= kScreenColumns; ++column) {
      const std::uint8_t ch = screen.At(column, row).ch;
      expected.push_back(ch == 0 ? ' ' : static_cast<char>(ch));
    }
    while (!expected.empty() && expected.back() == ' ') expected.pop_back();
    std::string shown = terminal.Row(row);
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    ASSERT_EQ(shown, expected) << "row " << row;
  }
  EXPECT_EQ(terminal.CursorRow(), screen.CursorRow());
  EXPECT_EQ(terminal.CursorCol(), screen.CursorColumn());
  // Nothing changed since: a wait later sends nothing.
  const unsigned drawn = view->Writes();
  view->Draw(screen);
  view->DrawFrame(screen);
  EXPECT_EQ(view->Writes(), drawn);
}

TEST_F(FramePacing, TheFirstChangeAfterAQuietSpellIsDrawnAtOnceTheNextWaitsOutItsFrame) {
  view->Draw(screen);
  clock.Advance(1s);
  const unsigned before = view->Writes();
  Output(1);
  EXPECT_EQ(view->Writes(), before + 1) << "a key's echo on the sysop's side waits for nothing";
  EXPECT_NE(terminal.Row(1).find("line 1"), std::string::npos);

  clock.Advance(kFramePeriod - 1us);
  Output(2);
  EXPECT_EQ(view->Writes(), before + 1) << "a second write within one frame";
  EXPECT_TRUE(view->FramePending(screen));
  EXPECT_EQ(terminal.Row(2).find("line 2"), std::string::npos);

  clock.Advance(1us);
  view->DrawFrame(screen);
  terminal.Feed(Drain(readFd));
  EXPECT_EQ(view->Writes(), before + 2);
  EXPECT_NE(terminal.Row(2).find("line 2"), std::string::npos);
}

// A change made right behind bytes for the caller waits until those have
// had their lead, but never longer than a frame period, however closely the
// caller's bytes follow one another.
TEST_F(FramePacing, AChangeBehindTheCallersBytesWaitsOutTheirLeadButNeverAFrame) {
  view->Draw(screen);
  clock.Advance(1s);
  const unsigned before = view->Writes();
  NoteCallerOutput(FrameClock::now());  // the caller's echo, just written
  Output(1);                            // the same key on the sysop's screen
  EXPECT_EQ(view->Writes(), before);
  EXPECT_EQ(view->LeadLeft(screen), kCallerLead);
  clock.Advance(kCallerLead - 1us);
  view->DrawFrame(screen);
  EXPECT_EQ(view->Writes(), before);
  clock.Advance(1us);
  EXPECT_EQ(view->LeadLeft(screen), FrameClock::duration::zero());
  view->DrawFrame(screen);
  terminal.Feed(Drain(readFd));
  EXPECT_EQ(view->Writes(), before + 1);
  EXPECT_NE(terminal.Row(1).find("line 1"), std::string::npos);

  // Bytes for the caller every 0.1 ms, each line mirrored behind them.
  clock.Advance(1s);
  const FrameClock::time_point first = FrameClock::now();
  FrameClock::time_point drawnAt{};
  for (int n = 2; drawnAt == FrameClock::time_point{} && n < 1000; ++n) {
    NoteCallerOutput(FrameClock::now());
    Output(n);
    if (view->Writes() == before + 2) drawnAt = FrameClock::now();
    clock.Advance(100us);
  }
  ASSERT_NE(drawnAt, FrameClock::time_point{}) << "the lead put the frame off for good";
  EXPECT_GE(drawnAt - first, kFramePeriod);
  EXPECT_LT(drawnAt - first, kFramePeriod + 100us);
}

// Before a wait, the console draws a change made right behind the caller's
// bytes once their lead is over. Input that comes first goes first: the look
// ends at once and draws nothing, and the next look draws.
TEST(ConsoleLead, APresentWaitsOutTheCallersLeadUnlessInputComesFirst) {
  testing_support::FreshPlatform platform;
  testing_support::Pty pty;
  Console& console = LocalConsole();
  console.SetKeyboard(std::make_unique<testing_support::ScriptedKeyboard>());
  console.AttachTerminal(pty.Slave(), false);
  console.Present();
  Drain(pty.Master());

  console.Write("x");
  const auto written = FrameClock::now();
  NoteCallerOutput(written);
  console.Present();
  EXPECT_GE(FrameClock::now() - written, kCallerLead);
  EXPECT_NE(Drain(pty.Master()).find('x'), std::string::npos);

  int input[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(write(input[1], "k", 1), 1);
  SetIdleDescriptors(IdleSource::Line, {input[0]});
  console.Write("y");
  NoteCallerOutput(FrameClock::now());
  console.Present();
  EXPECT_TRUE(console.view()->FramePending(console.screen()));
  EXPECT_EQ(Drain(pty.Master()).find('y'), std::string::npos);
  SetIdleDescriptors(IdleSource::Line, {});
  console.Present();
  EXPECT_FALSE(console.view()->FramePending(console.screen()));
  EXPECT_NE(Drain(pty.Master()).find('y'), std::string::npos);

  console.Restore();
  close(input[0]);
  close(input[1]);
}

TEST_F(FramePacing, NothingIsDrawnWhileSuspendedAndAResumedViewRedrawsAtOnce) {
  view->Draw(screen);
  terminal.Feed(Drain(readFd));
  view->Suspend();
  Drain(readFd);
  clock.Advance(1s);
  const unsigned before = view->Writes();
  Output(1);
  EXPECT_EQ(view->Writes(), before);
  view->Resume();
  // Within the frame of the last write, but the terminal was the child's.
  view->Draw(screen);
  terminal.Feed(Drain(readFd));
  EXPECT_EQ(view->Writes(), before + 1);
  EXPECT_NE(terminal.Row(1).find("line 1"), std::string::npos);
}

}  // namespace
}  // namespace reelhouse::platform
