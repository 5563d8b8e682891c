// The door as a board that writes DOOR32.SYS starts it: the board accepts
// the caller's telnet connection (or holds the caller's tty) and hands the
// door that descriptor in the drop file. The caller talks to the door on it
// directly; the sysop's screen is a second pseudo-terminal.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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
#include "support/vterm_screen.h"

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
using testing_support::VtermScreen;

// Two parameterised suites run the built reelhous program against a drop file in NODE1. In the
// first, Start opens a line of the parameter's kind, writes its descriptor number into the drop
// file, spawns the door with that descriptor kept open, and then reads two screens: the caller's
// and the sysop's. The control file and catalogue from SetUp have to be on disk before the spawn.
// The second suite writes drop files the door cannot use and checks the sysop's screen and the
// exit code.
enum class Handle { Telnet, Serial };

// gtest appends this to the test's name, so it has to be alphanumeric and different for each
// value.
std::string HandleName(const ::testing::TestParamInfo<Handle>& info) {
  return info.param == Handle::Telnet ? "TelnetSocket" : "SerialTty";
}

class Door32E2e : public testing_support::DoorOnBoardTest<::testing::TestWithParam<Handle>> {
 protected:
  void SetUp() override {
    board.Write("reelhous.ctl", "\r\nDOWNLOAD\\\r\n\r\n\r\n1\r\n\r\nUSERS.DAT\r\nDOOR32.SYS\r\n\r\n\r\n");
    board.Write("FILELIST.DAT", CatalogueBytes({Entry(""), Entry("TESTFILE.ZIP")}));
  }
  // The board's side: the caller's line open, DOOR32.SYS naming it, the
  // door started with that descriptor and the board's copy closed.
  void Start(const std::string& emulation) {
    int doorFd = -1;
    if (GetParam() == Handle::Telnet) {
      ASSERT_TRUE(testing_support::LoopbackPair(doorFd, telnetFd));
    } else {
      callerPty = std::make_unique<Pty>();
      doorFd = callerPty->Slave();
    }
    board.Write("NODE1/door32.sys",
                std::string(GetParam() == Handle::Telnet ? "2" : "1") + "\n" + std::to_string(doorFd) +
                    "\n38400\nFake Board 1.0\n7\nJane Doe\njd\n" + "20\n30\n" + emulation + "\n1\n");
    PtyOptions options;
    options.argv = {std::string(REELHOUSE_BIN_DIR) + "/reelhous", "/T:NODE1"};
    options.env = {"REELHOUSE_DRIVES", "REELHOUSE_FOSSIL", "TERM=xterm-256color",
                   "REELHOUSE_CONSOLE=" + local.SlavePath()};
    options.cwd = board.path().string();
    options.keepFds = {doorFd};
    door = std::make_unique<PtyProcess>(options);
    if (GetParam() == Handle::Telnet) {
      close(doorFd);
      caller = std::make_unique<TerminalSide>(telnetFd, testing_support::TerminalSideOptions{.telnet = true});
    } else {
      callerPty->CloseSlave();
      caller = std::make_unique<TerminalSide>(callerPty->Master());
    }
    localScreen = std::make_unique<TerminalSide>(local.Master());
  }
};

