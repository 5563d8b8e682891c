// The door as a board runs it for a caller on a line: through the UART model
// on a pseudo-terminal (/C:1 with REELHOUSE_COM1 naming it), and through the
// FOSSIL object on a telnet socket and on standard input and output. The
// local screen is a second pseudo-terminal; both sides are read back through
// a terminal emulator.

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/file_list_record.h"
#include "e2e/board_fixture.h"
#include "support/board_files.h"
#include "support/catalogue.h"
#include "support/loopback.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "support/terminal_side.h"

namespace reelhouse {
namespace {

using namespace std::chrono_literals;
using testing_support::CatalogueBytes;
using testing_support::Entry;
using testing_support::Pty;
using testing_support::PtyOptions;
using testing_support::PtyProcess;
using testing_support::TempDir;
using testing_support::TerminalSide;

enum class Line { Uart, Telnet, Stdio };

std::string LineName(const ::testing::TestParamInfo<Line>& info) {
  switch (info.param) {
    case Line::Uart:
      return "UartOnPseudoTerminal";
    case Line::Telnet:
      return "FossilTelnet";
    case Line::Stdio:
      return "FossilStdio";
  }
  return "";
}

class SerialE2e : public testing_support::DoorOnBoardTest<::testing::TestWithParam<Line>> {
 protected:
  void SetUp() override {
    board.Write("reelhous.ctl", "\r\nDOWNLOAD\\\r\n\r\n\r\n1\r\n\r\nUSERS.DAT\r\nDOOR.SYS\r\n\r\n\r\n");
    board.Write("FILELIST.DAT",
                CatalogueBytes({Entry("", "001", "Line one"), Entry("TESTFILE.ZIP", "001", "Line one")}));
    // SFDoors.Dat: user number, name, ..., line 5 not local, line 6 port, line 7 minutes.
    board.Write("SFDOORS.DAT", "17\r\nJOHN CALLER\r\nx\r\nx\r\n1\r\n1\r\n30\r\n");
  }

  void Start(const std::string& tickHz = "") {
    PtyOptions options;
    options.argv = {std::string(REELHOUSE_BIN_DIR) + "/reelhous", "/C:1", "/6"};
    options.env = {"REELHOUSE_DRIVES", "REELHOUSE_DOSDIRS",   "REELHOUSE_DIR_HANDOVER",
                   "REELHOUSE_FOSSIL", "TERM=xterm-256color", "REELHOUSE_CONSOLE=" + local.SlavePath()};
    if (!tickHz.empty()) options.env.push_back("REELHOUSE_TICK_HZ=" + tickHz);
    options.cwd = board.path().string();
    options.signalsBlockedAndIgnored = signalsBlockedAndIgnored;
    switch (GetParam()) {
      case Line::Uart:
        callerPty = std::make_unique<Pty>();
        options.env.push_back("REELHOUSE_COM1=" + callerPty->SlavePath());
        door = std::make_unique<PtyProcess>(options);
        caller = std::make_unique<TerminalSide>(callerPty->Master());
        break;
      case Line::Telnet: {
        int doorEnd = -1;
        ConnectPair(doorEnd, telnetFd);
        options.env.push_back("REELHOUSE_FOSSIL=fd:" + std::to_string(doorEnd));
        options.keepFds = {doorEnd};
        door = std::make_unique<PtyProcess>(options);
        close(doorEnd);
        caller =
            std::make_unique<TerminalSide>(telnetFd, testing_support::TerminalSideOptions{.telnet = true});
        break;
      }
      case Line::Stdio:
        options.env.push_back("REELHOUSE_FOSSIL=stdio");
        door = std::make_unique<PtyProcess>(options);
        caller = std::make_unique<TerminalSide>(door->Master());
        break;
    }
    localScreen = std::make_unique<TerminalSide>(local.Master());
  }

  // A TCP connection on the loopback: one end for the door, one for us.
  static void ConnectPair(int& doorEnd, int& ourEnd) {
    ASSERT_TRUE(testing_support::LoopbackPair(doorEnd, ourEnd));
  }

  // The caller's side goes away: the pseudo-terminal's other end, the
  // telnet client, or (on stdio) the board's terminal.
  void CallerHangsUp() {
    switch (GetParam()) {
      case Line::Uart:
        callerPty->CloseSlave();
        callerPty->CloseMaster();
        break;
      case Line::Telnet:
        close(telnetFd);
        telnetFd = -1;
        break;
      case Line::Stdio:
        door->HangUp();
        break;
    }
  }

  // The main menu's last bytes on the caller's line; nothing follows them
  // until the caller types.
  static constexpr std::string_view kMainMenuEnd =
      "Enter [L] for File List and Descriptions or [D] to Download Files\r\n";

  static constexpr std::string_view kMainMenuText = kMainMenuEnd.substr(0, kMainMenuEnd.size() - 2);

