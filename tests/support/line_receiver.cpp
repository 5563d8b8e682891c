/*
 * Runs a receiver program as a child on two pipes, while a thread copies bytes between those pipes
 * and the caller's line. The constructor spawns the child and then starts Relay; from there the
 * test's thread steers the relay with one-byte commands through the wake pipe. Only the test's
 * thread reaps the child, through Reap, which sets ended_ and the exit code. What the relay
 * reports back, the byte count and the time of the mark, goes through atomics.
 */
#include "support/line_receiver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/host/write_all.h"
#include "support/telnet_view.h"

extern char** environ;

namespace reelhouse::testing_support {

namespace {

constexpr unsigned char kIac = 0xFF;
// What the relay is told through its wake pipe.
constexpr char kStop = 1, kSilence = 2, kAbandon = 3;

}  // namespace

LineReceiver::LineReceiver(const ReceiveOptions& options, std::string mark)
    : options_(options), mark_(std::move(mark)) {
  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of the child, except the two that the dup2 actions
  // below place on its standard input and output.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addchdir_np(&actions, options_.folder.c_str());
  std::vector<std::string> args = options_.argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here, or reading fromReceiver_ would never report the end of the
  // child's output.
  close(in[0]);
  close(out[1]);
  toReceiver_ = in[1];
  fromReceiver_ = out[0];
  if (rc != 0) throw std::runtime_error(args[0] + ": " + std::strerror(rc));
  // Started last, since Relay uses pid_ and both pipe ends from its first round.
  relay_ = std::thread([this] { Relay(); });
}

// The relay is joined before the descriptors are closed; otherwise it could go on polling a number
// that by then belongs to another file. The line itself stays open, as it is the test's.
LineReceiver::~LineReceiver() {
  KillAndCancel();
  Command(kStop);
  for (const int fd : {toReceiver_, fromReceiver_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

// After a stop or an abandon the thread is joined, so a later command, such as the destructor's
// kStop, does nothing. kSilence does not join, because the relay goes on reading the line.
void LineReceiver::Command(char what) {
  if (!relay_.joinable()) return;
  ssize_t ignored = write(wake_[1], &what, 1);
  (void)ignored;
  if (what != kSilence) relay_.join();
}

void LineReceiver::SilenceReceiver() { Command(kSilence); }

void LineReceiver::Abandon(std::string lastWords) {
  // Stored before the command byte is written: the relay reads lastWords_ only after it has read
  // that byte, so the string needs no lock.
  lastWords_ = std::move(lastWords);
  Command(kAbandon);
  Reap(true);
}

void LineReceiver::Relay() {
  using Clock = std::chrono::steady_clock;
  TelnetView telnet;
  char buffer[16384];
  bool receiverOpen = true;
  // With a rate, the line is next read once what was read so far is due.
  const auto readStart = Clock::now();
  std::uint64_t readSoFar = 0;
  // Reckoned from the start and the total, so small delays do not add up. At 1000 bytes a second,
  // 500 bytes read make the next read due 500 ms after the start.
  auto readDue = [&] {
    return readStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                           static_cast<double>(readSoFar) / static_cast<double>(options_.bytesPerSecond)));
  };
  for (;;) {
    int timeout = -1;
    bool readLine = true;
    if (options_.bytesPerSecond > 0) {
      // Rounded up, so that a wait of 0.4 ms becomes 1 and not 0, which would read too early.
      // Until then the line is left out of the poll (descriptor -1) and the timeout brings the
      // loop round again.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(readDue() - Clock::now()).count();
      if (wait > 0) {
        readLine = false;
        timeout = static_cast<int>(wait);
      }
    }
    pollfd fds[3] = {{wake_[0], POLLIN, 0},
                     {receiverOpen ? fromReceiver_ : -1, POLLIN, 0},
                     {readLine ? options_.lineFd : -1, POLLIN, 0}};
    if (poll(fds, 3, timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      char what = kStop;
      if (read(wake_[0], &what, 1) != 1 || what == kStop) return;
      // Ended the way a terminal program ends it: killed, not a word said.
      kill(pid_, SIGKILL);
      // From here on the child's output is no longer polled, and line bytes are still read and
      // counted but dropped.
      receiverOpen = false;
      if (what == kAbandon) {
        (void)platform::WriteAll(options_.lineFd, std::string_view(lastWords_.data(), lastWords_.size()));
        return;
      }
      continue;
    }
    if (fds[1].revents != 0) {
      const ssize_t n = read(fromReceiver_, buffer, sizeof buffer);
      if (n <= 0) {
        receiverOpen = false;  // the receiver has ended; keep reading the line until told to stop
      } else if (options_.telnet) {
        // Telnet takes a single 0xFF as the start of a command, so as data it goes out twice: 41
        // FF 42 becomes 41 FF FF 42.
        std::string escaped;
        for (ssize_t i = 0; i < n; ++i) {
          escaped.push_back(buffer[i]);
          if (static_cast<unsigned char>(buffer[i]) == kIac) escaped.push_back(buffer[i]);
        }
        (void)platform::WriteAll(options_.lineFd, std::string_view(escaped.data(), escaped.size()));
      } else {
        (void)platform::WriteAll(options_.lineFd, std::string_view(buffer, static_cast<std::size_t>(n)));
      }
    }
    if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      // A fiftieth of a second's bytes at a time keeps a slow line even: at 1000 bytes a second,
      // 20 bytes about each 20 ms. The lower bound of 1 matters below 50 bytes a second, where the
      // division gives 0.
      const std::size_t piece = options_.bytesPerSecond > 0
                                    ? static_cast<std::size_t>(std::clamp<std::uint64_t>(
                                          options_.bytesPerSecond / 50, 1, sizeof buffer))
                                    : sizeof buffer;
      const ssize_t n = read(options_.lineFd, buffer, piece);
      if (n <= 0) {
        // The line is gone (or a pty's slave has no writer just now).
        if (n < 0 && errno != EIO && errno != EINTR && errno != EAGAIN) return;
        // poll reports a hang-up at once, so without this pause of up to 20 ms the loop would
        // spin.
        pollfd p{wake_[0], POLLIN, 0};
        if (poll(&p, 1, 20) > 0) return;
        continue;
      }
      // Both counts are of raw line bytes, telnet commands included, and go on after the receiver
      // has ended.
      bytesIn_ += static_cast<std::uint64_t>(n);
      readSoFar += static_cast<std::uint64_t>(n);
      if (!mark_.empty() && markSeenAt_ == 0) {
        markTail_.append(buffer, static_cast<std::size_t>(n));
        if (markTail_.find(mark_) != std::string::npos) {
          markSeenAt_ = std::chrono::steady_clock::now().time_since_epoch().count();
        } else if (markTail_.size() >= mark_.size()) {
          // Keeps one byte less than the mark, the most that can be the start of a split one. For
          // the mark ABCD, a read of xxAB leaves xAB, and CD then completes it.
          markTail_.erase(0, markTail_.size() - (mark_.size() - 1));
        }
      }
      if (!receiverOpen) continue;
      if (options_.telnet) {
        const std::string plain = telnet.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        (void)platform::WriteAll(toReceiver_, std::string_view(plain.data(), plain.size()));
      } else {
        (void)platform::WriteAll(toReceiver_, std::string_view(buffer, static_cast<std::size_t>(n)));
      }
    }
  }
}

std::optional<std::chrono::steady_clock::time_point> LineReceiver::MarkSeenAt() const {
  const auto at = markSeenAt_.load();
  if (at == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
}

void LineReceiver::Reap(bool block) {
  // Once reaped, the pid may be given to another process, so ended_ guards each later wait and
  // kill made from the test's thread.
  if (ended_ || pid_ <= 0) return;
  int status = 0;
  const pid_t got = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (got != pid_) return;
  ended_ = true;
  // A death by signal is told as the shell does: SIGKILL, 9, gives 137.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool LineReceiver::Wait(std::chrono::milliseconds limit, const std::function<bool()>& done,
                        std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool finished = false;
  // done is any test's own condition on what has arrived, with no event to
  // wait on; it and the receiver's end are looked at every 50 ms.
  for (;;) {
    // The child's end is looked at before done(), so that done() then judges what a finished
    // receiver left behind.
    Reap(false);
    if (ended_) return done ? done() : exitCode_ == 0;
    if (done && done()) {
      finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    usleep(50 * 1000);
  }
  if (finished) {
    const auto graceEnd = std::chrono::steady_clock::now() + grace;
    while (!ended_ && std::chrono::steady_clock::now() < graceEnd) {
      usleep(50 * 1000);
      Reap(false);
    }
  }
  KillAndCancel();
  return finished;
}

// A receiver that has already been reaped returns early here, so no cancel bytes go onto a line
// whose transfer ended by itself.
void LineReceiver::KillAndCancel() {
  if (ended_ || pid_ <= 0) return;
  kill(pid_, SIGKILL);
  Reap(true);
  // Eight CANs end any of the senders; the backspaces wipe them off a
  // screen that was not in a transfer after all.
  const std::string cancel = std::string(8, '\x18') + std::string(8, '\x08');
  (void)platform::WriteAll(options_.lineFd, std::string_view(cancel.data(), cancel.size()));
}

bool FileHasSize(const std::filesystem::path& path, std::uintmax_t size) {
  std::error_code error;
  // With the error code a file not yet there gives false and no exception, so this can be asked
  // repeatedly while waiting.
  const std::uintmax_t now = std::filesystem::file_size(path, error);
  return !error && now == size;
}

}  // namespace reelhouse::testing_support