TEST_P(Door32E2e, TheCallerUsesTheHandedOverLineAndTheSysopSeesTheRealName) {
  // Emulation 2: the caller's terminal speaks AVATAR, so it is offered.
  Start("2");
  ASSERT_TRUE(caller->WaitForText("\"4\" AVATAR/1 Monochrome")) << caller->Screen().Text();
  caller->Write("1");
  ASSERT_TRUE(caller->WaitForText("Enter [L] for File List")) << caller->Screen().Text();
  ASSERT_TRUE(localScreen->WaitForText("Enter [L] for File List")) << localScreen->Screen().Text();
  ASSERT_TRUE(localScreen->WaitForText("Jane Doe, #7 jd")) << localScreen->Screen().Text();
  caller->Write("x");
  ASSERT_TRUE(caller->WaitForText("Exit Reelhouse Y/N ?")) << caller->Screen().Text();
  caller->Write("y");
  const auto exit = door->WaitExit(10000ms);
  ASSERT_TRUE(exit.has_value()) << localScreen->Screen().Text();
  EXPECT_EQ(*exit, 0);
  // A socket is a telnet line: the door negotiated on it. A tty carries
  // the caller's bytes as they are.
  if (GetParam() == Handle::Telnet) {
    EXPECT_FALSE(caller->Commands().empty());
  } else {
    EXPECT_TRUE(caller->Commands().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, Door32E2e, ::testing::Values(Handle::Telnet, Handle::Serial), HandleName);

// A board whose DOOR32.SYS is wrong: the door ends with code 5 naming the
// file, on the sysop's screen only, and exit code 255.
enum class BadFile { Short, NonNumericHandle, ClosedDescriptor, WrongKind };

std::string BadFileName(const ::testing::TestParamInfo<BadFile>& info) {
  switch (info.param) {
    case BadFile::Short:
      return "Short";
    case BadFile::NonNumericHandle:
      return "NonNumericHandle";
    case BadFile::ClosedDescriptor:
      return "ClosedDescriptor";
    case BadFile::WrongKind:
      return "PipeAsTelnetSocket";
  }
  // Reached only by a value outside the enumerators, since each of the four returns above.
  return "";
}

class BadDoor32E2e : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadDoor32E2e, EndsWithCode5NamingTheFile) {
  TempDir board;
  board.Write("reelhous.ctl", "\r\nDOWNLOAD\\\r\n\r\n\r\n1\r\n\r\nUSERS.DAT\r\nDOOR32.SYS\r\n\r\n\r\n");
  int pipeFds[2];
  // The pipe is opened in every case, though only WrongKind hands it over, so the closing lines at
  // the end need no condition.
  ASSERT_EQ(pipe(pipeFds), 0);
  // Starts with the newline that ends the handle's line, so each case supplies only the first two
  // lines.
  const std::string rest = "\n38400\nFake Board 1.0\n7\nJane Doe\njd\n20\n30\n1\n1\n";
  std::string text;
  std::vector<int> keep;
  switch (GetParam()) {
    case BadFile::Short:
      // Stops after three of the eleven lines.
      text = "2\n5\n38400\n";
      break;
    case BadFile::NonNumericHandle:
      text = "2\nfive" + rest;
      break;
    case BadFile::ClosedDescriptor:
      text = "2\n1000" + rest;  // far above anything the door opens
      break;
    case BadFile::WrongKind:
      text = "2\n" + std::to_string(pipeFds[1]) + rest;
      // The pipe has to stay open in the door. Otherwise this case would repeat ClosedDescriptor
      // and not test an open descriptor that is no socket.
      keep = {pipeFds[1]};
      break;
  }
  board.Write("NODE1/DOOR32.SYS", text);
  Pty local;
  PtyOptions options;
  options.argv = {std::string(REELHOUSE_BIN_DIR) + "/reelhous", "/T:NODE1"};
  options.env = {"REELHOUSE_DRIVES", "REELHOUSE_FOSSIL", "TERM=xterm-256color",
                 "REELHOUSE_CONSOLE=" + local.SlavePath()};
  options.cwd = board.path().string();
  options.keepFds = keep;
  PtyProcess door(options);
  TerminalSide sysop(local.Master());
  // The door's own terminal is drained during the wait too, so that the door cannot block on it
  // before its message reaches the sysop.
  sysop.alsoPump = [&] { door.Pump(); };
  ASSERT_TRUE(sysop.WaitForText("Now returning to BBS.")) << sysop.Text();
  const auto code = door.WaitExit(10s);
  ASSERT_TRUE(code.has_value());
  // The process ends with 255, while the 5 appears only in the message on the screen.
  EXPECT_EQ(*code, 255);
  EXPECT_TRUE(sysop.Screen().Contains("ERROR 5")) << sysop.Text();
  EXPECT_TRUE(sysop.Screen().Contains("Error in NODE1")) << sysop.Text();
  EXPECT_TRUE(sysop.Screen().Contains("Door32.Sys.  Check implementation.")) << sysop.Text();
  close(pipeFds[0]);
  close(pipeFds[1]);
}

INSTANTIATE_TEST_SUITE_P(Boards, BadDoor32E2e,
                         ::testing::Values(BadFile::Short, BadFile::NonNumericHandle,
                                           BadFile::ClosedDescriptor, BadFile::WrongKind),
                         BadFileName);

}  // namespace
}  // namespace reelhouse
