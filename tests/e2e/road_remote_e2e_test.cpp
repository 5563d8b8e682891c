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
using testing_support::CatalogueBytes;
using testing_support::Entry;
using testing_support::EveryByte;
using testing_support::LineReceiver;
using testing_support::Little;
using testing_support::Pty;
using testing_support::PtyOptions;
using testing_support::PtyProcess;
using testing_support::TempDir;
using testing_support::TerminalSide;
using testing_support::TerminalSideOptions;
using testing_support::VtermScreen;
using testing_support::WriteTwoCallers;

using testing_support::Line;
using testing_support::LineName;

class RoadRemoteE2e : public ::testing::TestWithParam<Line> {
 protected:
  void SetUp() override {
    const auto root = board.path();
    std::filesystem::create_directories(root / "DL");
    std::filesystem::create_directories(root / "tapes");
    board.Write("reelhous.ctl", "\r\nC:\\DL\\\r\n\r\n\r\n1\r\n\r\nC:\\USERS.DAT\r\nC:\\DOOR.SYS\r\n\r\n\r\n");
    board.Write("FILELIST.DAT", CatalogueBytes({Entry(""), Entry("PLAIN.BIN")}));
    // Every byte value, IAC and the flow-control characters among them.
    sent = EveryByte(120000);
    board.Write("work/PLAIN.BIN", sent);
    ASSERT_EQ(
        std::system(("cd " + (root / "work").string() + " && tar -cf ../tapes/001.tar PLAIN.BIN").c_str()),
        0);
    WriteTwoCallers(board);
    // The door's own drop file: caller 2, on line 1, not local, 30 minutes.
    board.Write("SFDOORS.DAT", "2\r\nALICE\r\nx\r\nx\r\n1\r\n1\r\n30\r\n");
  }

  void TearDown() override {
    door.reset();
    if (telnetFd >= 0) close(telnetFd);
  }

  void Start() {
    PtyOptions options;
    options.argv = {std::string(REELHOUSE_BIN_DIR) + "/reelhous", "/C:1", "/6"};
    options.env = {"REELHOUSE_DOSDIRS",
                   "REELHOUSE_DIR_HANDOVER",
                   "REELHOUSE_LINE",
                   "REELHOUSE_FOSSIL",
                   "TERM=xterm-256color",
                   "COMSPEC=" + std::string(REELHOUSE_BIN_DIR) + "/doscmd",
                   "REELHOUSE_DRIVES=C=" + board.path().string(),
                   "REELHOUSE_TAPES=" + (board.path() / "tapes").string(),
                   "REELHOUSE_CONSOLE=" + local.SlavePath()};
    options.cwd = board.path().string();
    lineFd = testing_support::StartDoorOnLine(options, GetParam() == Line::Telnet, callerPty, telnetFd, door);
    ASSERT_GE(lineFd, 0) << "no loopback pair for the telnet line";
    // The caller's code page 437 graphics become '#': only the texts are judged here.
    caller = std::make_unique<TerminalSide>(
        lineFd, TerminalSideOptions{.telnet = GetParam() == Line::Telnet, .highBytesAsHash = true});
    localScreen =
        std::make_unique<TerminalSide>(local.Master(), TerminalSideOptions{.highBytesAsHash = true});
    // The door's own terminal gets the children's reports: read it too.
    caller->alsoPump = [this] {
      localScreen->Pump();
      door->Pump();
    };
    localScreen->alsoPump = [this] { door->Pump(); };
  }

  void Keys(const std::string& keys, const std::string& thenShown) {
    caller->Write(keys);
    ASSERT_TRUE(caller->WaitForText(thenShown))
        << "after \"" << keys << "\" waiting for \"" << thenShown << "\"; the caller's screen:\n"
        << caller->Text() << "\nthe local screen:\n"
        << (localScreen->Pump(), localScreen->Text());
  }

  // Search, found, restore, [D]: the protocol panel is up on both screens.
  void ToProtocolPanel() {
    Start();
    ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->Text();
    Keys("1", "Enter [L] for File List");
    Keys("d", "ENTER FILE");
    Keys("plain.bin\r", "**Note [S]");
    ASSERT_TRUE(std::filesystem::exists(board.path() / "DL" / "PLAIN.BIN"));
    Keys("D", "PROTOCOL CHOICE");
    // The panel ends with the cursor put in its field: every byte of it
    // has come on the caller's line. The sysop's screen shows it too (read,
    // so that a full terminal holds nothing up).
    ASSERT_TRUE(caller->WaitUntil([&] {
      const std::size_t panel = caller->Data().rfind("PROTOCOL CHOICE");
      return panel != std::string::npos && caller->Data().find("\x1B[17;34H", panel) != std::string::npos;
    })) << caller->Text();
    ASSERT_TRUE(localScreen->WaitForText("PROTOCOL CHOICE")) << localScreen->Text();
  }

  void ExpectCredited(std::uint16_t count, std::uint32_t kilobytes) {
    const std::string users = board.Read("USERS.DAT");
    const std::size_t alice = update::kUserRecordSize;
    EXPECT_EQ(Little(users, alice + update::kDownloadCountOffset, 2), count);
    EXPECT_EQ(Little(users, alice + update::kDownloadKilobytesOffset, 4), kilobytes);
    EXPECT_EQ(Little(users, update::kDownloadCountOffset, 2), 0u);
  }

  TempDir board;
  std::string sent;
  Pty local;
  std::unique_ptr<Pty> callerPty;
  int telnetFd = -1;
  int lineFd = -1;
  std::unique_ptr<PtyProcess> door;
  std::unique_ptr<TerminalSide> caller;
  std::unique_ptr<TerminalSide> localScreen;
};

TEST_P(RoadRemoteE2e, ZmodemOverTheCallersLineThenTheDoorHasTheLineBack) {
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
