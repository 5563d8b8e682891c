// Downloads on the lines boards hand the door, with the caller's receiver
// started as soon as the door has taken the choice of protocol:
//  - a raw socket (REELHOUSE_FOSSIL=fd:N:raw) from a board that speaks telnet
//    to the caller itself: it doubles IAC on the way out and takes the
//    caller's telnet apart on the way in, so the door must do neither, nor
//    negotiate;
//  - the same socket named by the board's DOOR32.SYS (comm type 2) with
//    REELHOUSE_DOOR32_SOCKET=raw, the credit found through the DOOR32.SYS
//    that the control file's line 8 names;
//  - standard input and output on the board's pseudo-terminal
//    (REELHOUSE_FOSSIL=stdio), where the receiver's first request waits on a
//    terminal when dsz takes the line.
// Every protocol arrives byte for byte, and starts on the receiver's first
// request rather than its retry 10 s later.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/file_list_record.h"
#include "e2e/board_fixture.h"
#include "platform/host/write_all.h"
#include "support/board_files.h"
#include "support/line_receiver.h"
#include "support/loopback.h"
#include "support/pty_process.h"
#include "support/telnet_view.h"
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

// The board between a telnet caller and the door's raw socket.
class TelnetBoard {
 public:
  TelnetBoard() {
    if (!testing_support::LoopbackPair(doorEnd_, boardEnd_)) throw std::runtime_error("loopback pair");
    int caller[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
      throw std::runtime_error("socketpair");
    callerEnd_ = caller[0];
    boardCaller_ = caller[1];
    relay_ = std::thread([this] { Relay(); });
  }
  ~TelnetBoard() {
    (void)!write(wake_[1], "x", 1);
    relay_.join();
    for (const int fd : {doorEnd_, boardEnd_, callerEnd_, boardCaller_, wake_[0], wake_[1]})
      if (fd >= 0) close(fd);
  }
  TelnetBoard(const TelnetBoard&) = delete;
  TelnetBoard& operator=(const TelnetBoard&) = delete;

  [[nodiscard]] int DoorEnd() const { return doorEnd_; }
  // The board's copy, once the door has its own.
  void CloseDoorEnd() {
    close(doorEnd_);
    doorEnd_ = -1;
  }
  [[nodiscard]] int CallerEnd() const { return callerEnd_; }
  // Every byte the door has sent on its socket.
  [[nodiscard]] std::string FromDoor() {
    std::lock_guard lock(mutex_);
    return fromDoor_;
  }

 private:
  void Relay() {
    testing_support::TelnetView callerTelnet;
    char buffer[16384];
    for (;;) {
      pollfd fds[3] = {{wake_[0], POLLIN, 0}, {boardEnd_, POLLIN, 0}, {boardCaller_, POLLIN, 0}};
      if (poll(fds, 3, -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        const ssize_t n = read(boardEnd_, buffer, sizeof buffer);
        if (n <= 0) {
          shutdown(boardCaller_, SHUT_RDWR);  // the door has gone: so has the caller's connection
          return;
        }
        std::string doubled;
        {
          std::lock_guard lock(mutex_);
          fromDoor_.append(buffer, static_cast<std::size_t>(n));
        }
        for (ssize_t i = 0; i < n; ++i) {
          doubled.push_back(buffer[i]);
          if (static_cast<unsigned char>(buffer[i]) == 0xFF) doubled.push_back(buffer[i]);
        }
        if (!platform::WriteAll(boardCaller_, doubled)) return;
      }
      if (fds[2].revents != 0) {
        const ssize_t n = read(boardCaller_, buffer, sizeof buffer);
        if (n <= 0) {
          shutdown(boardEnd_, SHUT_RDWR);
          return;
        }
        const std::string plain = callerTelnet.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        if (!platform::WriteAll(boardEnd_, plain)) return;
      }
    }
  }

  int doorEnd_ = -1, boardEnd_ = -1, callerEnd_ = -1, boardCaller_ = -1;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::string fromDoor_;
  std::thread relay_;
};

enum class BoardLine { RawSocket, Door32RawSocket, StdioTerminal };

struct Protocol {
  const char* name;
  char choice;
  std::vector<std::string> receiver;
};

const Protocol kProtocols[] = {
    {"Zmodem", '1', {"rz", "-b", "-y"}},
    {"YmodemG", '2', {"rb", "-b", "-y"}},
    {"Ymodem", '3', {"rb", "-b", "-y"}},
    {"Xmodem", '4', {"rx", "-b", "-y", "PLAIN.BIN"}},
};

using Param = std::tuple<BoardLine, int>;

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
  const BoardLine line = std::get<0>(info.param);
  return std::string(line == BoardLine::RawSocket         ? "RawSocket"
                     : line == BoardLine::Door32RawSocket ? "Door32RawSocket"
                                                          : "StdioTerminal") +
         kProtocols[std::get<1>(info.param)].name;
}

class BoardLinesE2e : public testing_support::DoorOnBoardTest<::testing::TestWithParam<Param>> {
 protected:
  void SetUp() override {
    board.Write("reelhous.ctl", testing_support::kDoorSysControl);
    // Every byte value, IAC among them; whole blocks, so XMODEM pads nothing.
    sent = EveryByte(96 * 1024);
    ASSERT_NO_FATAL_FAILURE(testing_support::MakePlainBinBoard(board, sent));
    testing_support::WriteAliceDropFile(board);
  }

