// The door as today's boards start it: a DOOR32.SYS with comm type 2 and
// handle -1 for a door on standard input and output (behind a board that
// turns every LF into CR LF), a type-0 DOOR32.SYS with the sysop's
// REELHOUSE_FOSSIL=stdio, and a BBSDEV.DRP named in BBSDEV_DRP for each
// communications type a board runs this door with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/file_list_record.h"
#include "e2e/board_fixture.h"
#include "platform/host/write_all.h"
#include "support/board_files.h"
#include "support/line_receiver.h"
#include "support/loopback.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "support/terminal_side.h"
#include "update/update.h"

namespace reelhouse {
namespace {

using namespace std::chrono_literals;
using testing_support::EveryByte;
using testing_support::LineReceiver;
using testing_support::Little;
using testing_support::Pty;
using testing_support::PtyOptions;
using testing_support::PtyProcess;
using testing_support::TempDir;
using testing_support::TerminalSide;
using testing_support::TerminalSideOptions;

// The board between the door's pty and the caller: what the door writes
// reaches the caller with every LF turned into CR LF, what the caller
// sends reaches the door as it is. It ends when the door's side closes.
class LfToCrLfBoard {
 public:
  LfToCrLfBoard(int doorMaster, std::string mark) : master_(doorMaster), mark_(std::move(mark)) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) != 0) ends_[0] = ends_[1] = -1;
    if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { Relay(); });
  }
  ~LfToCrLfBoard() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    for (const int fd : {ends_[0], ends_[1], stop_[0], stop_[1]}) close(fd);
  }
  LfToCrLfBoard(const LfToCrLfBoard&) = delete;
  LfToCrLfBoard& operator=(const LfToCrLfBoard&) = delete;

  [[nodiscard]] int CallerEnd() const { return ends_[1]; }
  // The mark has passed from the door to the caller.
  [[nodiscard]] bool MarkPassed() const { return markPassed_; }
  // The door's side of the pty has gone: the door has ended.
  [[nodiscard]] bool Ended() const { return ended_; }

 private:
  void Relay() {
    std::string seen;
    char buffer[16384];
    for (;;) {
      pollfd fds[3] = {{stop_[0], POLLIN, 0}, {master_, POLLIN, 0}, {ends_[0], POLLIN, 0}};
      if (poll(fds, 3, -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        std::string out;
        for (ssize_t i = 0; i < n; ++i) {
          if (buffer[i] == '\n') out.push_back('\r');
          out.push_back(buffer[i]);
        }
        if (!markPassed_) {
          seen.append(buffer, static_cast<std::size_t>(n));
          if (seen.find(mark_) != std::string::npos) markPassed_ = true;
        }
        if (!platform::WriteAll(ends_[0], out)) break;
      }
      if (fds[2].revents != 0) {
        const ssize_t n = read(ends_[0], buffer, sizeof buffer);
        if (n <= 0) break;
        if (!platform::WriteAll(master_, std::string_view(buffer, static_cast<std::size_t>(n)))) break;
      }
    }
    ended_ = true;
  }

  int master_;
  int ends_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  std::string mark_;
  std::atomic<bool> markPassed_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// "YYYY-MM-DDTHH:MM:SSZ", that many seconds from now.
std::string UtcIn(std::int64_t seconds) {
  const std::time_t at = std::time(nullptr) + static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A BBSDEV.DRP for ALICE (alias) with the given line and 30 minutes left.
std::string BbsDev(const std::string& type, const std::string& parameter, const std::string& encoding,
                   const std::string& localDisplay) {
  const std::vector<std::string> lines = {
      "1.0",    type, parameter,   "ALICE", "u-2", "80", "25", "Y",         "N", "", UtcIn(30 * 60 + 30),
      encoding, "en", "Board 2.0", "Board", "Sys", "10", "1",  localDisplay};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

class BoardsE2e : public testing_support::DoorOnBoardTest<> {
 protected:
  void SetUp() override {
    sent = EveryByte(60000);
    ASSERT_NO_FATAL_FAILURE(testing_support::MakePlainBinBoard(board, sent));
  }
  // reelhous.ctl naming the drop file update reads (line 8).
  void Control(const std::string& dropFile) {
    board.Write("reelhous.ctl",
                "\r\nC:\\DL\\\r\n\r\n\r\n1\r\n\r\nC:\\USERS.DAT\r\n" + dropFile + "\r\nC:\\\r\n\r\n");
  }

  PtyOptions Options(const std::vector<std::string>& arguments, bool localScreen = true) {
    PtyOptions options = DoorOptions(arguments, {}, localScreen);
    options.env.push_back("REELHOUSE_CALLER_CHARSET");
    options.env.push_back("BBSDEV_DRP");
    return options;
  }

  void ExpectAliceCredited(std::uint16_t count) {
    const std::string users = board.Read("USERS.DAT");
    const std::size_t alice = update::kUserRecordSize;
    EXPECT_EQ(Little(users, alice + update::kDownloadCountOffset, 2), count);
    EXPECT_EQ(Little(users, alice + update::kDownloadKilobytesOffset, 4), count * (sent.size() / 1000));
  }

  std::string sent;
};

TEST_F(BoardsE2e, Door32StdioBehindABoardThatTurnsLfIntoCrLfDownloadsWithEscapedZmodem) {
  Control("C:\\NODE1\\DOOR32.SYS");
  board.Write("NODE1/door32.sys",
              "2\r\n-1\r\n38400\r\nBoard 1.0\r\n2\r\nALICE\r\nali\r\n10\r\n30\r\n1\r\n1\r\n");
  PtyOptions options = Options({"/T:C:\\NODE1"});
  options.env.push_back("REELHOUSE_DSZ_ESCAPE=1");
  door = std::make_unique<PtyProcess>(options);
  // The sender's first header (ZRQINIT) marks the start of the transfer;
  // dsz's own report stays off a line that is its standard error too.
  LfToCrLfBoard relay(door->Master(), "**\x18\x42\x30\x30");  // ** ZDLE B 00
  caller = std::make_unique<TerminalSide>(relay.CallerEnd(), TerminalSideOptions{.highBytesAsHash = true});
  localScreen = std::make_unique<TerminalSide>(local.Master(), TerminalSideOptions{.highBytesAsHash = true});
  caller->alsoPump = [this] { localScreen->Pump(); };

  // The caller is on the line, not at the console: no direct-video choices.
  ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->Text();
  EXPECT_EQ(caller->Data().find("Direct Video"), std::string::npos);
  EXPECT_EQ(caller->Data().find("Caller's line"), std::string::npos);  // the sysop's, not the caller's
  Keys("1", "Enter [L] for File List");
  Keys("d", "ENTER FILE");
  Keys("plain.bin\r", "**Note [S]");
  Keys("D", "PROTOCOL CHOICE");
  ASSERT_TRUE(caller->WaitUntil([&] {
    const std::size_t panel = caller->Data().rfind("PROTOCOL CHOICE");
    return panel != std::string::npos && caller->Data().find("\x1B[17;34H", panel) != std::string::npos;
  })) << caller->Text();
  caller->Write("1\r");
  ASSERT_TRUE(localScreen->WaitUntil([&] { return relay.MarkPassed(); }, 30s)) << localScreen->Text();
  {
    TempDir inbox;
    LineReceiver rz({{"rz", "-b", "-y"}, relay.CallerEnd(), false, inbox.path()});
    const auto path = inbox.path() / "PLAIN.BIN";
    EXPECT_TRUE(rz.Wait(90s, [&] {
      localScreen->Pump();
      return testing_support::FileHasSize(path, sent.size());
    }));
    EXPECT_TRUE(inbox.Read("PLAIN.BIN") == sent);
  }
  ASSERT_TRUE(localScreen->WaitForText("Exit Reelhouse Y/N ?", 60s)) << localScreen->Text();
  ExpectAliceCredited(1);
  caller->Write("y");
  ASSERT_TRUE(localScreen->WaitUntil([&] { return relay.Ended(); })) << localScreen->Text();
  const auto code = door->WaitExit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

TEST_F(BoardsE2e, Door32TypeZeroRunsOnStdioWhenTheSysopNamesThatLine) {
  Control("C:\\NODE1\\DOOR32.SYS");
  board.Write("NODE1/DOOR32.SYS",
              "0\r\n0\r\n38400\r\nBoard 3.22\r\n2\r\nALICE\r\nali\r\n10\r\n30\r\n1\r\n1\r\n");
  PtyOptions options = Options({"/T:C:\\NODE1"});
  options.env.push_back("REELHOUSE_FOSSIL=stdio");
  door = std::make_unique<PtyProcess>(options);
  caller = std::make_unique<TerminalSide>(door->Master(), TerminalSideOptions{.highBytesAsHash = true});
  localScreen = std::make_unique<TerminalSide>(local.Master(), TerminalSideOptions{.highBytesAsHash = true});
  caller->alsoPump = [this] { localScreen->Pump(); };
  ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->Text();
  EXPECT_EQ(caller->Data().find("Direct Video"), std::string::npos);
  Keys("1", "Enter [L] for File List");
  ASSERT_TRUE(localScreen->WaitForText("Enter [L] for File List")) << localScreen->Text();
  EXPECT_EQ(caller->Data().find("Caller's line"), std::string::npos);
  Keys("x", "Exit Reelhouse Y/N ?");
  caller->Write("y");
  const auto code = door->WaitExit(10s);
  ASSERT_TRUE(code.has_value()) << localScreen->Text();
  EXPECT_EQ(*code, 0);
}

enum class Comm { Local, Stdio, SocketTelnet };

std::string CommName(const ::testing::TestParamInfo<Comm>& info) {
  switch (info.param) {
    case Comm::Local:
      return "Local";
    case Comm::Stdio:
      return "Stdio";
    case Comm::SocketTelnet:
      return "SocketTelnet";
  }
  return "";
}

class BbsDevE2e : public BoardsE2e, public ::testing::WithParamInterface<Comm> {
 protected:
  // The board names its file in the door's environment.
  PtyOptions WithBbsDev(PtyOptions options) const {
    options.env.push_back("BBSDEV_DRP=" + (board.path() / "NODE1" / "BBSDEV.DRP").string());
    return options;
  }
};

// The minutes the status line shows after "Time:", or -1.
double StatusMinutes(const std::string& status) {
  const std::size_t at = status.find("Time:");
  if (at == std::string::npos) return -1;
  try {
    return std::stod(status.substr(at + 5));
  } catch (const std::exception&) {
    return -1;
  }
}

TEST_P(BbsDevE2e, TheBoardsLineNameTimeAndCharacterSet) {
  Control("C:\\NODE1\\BBSDEV.DRP");
  // The command line of an older door entry: its drop-file option is passed over.
  std::vector<std::string> arguments = {"/S:C:\\NODE1"};
  int doorEnd = -1;
  switch (GetParam()) {
    case Comm::Local: {
      board.Write("NODE1/BBSDEV.DRP", BbsDev("local", "", "IBM437", "Y"));
      door = std::make_unique<PtyProcess>(WithBbsDev(Options(arguments, false)));
      break;
    }
    case Comm::Stdio: {
      board.Write("NODE1/BBSDEV.DRP", BbsDev("stdio", "", "UTF-8", "Y"));
      // The file's character set wins over the sysop's own setting.
      PtyOptions options = WithBbsDev(Options(arguments));
      options.env.push_back("REELHOUSE_CALLER_CHARSET=auto");
      door = std::make_unique<PtyProcess>(options);
      caller = std::make_unique<TerminalSide>(door->Master());
      break;
    }
    case Comm::SocketTelnet: {
      ASSERT_TRUE(testing_support::LoopbackPair(doorEnd, telnetFd));
      // No local display, and no REELHOUSE_CONSOLE to say otherwise.
      board.Write("NODE1/BBSDEV.DRP", BbsDev("socket", std::to_string(doorEnd), "IBM437", "N"));
      PtyOptions options = WithBbsDev(Options(arguments, false));
      options.keepFds = {doorEnd};
      door = std::make_unique<PtyProcess>(options);
      close(doorEnd);
      caller = std::make_unique<TerminalSide>(telnetFd, TerminalSideOptions{.telnet = true});
      break;
    }
  }
  if (GetParam() == Comm::Local) {
    // The sysop at the console: the local screen's own choices are offered.
    ASSERT_TRUE(door->WaitForText("\"C\" Direct Video Color")) << door->screen().Text();
    EXPECT_NE(door->Output().find("Caller's line: none, the caller is at the console"), std::string::npos);
    door->Write("1");
    ASSERT_TRUE(door->WaitForText("Enter [L] for File List")) << door->screen().Text();
    door->Write("x");
    ASSERT_TRUE(door->WaitForText("Exit Reelhouse Y/N ?")) << door->screen().Text();
    door->Write("y");
    const auto code = door->WaitExit(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    return;
  }
  localScreen = std::make_unique<TerminalSide>(local.Master());
  caller->alsoPump = [this] {
    localScreen->Pump();
    if (GetParam() == Comm::SocketTelnet) door->Pump();
  };
  ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->Text();
  EXPECT_EQ(caller->Data().find("Direct Video"), std::string::npos);
  Keys("1", "Enter [L] for File List");
  if (GetParam() == Comm::Stdio) {
    // Line 12 says UTF-8: the title's code page 437 sharp s goes as UTF-8,
    // and the terminal was not asked first.
    EXPECT_NE(caller->Data().find("Reelhouse version 1.00\xC3\x9F"), std::string::npos);
    EXPECT_EQ(caller->Data().find("\x1B[6n"), std::string::npos);
    // The sysop sees who is on and the time to the log-off, less two minutes.
    ASSERT_TRUE(localScreen->WaitUntil([&] {
      const std::string status = localScreen->Screen().RowTrimmed(25);
      const double minutes = StatusMinutes(status);
      return status.find("ALICE") != std::string::npos && minutes >= 27.0 && minutes <= 28.0;
    })) << localScreen->Text();
  } else {
    EXPECT_NE(caller->Data().find("Reelhouse version 1.00\xE1"), std::string::npos);
    EXPECT_FALSE(caller->Commands().empty());  // a telnet socket: the door negotiated
    // Line 19 said no local display: the door's own terminal got only the
    // line's report on standard error, no screen.
    ASSERT_TRUE(door->WaitUntil([&](const auto&) {
      return door->Output().find("Caller's line: telnet socket on descriptor ") != std::string::npos;
    })) << door->Output();
    EXPECT_EQ(door->Output().find("Enter [L]"), std::string::npos) << door->Output();
  }
  Keys("x", "Exit Reelhouse Y/N ?");
  caller->Write("y");
  const auto code = door->WaitExit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

INSTANTIATE_TEST_SUITE_P(Boards, BbsDevE2e, ::testing::Values(Comm::Local, Comm::Stdio, Comm::SocketTelnet),
                         CommName);

}  // namespace
}  // namespace reelhouse
