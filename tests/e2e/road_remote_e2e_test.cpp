// The download road for a caller on a real line: the door run as a board
// runs it (/C:1, a drop file, the sysop's screen on a pseudo-terminal of its
// own), the caller on the UART model over a pseudo-terminal or on a telnet
// socket behind the FOSSIL. The door hands its line to dsz for the transfer
// and takes it back afterwards; lrzsz receives on the caller's side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/file_list_record.h"
#include "e2e/remote_road_board.h"
#include "support/board_files.h"
#include "support/catalogue.h"
#include "support/door_on_line.h"
#include "support/line_receiver.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "support/terminal_side.h"
#include "support/vterm_screen.h"
#include "update/update.h"

namespace reelhouse {
namespace {

using namespace std::chrono_literals;
using testing_support::LineReceiver;
using testing_support::TempDir;
using testing_support::VtermScreen;

using testing_support::Line;
using testing_support::LineName;

class RoadRemoteE2e : public testing_support::RemoteRoadBoard, public ::testing::WithParamInterface<Line> {
 protected:
  [[nodiscard]] Line LineKind() const override { return GetParam(); }

  // From the protocol panel: ZMODEM, received by rz on the caller's line,
  // until the door asks "Exit Reelhouse Y/N ?" again.
  void SendWithRz();
};

void RoadRemoteE2e::SendWithRz() {
  ToProtocolPanel();
  caller->Write("1\r");
  // dsz reports on the door's own terminal; the caller's program starts then.
  ASSERT_TRUE(door->WaitUntil(
      [&](const VtermScreen& screen) {
        localScreen->Pump();
        return screen.Contains("dsz: sending");
      },
      30s))
      << door->screen().Text();
  {
    TempDir inbox;
    LineReceiver rz({{"rz", "-b", "-y"}, lineFd, GetParam() == Line::Telnet, inbox.path()});
    const auto path = inbox.path() / "PLAIN.BIN";
    const bool complete = rz.Wait(90s, [&] {
      door->Pump();
      localScreen->Pump();
      return testing_support::FileHasSize(path, sent.size());
    });
    EXPECT_TRUE(complete);
    EXPECT_TRUE(inbox.Read("PLAIN.BIN") == sent);
  }
  // The receiver's relay may have taken the door's next lines off the
  // caller's side; the sysop's screen has them all.
  ASSERT_TRUE(localScreen->WaitForText("Exit Reelhouse Y/N ?", 60s)) << localScreen->Text();
}

TEST_P(RoadRemoteE2e, ZmodemOverTheCallersLineThenTheDoorHasTheLineBack) {
  SendWithRz();
  ASSERT_FALSE(HasFatalFailure());
  ExpectCredited(1, static_cast<std::uint32_t>(sent.size() / 1000));
  EXPECT_TRUE(std::filesystem::is_empty(board.path() / "DL"));
  EXPECT_FALSE(std::filesystem::exists(board.path() / "NULL"));
  // The door reads the line again: the caller's keys reach it, with the
  // carrier still up.
  caller->Write("n");
  ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome", 15s)) << caller->Text();
  Keys("1", "Enter [L] for File List");
  EXPECT_TRUE(door->Running());
  caller->Write("q");
  ASSERT_TRUE(caller->WaitForText("Exit Reelhouse Y/N ?")) << caller->Text();
  caller->Write("y");
  const auto code = door->WaitExit(10s);
  ASSERT_TRUE(code.has_value()) << localScreen->Text();
  EXPECT_EQ(*code, 0);
  ExpectCredited(1, static_cast<std::uint32_t>(sent.size() / 1000));
}

// A board that blocks and ignores every signal before it starts the door
// (SIGCHLD among them, which would have the children reaped unseen): the
// door still learns that the sender's receiver took the file, and credits it.
TEST_P(RoadRemoteE2e, StartedWithEverySignalBlockedAndIgnoredASendIsStillCredited) {
  signalsBlockedAndIgnored = true;
  SendWithRz();
  ASSERT_FALSE(HasFatalFailure());
  ExpectCredited(1, static_cast<std::uint32_t>(sent.size() / 1000));
  EXPECT_TRUE(std::filesystem::is_empty(board.path() / "DL"));
}

TEST_P(RoadRemoteE2e, CarrierLostAtTheProtocolPanelEndsTheDoorAndErasesTheCopy) {
  ToProtocolPanel();
  if (GetParam() == Line::Uart) {
    callerPty->CloseMaster();
  } else {
    close(telnetFd);
    telnetFd = -1;
  }
  const auto code = door->WaitExit(5s);
  ASSERT_TRUE(code.has_value()) << localScreen->Text();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(localScreen->WaitForText("Carrier Dropped.", 2s)) << localScreen->Text();
  EXPECT_TRUE(std::filesystem::is_empty(board.path() / "DL"));
  ExpectCredited(0, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, RoadRemoteE2e, ::testing::Values(Line::Uart, Line::Telnet), LineName);

}  // namespace
}  // namespace reelhouse