  [[nodiscard]] bool Raw() const { return std::get<0>(GetParam()) != BoardLine::StdioTerminal; }
  [[nodiscard]] bool Door32() const { return std::get<0>(GetParam()) == BoardLine::Door32RawSocket; }
  [[nodiscard]] const Protocol& Chosen() const { return kProtocols[std::get<1>(GetParam())]; }

  void Start() {
    PtyOptions options = DoorOptions({"/C:1", "/6"});
    options.env.push_back("REELHOUSE_COM1=/nonexistent/com1");
    if (Raw()) {
      telnetBoard = std::make_unique<TelnetBoard>();
      const std::string fd = std::to_string(telnetBoard->DoorEnd());
      if (Door32()) {
        board.Write("reelhous.ctl",
                    "\r\nC:\\DL\\\r\n\r\n\r\n1\r\n\r\nC:\\USERS.DAT\r\nC:\\DOOR32.SYS\r\n\r\n\r\n");
        board.Write("DOOR32.SYS",
                    "2\r\n" + fd + "\r\n115200\r\nBoard\r\n2\r\nALICE\r\nAL\r\n10\r\n30\r\n1\r\n1\r\n");
        options.argv = {std::string(REELHOUSE_BIN_DIR) + "/reelhous", "/T:C:\\"};
        options.env.push_back("REELHOUSE_DOOR32_SOCKET=raw");
      } else {
        options.env.push_back("REELHOUSE_FOSSIL=fd:" + fd + ":raw");
      }
      options.keepFds = {telnetBoard->DoorEnd()};
      door = std::make_unique<PtyProcess>(options);
      telnetBoard->CloseDoorEnd();
      lineFd = telnetBoard->CallerEnd();
    } else {
      options.env.push_back("REELHOUSE_FOSSIL=stdio");
      door = std::make_unique<PtyProcess>(options);
      lineFd = door->Master();
    }
    caller =
        std::make_unique<TerminalSide>(lineFd, TerminalSideOptions{.telnet = Raw(), .highBytesAsHash = true});
    localScreen =
        std::make_unique<TerminalSide>(local.Master(), TerminalSideOptions{.highBytesAsHash = true});
    caller->alsoPump = [this] {
      localScreen->Pump();
      if (Raw()) door->Pump();  // the door's own terminal; on stdio it is the caller's line
    };
    localScreen->alsoPump = [this] {
      if (Raw()) door->Pump();
    };
  }

  std::string sent;
  std::unique_ptr<TelnetBoard> telnetBoard;
};

TEST_P(BoardLinesE2e, TheDownloadStartsOnTheReceiversFirstRequestAndArrivesByteForByte) {
  Start();
  ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->Text();
  Keys("1", "Enter [L] for File List");
  Keys("d", "ENTER FILE");
  Keys("plain.bin\r", "**Note [S]");
  Keys("D", "PROTOCOL CHOICE");
  std::size_t panel = std::string::npos;
  ASSERT_TRUE(caller->WaitUntil([&] {
    panel = caller->Data().rfind("PROTOCOL CHOICE");
    return panel != std::string::npos && caller->Data().find("\x1B[17;34H", panel) != std::string::npos;
  })) << caller->Text();
  // The door has taken the choice once it has echoed it and ended its line.
  caller->Write(std::string(1, Chosen().choice) + "\r");
  ASSERT_TRUE(caller->WaitUntil([&] {
    return caller->Data().find(std::string(1, Chosen().choice) + "\r\n", panel) != std::string::npos;
  })) << caller->Text();
  if (Raw()) {
    const std::string beforeTransfer = telnetBoard->FromDoor();
    EXPECT_EQ(beforeTransfer.find('\xFF'), std::string::npos) << "the door spoke telnet on a raw socket";
    EXPECT_EQ(caller->Commands(), "");
  }
  {
    TempDir inbox;
    const auto asked = std::chrono::steady_clock::now();
    LineReceiver receiver({Chosen().receiver, lineFd, Raw(), inbox.path()});
    const auto path = inbox.path() / "PLAIN.BIN";
    std::optional<std::chrono::steady_clock::time_point> complete;
    receiver.Wait(60s, [&] {
      localScreen->Pump();
      if (Raw()) door->Pump();
      if (!complete && testing_support::FileHasSize(path, sent.size()))
        complete = std::chrono::steady_clock::now();
      return complete.has_value();
    });
    ASSERT_TRUE(complete) << "received " << inbox.Read("PLAIN.BIN").size() << " of " << sent.size()
                          << " bytes; the local screen:\n"
                          << localScreen->Text();
    // The receivers ask again after 10 s: well before that, the first request was answered.
    EXPECT_LT(*complete - asked, 7s) << "the transfer waited for the receiver's retry";
    EXPECT_TRUE(inbox.Read("PLAIN.BIN") == sent) << "the file arrived changed";
  }
  // The receiver's relay may have taken the door's next lines off the
  // caller's side; the sysop's screen has them all.
  ASSERT_TRUE(localScreen->WaitForText("Exit Reelhouse Y/N ?", 60s)) << localScreen->Text();
  const std::string users = board.Read("USERS.DAT");
  EXPECT_EQ(Little(users, update::kUserRecordSize + update::kDownloadCountOffset, 2), 1u);
  caller->Write("y");
  const auto code = door->WaitExit(10s);
  ASSERT_TRUE(code.has_value()) << localScreen->Text();
  EXPECT_EQ(*code, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, BoardLinesE2e,
                         ::testing::Combine(::testing::Values(BoardLine::RawSocket,
                                                              BoardLine::Door32RawSocket,
                                                              BoardLine::StdioTerminal),
                                            ::testing::Range(0, 4)),
                         ParamName);

}  // namespace
}  // namespace reelhouse
