// Bytes from the caller are never lost or held back at the line: what
// arrives while the door cannot read (stopped, or busy) waits in the kernel
// until the door has room, and what the door took from the line but had not
// read when a transfer program takes the line over goes to that program
// first.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <string_view>

#include "e2e/remote_road_board.h"

namespace reelhouse {
namespace {

using namespace std::chrono_literals;
using testing_support::Line;
using testing_support::LineName;

std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++count;
  return count;
}

class LineBytesE2e : public testing_support::RemoteRoadBoard, public ::testing::WithParamInterface<Line> {
 protected:
  [[nodiscard]] Line LineKind() const override { return GetParam(); }
};

// 4,020 bytes typed while the door is stopped: 1,340 rounds of a key the
// main menu does not know, "N" at "Exit Reelhouse Y/N ?" and "1" at the
// display-mode menu that comes again (which passes over a "z"), the last
// round ended with "Y". Every round is played, so the door ends.
TEST_P(LineBytesE2e, BytesThatArriveWhileTheDoorIsStoppedAllArrive) {
  Start();
  ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->Text();
  caller->Write("1");
  ASSERT_TRUE(caller->WaitForData("or [D] to Download Files\r\n")) << caller->Text();
  constexpr int kRounds = 1340;
  std::string keys = "xNz";
  for (int i = 2; i < kRounds; ++i) keys += "1xN";
  keys += "1xY";
  ASSERT_EQ(keys.size(), 4020u);

  door->Signal(SIGSTOP);
  siginfo_t stopped{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(door->Pid()), &stopped, WSTOPPED | WNOWAIT), 0);
  caller->Write(keys);
  door->Signal(SIGCONT);
  // Read as it comes: the door's answers fill the line otherwise.
  std::size_t rounds = 0;
  std::size_t looked = 0;
  constexpr std::string_view kPrompt = "Exit Reelhouse Y/N ?";
  EXPECT_TRUE(caller->WaitUntil(
      [&] {
        rounds += Count(caller->Data().substr(looked), kPrompt);
        looked = caller->Data().size() - std::min(caller->Data().size(), kPrompt.size() - 1);
        return rounds >= kRounds && caller->Closed();
      },
      60s))
      << "rounds seen: " << rounds;
  EXPECT_EQ(rounds, static_cast<std::size_t>(kRounds));
  const auto code = door->WaitExit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

// The receiver started at once: its first request comes in the same write
// as the choice of protocol, and the door has taken it from the line with
// the choice. It reaches the sender, whose first block follows.
TEST_P(LineBytesE2e, TheReceiversRequestTypedWithTheChoiceReachesTheSender) {
  // Started by a board that blocks and ignores every signal: the restore
  // and the sender are children whose ends the door still waits for.
  signalsBlockedAndIgnored = true;
  ToProtocolPanel();
  ASSERT_FALSE(HasFatalFailure());
  const std::size_t before = caller->Data().size();
  caller->Write("4\rC");
  // XMODEM's first block: SOH, block 1, its complement, the file's first 128 bytes.
  const std::string block = std::string("\x01\x01\xFE", 3) + sent.substr(0, 128);
  ASSERT_TRUE(caller->WaitUntil([&] { return caller->Data().find(block, before) != std::string::npos; }, 20s))
      << caller->Text() << "\nthe door's terminal:\n"
      << door->screen().Text();
  // Cancelled: no credit, and the door goes on.
  caller->Write(std::string(8, '\x18'));
  ASSERT_TRUE(caller->WaitForText("Exit Reelhouse Y/N ?", 30s)) << caller->Text();
  ExpectCredited(0, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineBytesE2e, ::testing::Values(Line::Uart, Line::Telnet), LineName);

}  // namespace
}  // namespace reelhouse
