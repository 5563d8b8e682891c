#include "platform/wakeable_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "support/thread_asleep.h"

namespace reelhouse::platform {
namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  [[nodiscard]] int In() const { return fds[0]; }
  [[nodiscard]] int Out() const { return fds[1]; }
  // Whatever is waiting to be read, without waiting for more.
  [[nodiscard]] std::string Left() const {
    std::string left;
    char buffer[256];
    for (pollfd p{In(), POLLIN, 0}; poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;) {
      const ssize_t n = read(In(), buffer, sizeof buffer);
      if (n <= 0) break;
      left.append(buffer, static_cast<std::size_t>(n));
    }
    return left;
  }
};

pid_t ThisThread() { return static_cast<pid_t>(gettid()); }

using testing_support::UntilAsleep;

class WakeableReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WakeableReadAvailable()) GTEST_SKIP() << "no wakeable read on this build";
  }
};

TEST_F(WakeableReadTest, ReadsLikeReadAndAWakeEndsItWithoutTakingAByte) {
  Pipe line;
  char buffer[16];

  // Bytes waiting, and the end of the file.
  ForgetWakes();
  ASSERT_EQ(write(line.Out(), "ab", 2), 2);
  EXPECT_EQ(WakeableRead(line.In(), buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  EXPECT_EQ(WakeableRead(-1, buffer, sizeof buffer), -EBADF);

  // A wake before the read: it does not block and reads nothing, even with
  // a byte there; the byte is still the line's.
  ASSERT_EQ(write(line.Out(), "c", 1), 1);
  ForgetWakes();
  WakeThread(ThisThread());
  EXPECT_EQ(WakeableRead(line.In(), buffer, sizeof buffer), -EINTR);
  EXPECT_EQ(line.Left(), "c");

  // ForgetWakes forgets it.
  ForgetWakes();
  ASSERT_EQ(write(line.Out(), "d", 1), 1);
  EXPECT_EQ(WakeableRead(line.In(), buffer, sizeof buffer), 1);

  // A wake while the read blocks (a byte after five seconds ends a read the
  // wake left asleep, and fails).
  ForgetWakes();
  const pid_t reader = ThisThread();
  std::atomic<bool> returned{false};
  std::thread waker([&] {
    UntilAsleep(reader);
    WakeThread(reader);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!returned.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!returned.load()) {
      ASSERT_EQ(write(line.Out(), "w", 1), 1);
    }
  });
  EXPECT_EQ(WakeableRead(line.In(), buffer, sizeof buffer), -EINTR);
  returned = true;
  waker.join();

  Pipe ended;
  close(ended.fds[1]);
  ended.fds[1] = -1;
  ForgetWakes();
  EXPECT_EQ(WakeableRead(ended.In(), buffer, sizeof buffer), 0);
}

// A wake that reaches a thread blocked in any other read changes nothing there.
TEST_F(WakeableReadTest, AWakeElsewhereIsHarmless) {
  Pipe line;
  std::atomic<pid_t> reader{0};
  std::atomic<long> got{-2};
  std::thread blocked([&] {
    reader = ThisThread();
    char byte = 0;
    got = read(line.In(), &byte, 1);
  });
  while (reader.load() == 0) std::this_thread::yield();
  UntilAsleep(reader.load());
  WakeThread(reader.load());
  // Nothing to wait for when nothing happens: a while for the wake to act.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(got.load(), -2);  // still reading
  ASSERT_EQ(write(line.Out(), "x", 1), 1);
  blocked.join();
  EXPECT_EQ(got.load(), 1);
}

void WakeMyself(int) { WakeThread(ThisThread()); }

// A wake sent while another signal's handler runs on the reading thread (the
// handler interrupted the read, which restarts after it): held off by that
// handler, it still ends the read.
TEST_F(WakeableReadTest, AWakeDuringAnotherHandlerThatHoldsItOffStillEndsTheRead) {
  struct sigaction before {};
  struct sigaction action {};
  action.sa_handler = &WakeMyself;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, WakeSignal());
  action.sa_flags = SA_RESTART;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
  Pipe line;
  const pthread_t self = pthread_self();
  const pid_t reader = ThisThread();
  std::atomic<bool> returned{false};
  std::thread other([&] {
    UntilAsleep(reader);
    pthread_kill(self, SIGUSR1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!returned.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!returned.load()) (void)!write(line.Out(), "w", 1);  // ends a read left asleep, and fails
  });
  ForgetWakes();
  char buffer[8];
  EXPECT_EQ(WakeableRead(line.In(), buffer, sizeof buffer), -EINTR);
  returned = true;
  other.join();
  sigaction(SIGUSR1, &before, nullptr);
}

// The wake sent the moment the reader has forgotten the last one lands
// anywhere: before the read, on its way into the kernel, while it blocks or
// after a byte came. No round may sleep on (a watchdog's byte would end it:
// counted), and every byte sent is read once, by the wakeable read or after.
// A wake that lands after its round's read returned ends the next round's
// early; so the waker waits for the reader to have reached a round, not to be
// in it.
TEST_F(WakeableReadTest, AWakeLandingAnywhereNeverLeavesTheReadAsleepNorLosesAByte) {
  Pipe line;
  constexpr int kRounds = 3000;
  std::atomic<pid_t> reader{0};
  std::atomic<int> ready{-1};
  std::atomic<int> finished{-1};
  std::atomic<int> sent{0};
  std::atomic<int> stuck{0};
  std::thread waker([&] {
    while (reader.load() == 0) std::this_thread::yield();
    for (int round = 0; round < kRounds && stuck.load() == 0; ++round) {
      while (ready.load() < round) std::this_thread::yield();
      if (round % 3 == 1 && write(line.Out(), "b", 1) == 1) sent.fetch_add(1);
      WakeThread(reader.load());
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (finished.load() < round && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      if (finished.load() < round) {
        stuck.fetch_add(1);
        (void)!write(line.Out(), "w", 1);  // ends the read: the round failed
      }
    }
  });
  reader = ThisThread();
  std::string received;
  long unexpected = 0;
  for (int round = 0; round < kRounds && stuck.load() == 0; ++round) {
    ForgetWakes();
    ready = round;
    char buffer[8];
    const long n = WakeableRead(line.In(), buffer, sizeof buffer);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    } else if (n != -EINTR) {
      unexpected = n;
    }
    finished = round;
  }
  waker.join();
  received += line.Left();
  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(stuck.load(), 0);
  EXPECT_EQ(std::count(received.begin(), received.end(), 'b'), sent.load());
  EXPECT_EQ(std::count(received.begin(), received.end(), 'w'), stuck.load());
  EXPECT_EQ(received.size(), static_cast<std::size_t>(sent.load() + stuck.load()));
}

}  // namespace
}  // namespace reelhouse::platform
