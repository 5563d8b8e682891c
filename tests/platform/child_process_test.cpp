#include "platform/host/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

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

// Whether the process (not necessarily ours) ends within the time.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const bool ended = poll(&p, 1, static_cast<int>(limit.count())) == 1;
  close(fd);
  return ended;
}

// The numbers a child wrote to the pipe, one a line, until it closed.
std::vector<pid_t> PidsFrom(int fd) {
  std::string text;
  char buffer[256];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  std::vector<pid_t> pids;
  std::istringstream lines(text);
  for (long pid = 0; lines >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

TEST_F(ChildProcessTest, ChildEndsWhenItsParentIsKilled) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ChildSpec launch;
    launch.program = "/bin/sleep";
    launch.argv = {"sleep", "30"};
    const pid_t child = StartChild(launch, nullptr);
    const std::string line = std::to_string(child) + "\n";
    (void)!write(fds[1], line.data(), line.size());
    close(fds[1]);
    pause();
    _exit(0);
  }
  close(fds[1]);
  const std::vector<pid_t> child = PidsFrom(fds[0]);
  close(fds[0]);
  ASSERT_EQ(child.size(), 1U);
  ASSERT_GT(child[0], 0);
  ASSERT_FALSE(EndsWithin(child[0], std::chrono::milliseconds(0)));
  kill(parent, SIGKILL);
  int status = 0;
  waitpid(parent, &status, 0);
  EXPECT_TRUE(EndsWithin(child[0], std::chrono::seconds(5)));
}

// The child's whole group ends: a shell and the sleep it started in the
// background, asked politely or, when they ignore SIGTERM, killed a second on.
TEST_F(ChildProcessTest, EndChildGroupEndsTheChildAndWhatItStarted) {
  struct Case {
    const char* script;
    int exitCode;
  };
  for (const Case& c : {Case{"sleep 30 & echo $!; echo $$; wait", 128 + SIGTERM},
                        Case{"trap '' TERM; sleep 30 & echo $!; echo $$; wait", 128 + SIGKILL}}) {
    SCOPED_TRACE(c.script);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ChildSpec launch;
    launch.program = "/bin/sh";
    launch.argv = {"sh", "-c", c.script};
    launch.outFd = fds[1];
    launch.ownProcessGroup = true;
    std::string error;
    const pid_t pid = StartChild(launch, &error);
    ASSERT_GT(pid, 0) << error;
    close(fds[1]);
    // Two lines, then the pipe stays open (the sleep holds it): read them alone.
    std::string text;
    char c1 = 0;
    while (std::count(text.begin(), text.end(), '\n') < 2 && read(fds[0], &c1, 1) == 1) text += c1;
    close(fds[0]);
    std::istringstream lines(text);
    long background = 0;
    long shell = 0;
    lines >> background >> shell;
    ASSERT_EQ(shell, pid);
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    EndChildGroup(pid, -1, &status);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1, c.exitCode);
    EXPECT_LT(took, kChildEndGrace + std::chrono::seconds(2));
    EXPECT_TRUE(EndsWithin(static_cast<pid_t>(background), std::chrono::seconds(2)));
  }
}

// A watched wait ends with the child, or ends the child when the watched
// line hangs up or the question says stop.
TEST_F(ChildProcessTest, WatchedWaitEndsTheChildOnAHangUpOrWhenAskedToStop) {
  enum class Then { kChildEnds, kLineHangsUp, kStopAsked };
  struct Case {
    Then then;
    bool stopped;
    bool hungUp;
  };
  for (const Case& c : {Case{Then::kChildEnds, false, false}, Case{Then::kLineHangsUp, true, true},
                        Case{Then::kStopAsked, true, false}}) {
    SCOPED_TRACE(static_cast<int>(c.then));
    int line[2];
    ASSERT_EQ(pipe2(line, O_CLOEXEC), 0);
    ChildSpec launch;
    launch.program = "/bin/sh";
    launch.argv = {"sh", "-c", c.then == Then::kChildEnds ? "exit 3" : "exec sleep 30"};
    launch.ownProcessGroup = true;
    std::string error;
    const pid_t pid = StartChild(launch, &error);
    ASSERT_GT(pid, 0) << error;
    // What the caller sends is there to read, and must not end the wait.
    ASSERT_EQ(write(line[1], "x", 1), 1);
    if (c.then == Then::kLineHangsUp) close(line[1]);
    int asked = 0;
    ChildWatch watch;
    watch.hangupFds = {line[0]};
    watch.period = std::chrono::milliseconds(10);
    watch.stop = [&] { return c.then == Then::kStopAsked && ++asked >= 3; };
    const auto start = std::chrono::steady_clock::now();
    const WatchedEnd end = WaitForChildWatched(pid, watch);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(end.stopped, c.stopped);
    EXPECT_EQ(end.hungUp, c.hungUp);
    EXPECT_EQ(end.exitCode, c.then == Then::kChildEnds ? 3 : 128 + SIGTERM);
    close(line[0]);
    if (c.then != Then::kLineHangsUp) close(line[1]);
  }
}

}  // namespace
}  // namespace reelhouse::platform