  // Past the display-mode menu to the main menu: every byte of it has come
  // on the caller's line, and the sysop's screen shows it (read, so that a
  // full terminal holds nothing up).
  void ToMainMenu() {
    ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->Screen().Text();
    caller->Write("1");
    ASSERT_TRUE(caller->WaitForData(kMainMenuEnd)) << caller->Screen().Text();
    ASSERT_TRUE(localScreen->WaitForText(kMainMenuText)) << localScreen->Screen().Text();
  }

  // The caller's line as the door left it (through our own end of the pair).
  termios& Mode() {
    static termios mode{};
    tcgetattr(callerPty->Slave(), &mode);
    return mode;
  }

  void ExpectExit(int code, std::chrono::milliseconds within) {
    const auto exit = door->WaitExit(within);
    ASSERT_TRUE(exit.has_value()) << "still running; local screen:\n" << localScreen->Screen().Text();
    EXPECT_EQ(*exit, code);
  }

  bool signalsBlockedAndIgnored = false;
};

TEST_P(SerialE2e, MenuKeysAndStatusLine) {
  Start();
  // The menu as bytes, the blank line after its last choice included: the
  // sysop's direct-video choices would stand there.
  const std::string_view menu =
      "\r\nBefore we get started, please pick a display mode: \r\n\r\n"
      "       \"1\" ANSI Color\r\n       \"2\" ANSI Monochrome\r\n\r\n";
  ASSERT_TRUE(caller->WaitForData(menu)) << caller->Screen().Text();
  EXPECT_EQ(caller->Data().find("\"M\""), std::string::npos);  // direct video is the sysop's only
  caller->Write("1");
  ASSERT_TRUE(caller->WaitForData(kMainMenuEnd)) << caller->Screen().Text();
  const std::size_t menuAt = caller->Data().find(kMainMenuEnd);
  const std::size_t colourAt = caller->Data().find("\x1B[");
  EXPECT_LT(colourAt, menuAt);  // ANSI colour from now on
  caller->Write("l");
  ASSERT_TRUE(caller->WaitForText("Filename = TESTFILE.ZIP")) << caller->Screen().Text();

  // The sysop sees the call mirrored, and who is on with the time left.
  ASSERT_TRUE(localScreen->WaitForText("Filename = TESTFILE.ZIP")) << localScreen->Screen().Text();
  const auto statusShows = [&](std::string_view text) {
    return localScreen->WaitUntil(
        [&] { return localScreen->Screen().RowTrimmed(25).find(text) != std::string::npos; });
  };
  EXPECT_TRUE(statusShows("JOHN CALLER, #17")) << localScreen->Screen().Text();
  EXPECT_TRUE(statusShows("Time:   2")) << localScreen->Screen().Text();  // 28 minutes and counting down
}

TEST_P(SerialE2e, BellAfterAMinuteTimeoutAfterTwo) {
  Start("2184");  // a minute is half a second
  ToMainMenu();
  ASSERT_TRUE(caller->WaitUntil([&] { return caller->Screen().Bells() >= 1; }, 5000ms));
  ExpectExit(0, 5000ms);
  EXPECT_TRUE(localScreen->WaitUntil([&] {
    return localScreen->Screen().Contains("No input for 2 minutes.");
  })) << localScreen->Screen().Text();
}

// A board that blocks and ignores every signal before it starts the door
// takes none of the door's own: the bell and the time-out still come, and
// SIGTERM and SIGHUP still end it at once.
TEST_P(SerialE2e, StartedWithEverySignalBlockedAndIgnoredTheDoorStillTimesOutAndEnds) {
  signalsBlockedAndIgnored = true;
  Start("2184");  // a minute is half a second
  ToMainMenu();
  ASSERT_TRUE(caller->WaitUntil([&] { return caller->Screen().Bells() >= 1; }, 5000ms));
  ExpectExit(0, 5000ms);
  EXPECT_TRUE(localScreen->WaitUntil([&] {
    return localScreen->Screen().Contains("No input for 2 minutes.");
  })) << localScreen->Screen().Text();

  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TearDown();
    Start();
    ToMainMenu();
    const auto sent = std::chrono::steady_clock::now();
    door->Signal(signal);
    ExpectExit(0, 5000ms);
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_LT(took, 2000ms);
    std::printf("%s to exit, every signal blocked and ignored at start: %lld ms\n", strsignal(signal),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  }
}

TEST_P(SerialE2e, CarrierLossEndsTheDoorWithinASecond) {
  Start();
  ToMainMenu();
  CallerHangsUp();
  ExpectExit(0, 1500ms);
  EXPECT_TRUE(
      localScreen->WaitUntil([&] { return localScreen->Screen().Contains("Carrier Dropped."); }, 2000ms))
      << localScreen->Screen().Text();
}

TEST_P(SerialE2e, F9SendsNoiseAndBellThenHangsUp) {
  Start("91");  // 36 ticks of low DTR in under half a second
  ToMainMenu();
  const std::size_t before = caller->Data().find(kMainMenuEnd) + kMainMenuEnd.size();
  ASSERT_EQ(write(local.Master(), "\x1b[20~", 5), 5);  // F9 on the sysop's xterm
  if (GetParam() == Line::Uart) {
    // The hang-up: the line's speed drops to 0 while the door holds it.
    ASSERT_TRUE(caller->WaitUntil([&] { return cfgetospeed(&Mode()) == B0; }, 5000ms));
    callerPty->CloseSlave();
  }
  // (Waited for before the exit: on stdio the exit's own reading takes the rest.)
  ASSERT_TRUE(
      caller->WaitUntil([&] { return caller->Data().size() > before && caller->Data().back() == '\x07'; }));
  ExpectExit(0, 5000ms);
  const std::string noise = caller->Data().substr(before);
  ASSERT_FALSE(noise.empty());
  EXPECT_EQ(noise.back(), '\x07');
  EXPECT_GE(noise.size(), 9u);
  EXPECT_LE(noise.size(), 23u);
  for (std::size_t i = 0; i + 1 < noise.size(); ++i) {
    EXPECT_GE(static_cast<unsigned char>(noise[i]), 33) << i;
    EXPECT_LE(static_cast<unsigned char>(noise[i]), 254) << i;
  }
  // And the caller's side sees the line end.
  if (GetParam() != Line::Stdio) {
    EXPECT_TRUE(caller->WaitForClose(2000ms));
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, SerialE2e, ::testing::Values(Line::Uart, Line::Telnet, Line::Stdio),
                         LineName);

}  // namespace
}  // namespace reelhouse

namespace reelhouse {
namespace {

class TelnetE2e : public SerialE2e {};

TEST_P(TelnetE2e, NegotiatesAndKeepsCommandsOutOfTheData) {
  Start();
  ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->Screen().Text();
  // We offer echo, suppress-go-ahead and binary, and ask for the last two.
  const std::string offered = caller->Raw().substr(0, 15);
  EXPECT_EQ(offered, std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x03\xFF\xFD\x00", 15));
  // The client agrees, asks for something we do not do, and says hello
  // with a command cut across two writes, before its menu key. The door's
  // refusal of the last request shows it has read the first write, the
  // command's first half with it, before the second half is sent.
  caller->Write(
      std::string("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x18\xFF", 19));
  ASSERT_TRUE(
      caller->WaitUntil([&] { return caller->Commands().find("\xFF\xFC\x18") != std::string::npos; }));
  caller->Write(
      std::string("\xF1"
                  "1",
                  2));  // IAC NOP, then the key
  ASSERT_TRUE(caller->WaitForText("Enter [L] for File List")) << caller->Screen().Text();

  // Commands in the middle of a typed line are not part of it; a doubled
  // IAC is the byte 255, which the line editor drops as not printable.
  caller->Write("d");
  ASSERT_TRUE(caller->WaitForText("WHAT FILE DO YOU WANT TO DOWNLOAD?")) << caller->Screen().Text();
  static constexpr char kTyped[] =
      "TEST\xFF\xFB\x1F"
      "FILE\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0.Z\xFF\xFFIP\r";
  caller->Write(std::string(kTyped, sizeof kTyped - 1));
  // The echo is in once the answer after the line has come.
  ASSERT_TRUE(caller->WaitForText("**Note [S] command only works on .ZIP and .ARJ files**"))
      << caller->Screen().Text();
  // The echo: what came between the prompt and the search.
  const std::string& data = caller->Data();
  const std::size_t prompt = data.rfind("ENTER FILE");
  const std::size_t searching = data.find("Searching...", prompt);
  ASSERT_NE(searching, std::string::npos);
  const std::string echo = data.substr(prompt, searching - prompt);
  EXPECT_NE(echo.find("TESTFILE.ZIP"), std::string::npos) << echo;
  EXPECT_EQ(echo.find('\xFF'), std::string::npos) << echo;
}

INSTANTIATE_TEST_SUITE_P(Lines, TelnetE2e, ::testing::Values(Line::Telnet), LineName);

class StdioE2e : public SerialE2e {};

TEST_P(StdioE2e, SighupEndsTheDoorAsCarrierLoss) {
  Start();
  ToMainMenu();
  door->Signal(SIGHUP);
  ExpectExit(0, 1000ms);
  EXPECT_TRUE(
      localScreen->WaitUntil([&] { return localScreen->Screen().Contains("Carrier Dropped."); }, 2000ms))
      << localScreen->Screen().Text();
}

INSTANTIATE_TEST_SUITE_P(Lines, StdioE2e, ::testing::Values(Line::Stdio), LineName);

}  // namespace
}  // namespace reelhouse
