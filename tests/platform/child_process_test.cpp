#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>

namespace reelhouse::platform {
namespace {

// The parent ignores SIGPIPE and blocks it and SIGUSR1 for the whole test, as
// dsz and the door do around their own children.
class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldPipe_ = std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &oldMask_);
  }
  void TearDown() override {
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    std::signal(SIGPIPE, oldPipe_);
  }

 private:
  sigset_t oldMask_{};
  void (*oldPipe_)(int) = SIG_DFL;
};

// A line of /proc/PID/status ("SigIgn:\t0000000000001000") as a number.
unsigned long long StatusMask(const std::string& status, const std::string& field) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << field << " missing from " << status;
  return ~0ULL;
}

TEST_F(ChildProcessTest, ChildGetsDefaultSignalsAndAnEmptyMask) {
  ChildSpec launch;
  launch.program = "cat";
  launch.searchPath = true;
  launch.argv = {"cat", "/proc/self/status"};
  std::string status;
  std::string error;
  ASSERT_EQ(RunAndCapture(launch, &status, &error), 0) << error;
  EXPECT_EQ(StatusMask(status, "SigIgn") & (1ULL << (SIGPIPE - 1)), 0U) << status;
  EXPECT_EQ(StatusMask(status, "SigBlk"), 0U) << status;
}

TEST_F(ChildProcessTest, WriterWithNoReaderEndsBySigpipe) {
  // With SIGPIPE ignored the child would get EPIPE and end with its own code.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  ChildSpec launch;
  launch.program = "/bin/echo";
  launch.argv = {"echo", "nobody reads this"};
  launch.outFd = fds[1];
  std::string error;
  EXPECT_EQ(RunChild(launch, &error), 128 + SIGPIPE) << error;
  close(fds[1]);
}

TEST_F(ChildProcessTest, EnvironmentEntriesAreAddedReplacedAndTakenOut) {
  ASSERT_EQ(setenv("REELHOUSE_KEPT", "kept", 1), 0);
  ASSERT_EQ(setenv("REELHOUSE_REPLACED", "old", 1), 0);
  ASSERT_EQ(setenv("REELHOUSE_REMOVED", "gone", 1), 0);
  ChildSpec launch;
  launch.program = "/usr/bin/env";
  launch.setEnv = {"REELHOUSE_REPLACED=new", "REELHOUSE_ADDED=added"};
  launch.unsetEnv = {"REELHOUSE_REMOVED"};
  std::string env;
  std::string error;
  ASSERT_EQ(RunAndCapture(launch, &env, &error), 0) << error;
  EXPECT_NE(env.find("REELHOUSE_KEPT=kept\n"), std::string::npos);
  EXPECT_NE(env.find("REELHOUSE_REPLACED=new\n"), std::string::npos);
  EXPECT_EQ(env.find("REELHOUSE_REPLACED=old"), std::string::npos);
  EXPECT_NE(env.find("REELHOUSE_ADDED=added\n"), std::string::npos);
  EXPECT_EQ(env.find("REELHOUSE_REMOVED"), std::string::npos);
}

TEST_F(ChildProcessTest, ProgramThatCannotStartGivesTheReason) {
  ChildSpec launch;
  launch.program = "/nonexistent/program";
  std::string error;
  EXPECT_EQ(RunChild(launch, &error), -1);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace reelhouse::platform
