// The download road for a caller on a real line: the door run as a board
// runs it (/C:1, a drop file, the sysop's screen on a pseudo-terminal of its
// own), the caller on the UART model over a pseudo-terminal or on a telnet
// socket behind the FOSSIL. The door hands its line to dsz for the transfer
// and takes it back afterwards; lrzsz receives on the caller's side.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/file_list_record.h"
#include "support/line_receiver.h"
#include "support/loopback.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "support/vterm_screen.h"
#include "update/update.h"

namespace reelhouse {
namespace {

using namespace std::chrono_literals;
using testing_support::LineReceiver;
using testing_support::Pty;
using testing_support::PtyOptions;
using testing_support::PtyProcess;
using testing_support::TempDir;
using testing_support::VtermScreen;
using Clock = std::chrono::steady_clock;

enum class Line { Uart, Telnet };

std::string LineName(const ::testing::TestParamInfo<Line>& info) {
  return info.param == Line::Uart ? "UartOnPseudoTerminal" : "FossilTelnet";
}

std::uint32_t Little(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i)
    value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// One end of the line read into a terminal emulator; on a telnet line the
// commands are taken out first (state kept across reads). The emulator
// takes UTF-8: the caller's code page 437 graphics become '#', since only
// the texts are judged here.
class Screen {
 public:
  Screen(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}
  void Pump(std::chrono::milliseconds wait = 0ms) {
    pollfd in{fd_, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(wait.count())) <= 0) return;
    char buffer[4096];
    while (poll(&in, 1, 0) > 0 && (in.revents & POLLIN) != 0) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      std::string data;
      auto take = [&](unsigned char c) { data.push_back(c < 0x80 ? static_cast<char>(c) : '#'); };
      for (ssize_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(buffer[i]);
        if (!telnet_) {
          take(c);
        } else if (state_ == 0) {
          if (c == 0xFF) {
            state_ = 1;
          } else {
            take(c);
          }
        } else if (state_ == 1) {
          if (c == 0xFF) take(c);
          state_ = c == 0xFA ? 3 : (c >= 0xFB && c <= 0xFE) ? 2 : 0;
        } else if (state_ == 2) {
          state_ = 0;
        } else if (state_ == 3) {
          if (c == 0xFF) state_ = 4;
        } else {
          state_ = c == 0xF0 ? 0 : 3;
        }
      }
      screen_.Feed(data);
    }
  }
  bool WaitForText(std::string_view text, std::chrono::milliseconds wait = 15000ms) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      Pump();
      if (alsoPump) alsoPump();
      if (screen_.Contains(text)) return true;
      if (Clock::now() >= deadline) return false;
      Pump(20ms);
    }
  }
  void Write(std::string_view bytes) const {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  [[nodiscard]] std::string Text() const { return screen_.Text(); }
  // Another terminal to keep reading while this one is waited on: a screen
  // left unread fills its pseudo-terminal and holds the door up.
  std::function<void()> alsoPump;

 private:
  int fd_;
  bool telnet_;
  int state_ = 0;
  VtermScreen screen_{25, 80};
};

class RoadRemoteE2e : public ::testing::TestWithParam<Line> {
 protected:
  void SetUp() override {
    const auto root = board.path();
    std::filesystem::create_directories(root / "DL");
    std::filesystem::create_directories(root / "tapes");
    board.Write("reelhous.ctl", "\r\nC:\\DL\\\r\n\r\n\r\n1\r\n\r\nC:\\USERS.DAT\r\nC:\\DOOR.SYS\r\n\r\n\r\n");
    std::string catalogue;
    for (const char* name : {"", "PLAIN.BIN"}) {
      FileListRecord record;
      record.FileName = name;
      record.Volume = "001";
      FileListBytes bytes{};
      EncodeFileListRecord(record, bytes);
      catalogue.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    board.Write("FILELIST.DAT", catalogue);
    // Every byte value, IAC and the flow-control characters among them.
    sent.resize(120000);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>((i * 131) ^ (i >> 7));
    board.Write("work/PLAIN.BIN", sent);
    ASSERT_EQ(
        std::system(("cd " + (root / "work").string() + " && tar -cf ../tapes/001.tar PLAIN.BIN").c_str()),
        0);
    std::string users(2 * update::kUserRecordSize, '\0');
    users[0] = 3;
    users.replace(1, 3, "BOB");
    users[update::kUserRecordSize] = 5;
    users.replace(update::kUserRecordSize + 1, 5, "ALICE");
    board.Write("USERS.DAT", users);
    std::string drop;
    for (int line = 1; line <= 9; ++line) drop += "LINE" + std::to_string(line) + "\r\n";
    board.Write("DOOR.SYS", drop + "ALICE\r\n");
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
    if (GetParam() == Line::Uart) {
      callerPty = std::make_unique<Pty>();
      options.env.push_back("REELHOUSE_COM1=" + callerPty->SlavePath());
      door = std::make_unique<PtyProcess>(options);
      // The door holds the line now; our copy of the slave would keep the
      // carrier up after the caller hangs up.
      callerPty->CloseSlave();
      lineFd = callerPty->Master();
    } else {
      int doorEnd = -1;
      ConnectPair(doorEnd, telnetFd);
      options.env.push_back("REELHOUSE_FOSSIL=fd:" + std::to_string(doorEnd));
      options.env.push_back("REELHOUSE_COM1=/nonexistent/com1");
      options.keepFds = {doorEnd};
      door = std::make_unique<PtyProcess>(options);
      close(doorEnd);
      lineFd = telnetFd;
    }
    caller = std::make_unique<Screen>(lineFd, GetParam() == Line::Telnet);
    localScreen = std::make_unique<Screen>(local.Master(), false);
    // The door's own terminal gets the children's reports: read it too.
    caller->alsoPump = [this] {
      localScreen->Pump();
      door->Pump();
    };
    localScreen->alsoPump = [this] { door->Pump(); };
  }

  static void ConnectPair(int& doorEnd, int& ourEnd) {
    ASSERT_TRUE(testing_support::LoopbackPair(doorEnd, ourEnd));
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
  std::unique_ptr<Screen> caller;
  std::unique_ptr<Screen> localScreen;
};

TEST_P(RoadRemoteE2e, ZmodemOverTheCallersLineThenTheDoorHasTheLineBack) {
  ToProtocolPanel();
  caller->Pump(100ms);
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
  localScreen->Pump(200ms);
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
