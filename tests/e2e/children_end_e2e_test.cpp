// The door's children end with it, and nothing of theirs is left: a board
// that kills the door, asks it to end or loses the caller while a child runs
// (the sender, the tape) does not wait for the child to finish on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/remote_road_board.h"
#include "support/process_tree.h"

namespace reelhouse {
namespace {

using namespace std::chrono_literals;
using testing_support::Line;
using testing_support::LineName;
using testing_support::ProcessEntry;
using testing_support::VtermScreen;
using Clock = std::chrono::steady_clock;

std::string Names(const std::vector<ProcessEntry>& processes) {
  std::string names;
  for (const ProcessEntry& process : processes)
    names += process.name + "(" + std::to_string(process.pid) + ") ";
  return names;
}

bool HasProcess(const std::vector<ProcessEntry>& processes, const std::string& name) {
  for (const ProcessEntry& process : processes) {
    if (process.name == name) return true;
  }
  return false;
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class ChildrenEndE2e : public testing_support::RemoteRoadBoard, public ::testing::WithParamInterface<Line> {
 protected:
  [[nodiscard]] Line LineKind() const override { return GetParam(); }

  // At the protocol panel: ZMODEM chosen, and no receiver answers, so the
  // sender waits on the line. Gives the door's children once the sender runs.
  std::vector<ProcessEntry> SenderWaiting() {
    ToProtocolPanel();
    if (HasFatalFailure()) return {};
    caller->Write("1\r");
    std::vector<ProcessEntry> children;
    EXPECT_TRUE(door->WaitUntil(
        [&](const VtermScreen& screen) {
          localScreen->Pump();
          if (!screen.Contains("dsz: sending")) return false;
          children = testing_support::Descendants(door->Pid());
          return HasProcess(children, "dsz") && children.size() >= 3;
        },
        30s))
        << door->screen().Text() << "\nchildren: " << Names(children);
    return children;
  }

  bool OnlyInDownload(const std::vector<std::string>& names) {
    std::vector<std::string> there;
    for (const auto& entry : std::filesystem::directory_iterator(board.path() / "DL")) {
      there.push_back(entry.path().filename().string());
    }
    return there == names;
  }
};

TEST_P(ChildrenEndE2e, AKilledDoorsChildrenEndWithItAndTheNextDoorErasesItsCopyAlone) {
  board.Write("DL/OTHER.BIN", "the sysop's own file");
  // No terminal's hang-up takes the children along: only the door's death.
  doorHasTerminal = false;
  const std::vector<ProcessEntry> children = SenderWaiting();
  ASSERT_FALSE(children.empty());
  const auto killed = Clock::now();
  door->Signal(SIGKILL);
  ASSERT_TRUE(door->WaitExit(5s).has_value());
  const std::vector<ProcessEntry> left = testing_support::StillRunningAfter(children, 5s);
  EXPECT_TRUE(left.empty()) << "still running: " << Names(left);
  std::printf("children of a killed door gone %lld ms after the kill: %s\n", MsSince(killed),
              Names(children).c_str());
  // Nothing ran the exit steps: the copy is still there, and noted.
  ASSERT_TRUE(std::filesystem::exists(board.path() / "DL" / "PLAIN.BIN"));

  Forget();
  doorHasTerminal = true;
  Start();
  ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->Text();
  EXPECT_TRUE(OnlyInDownload({"OTHER.BIN"}));
  EXPECT_EQ(board.Read("DL/OTHER.BIN"), "the sysop's own file");
  EXPECT_FALSE(std::filesystem::exists(board.path() / "RESTORED.$$$"));
  ExpectCredited(0, 0);
}

TEST_P(ChildrenEndE2e, SignalDuringASendEndsTheSenderAndTheDoorAtOnceWithNoCredit) {
  for (const int signal : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    Forget();
    const std::vector<ProcessEntry> children = SenderWaiting();
    ASSERT_FALSE(children.empty());
    const auto signalled = Clock::now();
    door->Signal(signal);
    const auto code = door->WaitExit(20s);
    const long long exitMs = MsSince(signalled);
    ASSERT_TRUE(code.has_value()) << localScreen->Text();
    EXPECT_EQ(*code, 0);
    // A second for the children's SIGTERM, the exit steps, and room for a loaded machine.
    EXPECT_LT(exitMs, 3000);
    const std::vector<ProcessEntry> left = testing_support::StillRunningAfter(children, 2s);
    EXPECT_TRUE(left.empty()) << "still running: " << Names(left);
    std::printf("%s during a send: door ended after %lld ms\n", strsignal(signal), exitMs);
    EXPECT_TRUE(OnlyInDownload({}));
    EXPECT_FALSE(std::filesystem::exists(board.path() / "RESTORED.$$$"));
    ExpectCredited(0, 0);
  }
}

TEST_P(ChildrenEndE2e, LineLostDuringASlowRestoreEndsTheTapeAndTheDoorAtOnce) {
  // The volume comes from a drive (a pipe here) that delivers its first
  // blocks and then nothing more, as a slow one would.
  const auto volume = board.path() / "drive";
  const std::string tar = board.Read("tapes/001.tar");
  ASSERT_EQ(mkfifo(volume.c_str(), 0600), 0) << std::strerror(errno);
  tapeLibrary = volume;
  const int drive = open(volume.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(drive, 0) << std::strerror(errno);
  ASSERT_EQ(write(drive, tar.data(), 4096), 4096);

  ToRestore();
  std::vector<ProcessEntry> children;
  ASSERT_TRUE(caller->WaitUntil([&] {
    children = testing_support::Descendants(door->Pid());
    return HasProcess(children, "tape");
  })) << Names(children);
  const auto lost = Clock::now();
  if (GetParam() == Line::Uart) {
    callerPty->CloseMaster();
  } else {
    close(telnetFd);
    telnetFd = -1;
  }
  const auto code = door->WaitExit(40s);
  const long long exitMs = MsSince(lost);
  close(drive);
  ASSERT_TRUE(code.has_value()) << localScreen->Text();
  EXPECT_EQ(*code, 0);
  EXPECT_LT(exitMs, 3000);
  const std::vector<ProcessEntry> left = testing_support::StillRunningAfter(children, 2s);
  EXPECT_TRUE(left.empty()) << "still running: " << Names(left);
  std::printf("line lost during the restore: door ended after %lld ms\n", exitMs);
  EXPECT_TRUE(localScreen->WaitForText("Carrier Dropped.", 2s)) << localScreen->Text();
  EXPECT_TRUE(OnlyInDownload({}));
  EXPECT_FALSE(std::filesystem::exists(board.path() / "RESTORED.$$$"));
}

TEST_P(ChildrenEndE2e, ACrashAtTheQuestionAfterTheRestoreErasesTheCopy) {
  ToRestore();
  ASSERT_TRUE(caller->WaitForText("**Note [S]")) << caller->Text();
  ASSERT_TRUE(std::filesystem::exists(board.path() / "DL" / "PLAIN.BIN"));
  door->Signal(SIGSEGV);
  // Ended by the signal, however the handler before ours reports it.
  ASSERT_TRUE(door->WaitExit(20s).has_value());
  EXPECT_TRUE(OnlyInDownload({}));
  EXPECT_FALSE(std::filesystem::exists(board.path() / "RESTORED.$$$"));
  ExpectCredited(0, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, ChildrenEndE2e, ::testing::Values(Line::Uart, Line::Telnet), LineName);

}  // namespace
}  // namespace reelhouse
