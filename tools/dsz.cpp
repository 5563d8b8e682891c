#include "tools/dsz.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "common/program_end.h"
#include "common/pstring.h"
#include "platform/dos/current_dir.h"
#include "platform/dos/dos_path.h"
#include "platform/host/child_process.h"
#include "platform/host/clock.h"
#include "platform/host/write_all.h"
#include "platform/lines/line_registry.h"
#include "platform/lines/telnet.h"
#include "tools/transfer_watch.h"

namespace reelhouse::tools {

namespace {

using platform::telnet::kBinary;
using platform::telnet::kDo;
using platform::telnet::kWill;
using Clock = platform::MonotonicClock;

// The ZMODEM sender's window, in bytes.
constexpr int kZmodemWindow = 1024 * 1024;

// Where messages and the sender's progress go: standard error, the door's
// side of the call, but never the caller's line itself (a board that runs its
// doors on standard input and output may hand standard error over with them).
// A screen nobody reads must not hold the transfer up, so a thread of its own
// does the writing and what piles up meanwhile is cut down to its latest part
// (the progress lines overwrite each other anyway). The thread shares what it
// writes with this object and outlives it when a write is still blocked.
class LocalScreen {
 public:
  static constexpr std::size_t kKept = 4096;

  // No messages here when standard error is the line itself.
  void AvoidLine(int lineFd) {
    struct stat errStat {
    }, lineStat{};
    if (lineFd >= 0 && fstat(2, &errStat) == 0 && fstat(lineFd, &lineStat) == 0 &&
        errStat.st_dev == lineStat.st_dev && errStat.st_ino == lineStat.st_ino) {
      std::lock_guard lock(shared_->mutex);
      shared_->fd = -1;
    }
  }

  void Say(const std::string& text) { Add("dsz: " + text + "\r\n"); }

  void Add(std::string_view bytes) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->fd < 0) return;
    if (!started_) {
      std::thread([shared = shared_] { Write(*shared); }).detach();
      started_ = true;
    }
    shared_->pending.append(bytes);
    if (shared_->pending.size() > kKept) shared_->pending.erase(0, shared_->pending.size() - kKept / 2);
    shared_->changed.notify_all();
  }

  // Waits a little for what is pending to be written.
  void Settle(std::chrono::milliseconds limit) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, limit, [&] { return shared_->pending.empty() && !shared_->writing; });
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::string pending;
    bool writing = false;
    int fd = 2;
  };

  static void Write(Shared& shared) {
    std::unique_lock lock(shared.mutex);
    for (;;) {
      shared.changed.wait(lock, [&] { return !shared.pending.empty(); });
      std::string out;
      out.swap(shared.pending);
      shared.writing = true;
      const int fd = shared.fd;
      lock.unlock();
      if (fd >= 0) {
        ssize_t ignored = write(fd, out.data(), out.size());
        (void)ignored;
      }
      lock.lock();
      shared.writing = false;
      shared.changed.notify_all();
    }
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  bool started_ = false;  // under shared_->mutex
};

std::optional<long> Number(const std::string& word) {
  if (word.empty() || word.size() > 9) return std::nullopt;
  long value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The line as dsz uses it: a descriptor, with the mode to put back.
struct Line {
  int fd = -1;
  bool owned = false;
  bool telnet = false;
  bool terminal = false;  // a serial device or a pseudo-terminal
  bool haveMode = false;
  termios saved{};
  int savedFlags = -1;  // the descriptor's status flags, to put back
};

std::optional<Line> OpenLine(const LineChoice& choice, std::string* error) {
  Line line;
  if (choice.kind == LineKind::kDevice) {
    line.fd = open(choice.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.fd < 0) {
      *error = choice.device + ": " + std::strerror(errno);
      return std::nullopt;
    }
    line.owned = true;
  } else {
    line.fd = choice.fd;
    line.telnet = choice.kind == LineKind::kTelnet;
    // The door hands the line over open across exec; it stops here: a sender
    // holding the caller's line would keep it open after dsz and the door
    // let it go.
    const int fdFlags = fcntl(line.fd, F_GETFD);
    if (fdFlags >= 0) fcntl(line.fd, F_SETFD, fdFlags | FD_CLOEXEC);
  }
  line.terminal = isatty(line.fd) != 0;
  if (line.terminal && tcgetattr(line.fd, &line.saved) == 0) {
    line.haveMode = true;
    termios raw = line.saved;
    const speed_t in = cfgetispeed(&raw), out = cfgetospeed(&raw);
    cfmakeraw(&raw);
    // The board set the speed; raw mode keeps it.
    cfsetispeed(&raw, in);
    cfsetospeed(&raw, out);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(line.fd, TCSANOW, &raw);
    // What waits on the line is kept: the door read the line up to the
    // caller's choice of protocol and has not read it since, so anything
    // here came after the choice -- the receiver's first request, when the
    // caller started it at once. (The last transfer's closing words were
    // drained at its end, and the door read the keys after them.)
  }
  // The relay never blocks on the line: a caller who stops reading must not
  // stop the clock that ends a silent transfer.
  line.savedFlags = fcntl(line.fd, F_GETFL);
  if (line.savedFlags >= 0) fcntl(line.fd, F_SETFL, line.savedFlags | O_NONBLOCK);
  return line;
}

// drained: the transfer ended in order, so what is queued for the caller
// still goes out; otherwise it is dropped (a caller who stopped reading would
// hold a drain for ever).
void CloseLine(Line& line, bool drained) {
  if (line.haveMode) {
    if (drained) {
      tcdrain(line.fd);
    } else {
      tcflush(line.fd, TCOFLUSH);
    }
    tcsetattr(line.fd, TCSANOW, &line.saved);
  }
  if (line.savedFlags >= 0) fcntl(line.fd, F_SETFL, line.savedFlags);
  if (line.owned) close(line.fd);
}

std::string HostFileOf(const std::string& dosPath, std::string* error) {
  const platform::ResolvedPath resolved = platform::ResolveDosPath(dosPath);
  if (resolved.error != 0 || access(resolved.hostPath.c_str(), R_OK) != 0) {
    *error = dosPath + ": file not found";
    return {};
  }
  return resolved.hostPath;
}

const char* ProtocolName(DszProtocol protocol) {
  switch (protocol) {
    case DszProtocol::kZmodem:
      return "ZMODEM";
    case DszProtocol::kYmodemG:
      return "YMODEM-G";
    case DszProtocol::kYmodem:
      return "YMODEM";
    case DszProtocol::kXmodem:
      return "XMODEM";
  }
  return "";
}

// Bytes waiting to go one way: taken from the front as the other side
// accepts them, without moving what is left each time.
class ByteQueue {
 public:
  [[nodiscard]] bool empty() const { return head_ == bytes_.size(); }
  [[nodiscard]] std::size_t size() const { return bytes_.size() - head_; }
  [[nodiscard]] const char* data() const { return bytes_.data() + head_; }
  void Append(std::string_view more) {
    // What was taken goes once it is at least half the queue, so each byte
    // is moved at most once more on average.
    if (head_ > 0 && head_ >= bytes_.size() / 2) {
      bytes_.erase(0, head_);
      head_ = 0;
    }
    bytes_.append(more);
  }
  void Consume(std::size_t n) {
    head_ += n;
    if (empty()) clear();
  }
  void clear() {
    bytes_.clear();
    head_ = 0;
  }

 private:
  std::string bytes_;
  std::size_t head_ = 0;
};

// Runs the sender on pipes and copies between them and the line, following
// the protocol as the bytes pass, until the sender has ended and its last
// bytes are on the line, or the transfer has to end without it.
class SenderRelay {
 public:
  SenderRelay(Line& line, LocalScreen& screen, const TransferSettings& settings, DszProtocol protocol,
              std::uint64_t fileSize)
      : line_(line), screen_(screen), settings_(settings), protocol_(protocol), watch_(protocol, fileSize) {
    codec_.AssumeAgreed(kBinary);
  }
  SenderRelay(const SenderRelay&) = delete;
  SenderRelay& operator=(const SenderRelay&) = delete;

  // The exit code for dsz.
  // handed: what the door had taken from the line and not read, the
  // receiver's before anything on the line.
  int Run(const std::vector<std::string>& senderArgs, const std::string& handed = {}) {
    if (!Start(senderArgs)) return kDszNotTaken;
    if (line_.telnet) ToLine(codec_.Request(kWill, kBinary) + codec_.Request(kDo, kBinary));
    if (!handed.empty()) {
      lastMoved_ = Clock::now();
      FromReceiver(handed);
    }
    Relay();
    Reap();
    if (ending_ == Ending::kSenderEnded || ending_ == Ending::kClosedByUs) DrainReceiver();
    return Verdict();
  }

  // Whether the line was left in order (its queue may be drained).
  [[nodiscard]] bool EndedInOrder() const {
    return ending_ == Ending::kSenderEnded || ending_ == Ending::kClosedByUs;
  }

 private:
  enum class Ending {
    kNone,
    kSenderEnded,
    kClosedByUs,
    kLineLost,
    kIdle,
    kTimeLimit,
    kCancelledByCaller,
    kReceiverSilent
  };

  // Once the receiver has the file, the closing exchange (the EOT's ACK,
  // YMODEM's batch end, ZMODEM's ZFIN) goes on while something passes; after
  // this long with nothing passing, or kClosingLimit in all, the sender is
  // ended and the file counts as sent. lrzsz's receivers pause about a second
  // or two between their closing words.
  static constexpr auto kClosingQuiet = std::chrono::seconds(4);
  static constexpr auto kClosingLimit = std::chrono::seconds(15);
  // Once YMODEM's batch end has gone out the receiver's ACK is its last word,
  // sent at once: a second of quiet means it was lost.
  static constexpr auto kBatchEndQuiet = std::chrono::seconds(1);
  // lrzsz's XMODEM and YMODEM receivers clear their input just after asking
  // for a block with C, G or NAK: an answer that arrives first is lost and
  // the exchange stalls for the receiver's 10 s time-out. The sender's answer
  // waits this long before it goes onto the line.
  static constexpr auto kAnswerHold = std::chrono::milliseconds(100);
  // A sender asked to end gets this long before it is killed.
  static constexpr auto kEndGrace = std::chrono::seconds(1);
  // How much may wait in either direction before its source is left unread.
  static constexpr std::size_t kQueued = 64 * 1024;
  // A terminal line is written this much at a time, a piece a round. A
  // pseudo-terminal passes what is written to its reader through a buffer
  // of a few kilobytes: a larger write fills it, and then the line moves in
  // bursts, each waiting for the reader to empty it and for the kernel to
  // move the next part in; in 512-byte pieces it keeps flowing, as fast as
  // sz straight on the line (measured: 256 costs more rounds than it saves,
  // 1 KB and more fall back towards the bursts). A real serial port is far
  // slower than either. A socket takes all there is.
  static constexpr std::size_t kTerminalPiece = 512;
  // Once the file is under way, a receiver answers what it is sent at once:
  // ZMODEM's window requests, its ZEOF and ZFIN, every XMODEM and YMODEM
  // block. When all the sender has said has left the line and neither side
  // has said anything for this share of the idle time, the receiver has
  // stopped answering. It is never shorter than the receivers' own retry
  // (10 s, and a little for the retry to arrive): a block lost on the way
  // stalls an XMODEM or YMODEM exchange that long, and it then goes on.
  static constexpr double kAnswerShareOfIdle = 0.25;
  static constexpr auto kReceiverRetry = std::chrono::seconds(12);

  static void Unblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

  static void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  bool Start(const std::vector<std::string>& senderArgs) {
    int toSender[2], fromSender[2], progress[2];
    if (pipe2(toSender, O_CLOEXEC) != 0 || pipe2(fromSender, O_CLOEXEC) != 0 ||
        pipe2(progress, O_CLOEXEC) != 0) {
      screen_.Say(std::string("pipe: ") + std::strerror(errno));
      return false;
    }
    platform::ChildSpec launch;
    launch.program = senderArgs[0];
    launch.searchPath = true;
    launch.argv = senderArgs;
    launch.inFd = toSender[0];
    launch.outFd = fromSender[1];
    launch.errFd = progress[1];
    // The sender has its three pipes and nothing else: not the line, nor
    // whatever else the door left open across exec.
    launch.onlyStandardFds = true;
    std::string error;
    pid_ = platform::StartChild(launch, &error);
    close(toSender[0]);
    close(fromSender[1]);
    close(progress[1]);
    senderIn_ = toSender[1];
    senderOut_ = fromSender[0];
    progressIn_ = progress[0];
    if (pid_ < 0) {
      screen_.Say(senderArgs[0] + ": " + error);
      CloseFd(senderIn_);
      CloseFd(senderOut_);
      CloseFd(progressIn_);
      return false;
    }
    for (const int fd : {senderIn_, senderOut_, progressIn_}) Unblock(fd);
    started_ = lastMoved_ = Clock::now();
    return true;
  }

  // Asks the sender to end; it is killed if it has not within kEndGrace.
  void EndSender() {
    CloseFd(senderIn_);
    toSender_.clear();
    if (pid_ > 0 && !endAsked_) {
      kill(pid_, SIGTERM);
      endAsked_ = true;
      killAt_ = Clock::now() + kEndGrace;
    }
  }

  void LoseLine() {
    lineOpen_ = false;
    toLine_.clear();
    if (ending_ == Ending::kNone) {
      ending_ = Ending::kLineLost;
      screen_.Say("the line is gone; the transfer ends");
    }
    EndSender();
  }

  // The receiver is told the transfer is over the way ZMODEM, YMODEM and
  // XMODEM all understand (eight CAN, then as many backspaces to take them
  // off a terminal's screen), and the sender is ended.
  void Cancel(Ending why, const char* message) {
    ending_ = why;
    screen_.Say(message);
    toLine_.clear();
    if (line_.haveMode) tcflush(line_.fd, TCOFLUSH);
    const std::string cancel = std::string(8, '\x18') + std::string(8, '\b');
    if (lineOpen_) {
      pollfd p{line_.fd, POLLOUT, 0};
      if (poll(&p, 1, 200) > 0) {
        ssize_t ignored = write(line_.fd, cancel.data(), cancel.size());
        (void)ignored;
      }
    }
    EndSender();
  }

  // Ends the transfer when a bound is reached; returns the time to the next.
  int CheckBounds() {
    const auto now = Clock::now();
    auto next = now + std::chrono::seconds(1);
    if (ending_ == Ending::kNone) {
      if (watch_.FileAcknowledged()) {
        if (!acknowledgedAt_) acknowledgedAt_ = now;
        const auto quiet = watch_.BatchEndSent() ? kBatchEndQuiet : kClosingQuiet;
        const auto closeAt =
            std::min(std::max(lastMoved_, *acknowledgedAt_) + quiet, *acknowledgedAt_ + kClosingLimit);
        if (now >= closeAt) {
          // The receiver has the file; its closing words were lost.
          ending_ = Ending::kClosedByUs;
          toLine_.clear();
          EndSender();
        } else {
          next = std::min(next, closeAt);
        }
      }
    }
    if (ending_ == Ending::kNone && !watch_.FileAcknowledged() && watch_.Started()) {
      if (!drainedSince_ && toLine_.empty() && LineQueued() == 0) drainedSince_ = now;
      if (drainedSince_) {
        const auto idle =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings_.idleSeconds));
        const auto share = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(settings_.idleSeconds * kAnswerShareOfIdle));
        const auto answerDue =
            std::min<Clock::duration>(idle, std::max<Clock::duration>(share, kReceiverRetry));
        const auto quietFrom = std::max(*drainedSince_, lastFromReceiver_) + answerDue;
        if (now >= quietFrom) {
          Cancel(Ending::kReceiverSilent, "the receiver has stopped answering; the transfer is cancelled");
        } else {
          next = std::min(next, quietFrom);
        }
      }
    }
    // The sender's last bytes, after it has ended, wait for the caller no
    // longer than any other bytes do.
    const bool lastBytesWaiting = ending_ == Ending::kSenderEnded && !toLine_.empty();
    if (ending_ == Ending::kNone || lastBytesWaiting) {
      const auto idle =
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings_.idleSeconds));
      if (now - lastMoved_ < idle) {
        next = std::min(next, lastMoved_ + idle);
      } else if (lastBytesWaiting) {
        ending_ = Ending::kIdle;
        toLine_.clear();
      } else {
        Cancel(Ending::kIdle, "nothing passed for the idle time; the transfer is cancelled");
      }
    }
    if (ending_ == Ending::kNone && settings_.limitSeconds) {
      const auto limit =
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*settings_.limitSeconds));
      if (now - started_ >= limit) {
        Cancel(Ending::kTimeLimit, "the time for the transfer is up; it is cancelled");
      } else {
        next = std::min(next, started_ + limit);
      }
    }
    if (killAt_) {
      if (now >= *killAt_) {
        kill(pid_, SIGKILL);
        killAt_.reset();
      } else {
        next = std::min(next, *killAt_);
      }
    }
    if (holdUntil_) {
      if (now >= *holdUntil_) {
        holdUntil_.reset();
      } else {
        next = std::min(next, *holdUntil_);
      }
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000));
  }

  void Relay() {
    char buffer[16384];
    for (;;) {
      if (senderOut_ < 0 && (toLine_.empty() || !lineOpen_)) break;
      const int timeout = CheckBounds();
      if (senderOut_ < 0 && (toLine_.empty() || !lineOpen_)) break;
      short lineEvents = 0;
      // The line is always read, whatever the caller takes of what is
      // written to it: its cancel must be heard while the sender is stuck
      // behind a full line and no longer reads.
      if (lineOpen_) lineEvents |= POLLIN;
      if (lineOpen_ && !toLine_.empty() && !holdUntil_) lineEvents |= POLLOUT;
      pollfd fds[4] = {{toLine_.size() < kQueued ? senderOut_ : -1, POLLIN, 0},
                       {lineEvents != 0 ? line_.fd : -1, lineEvents, 0},
                       {!toSender_.empty() ? senderIn_ : -1, POLLOUT, 0},
                       {progressIn_, POLLIN, 0}};
      if (poll(fds, 4, timeout) < 0) {
        if (errno == EINTR) continue;
        screen_.Say(std::string("poll: ") + std::strerror(errno));
        LoseLine();
        continue;
      }
      if (fds[3].revents != 0) ReadProgress(buffer, sizeof buffer);
      if (fds[0].revents != 0) ReadSender(buffer, sizeof buffer);
      if ((fds[1].revents & POLLOUT) != 0) WriteLine();
      if (lineOpen_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) ReadLine(buffer, sizeof buffer);
      if (fds[2].revents != 0) WriteSender();
    }
  }

  void ReadProgress(char* buffer, std::size_t size) {
    const ssize_t n = read(progressIn_, buffer, size);
    if (n > 0) {
      screen_.Add(std::string_view(buffer, static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      CloseFd(progressIn_);
    }
  }

  void ReadSender(char* buffer, std::size_t size) {
    const ssize_t n = read(senderOut_, buffer, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      CloseFd(senderOut_);  // the sender has ended: all its bytes are through
      if (ending_ == Ending::kNone) ending_ = Ending::kSenderEnded;
      return;
    }
    // Once the transfer is over, what the sender still says is not sent.
    if (ending_ != Ending::kNone || !lineOpen_) return;
    const std::string_view out(buffer, static_cast<std::size_t>(n));
    watch_.FromSender(out);
    if (line_.telnet) {
      ToLine(platform::TelnetCodec::Escape(out));
    } else {
      ToLine(out);
    }
  }

  void ToLine(std::string_view bytes) {
    if (bytes.empty()) return;
    toLine_.Append(bytes);
    drainedSince_.reset();
  }

  // What the line itself still holds of what was written to it: a serial
  // port's or a socket's output queue. A pseudo-terminal tells nothing
  // (its buffer of a few kilobytes reads as empty), nor does anything else
  // that cannot be asked.
  [[nodiscard]] int LineQueued() const {
    int queued = 0;
    if (ioctl(line_.fd, TIOCOUTQ, &queued) != 0) return 0;
    return queued;
  }

  void WriteLine() {
    const std::size_t size = line_.terminal ? std::min(toLine_.size(), kTerminalPiece) : toLine_.size();
    const ssize_t n = write(line_.fd, toLine_.data(), size);
    if (n > 0) {
      toLine_.Consume(static_cast<std::size_t>(n));
      lastMoved_ = Clock::now();
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      // The caller has gone: the sender ends now rather than after its own
      // time-outs.
      LoseLine();
    }
  }

  void ReadLine(char* buffer, std::size_t size) {
    const ssize_t n = read(line_.fd, buffer, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      LoseLine();
      return;
    }
    lastMoved_ = Clock::now();
    std::string in;
    if (line_.telnet) {
      std::string reply;
      codec_.Receive(std::string_view(buffer, static_cast<std::size_t>(n)), in, reply);
      ToLine(reply);
    } else {
      in.assign(buffer, static_cast<std::size_t>(n));
    }
    FromReceiver(in);
  }

  // The receiver's bytes, as they came (telnet already taken out).
  void FromReceiver(const std::string& in) {
    // Only the caller's data counts as the receiver's word: telnet's own
    // commands are out of it by now.
    if (in.empty()) return;
    lastFromReceiver_ = lastMoved_;
    watch_.FromReceiver(in);
    if (ending_ == Ending::kNone && watch_.ReceiverCancelled()) {
      Cancel(Ending::kCancelledByCaller, "the caller cancelled the transfer");
      return;
    }
    if (protocol_ != DszProtocol::kZmodem && in.find_first_of("CG\x15") != std::string::npos)
      holdUntil_ = lastMoved_ + kAnswerHold;
    // A sender that has left this much unread is not reading: the rest goes.
    if (senderIn_ >= 0 && toSender_.size() < kQueued) toSender_.Append(in);
  }

  void WriteSender() {
    const ssize_t n = write(senderIn_, toSender_.data(), toSender_.size());
    if (n > 0) {
      toSender_.Consume(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      CloseFd(senderIn_);
      toSender_.clear();
    }
  }

  // Waits for the sender to end (killed when it has been asked to end and
  // does not), and takes its last words for the local screen.
  void Reap() {
    CloseFd(senderIn_);
    CloseFd(senderOut_);
    char buffer[4096];
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        senderCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (done < 0 && errno != EINTR) break;
      if (!killAt_ && !endAsked_) {
        // Its output is closed; it has a moment to end by itself.
        endAsked_ = true;
        killAt_ = Clock::now() + kEndGrace;
      }
      if (killAt_ && Clock::now() >= *killAt_) {
        kill(pid_, SIGKILL);
        killAt_.reset();
      }
      pollfd p{progressIn_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) ReadProgress(buffer, sizeof buffer);
    }
    // What is left in the pipe; a descendant holding it open is not waited for.
    for (ssize_t n; progressIn_ >= 0 && (n = read(progressIn_, buffer, sizeof buffer)) > 0;)
      screen_.Add(std::string_view(buffer, static_cast<std::size_t>(n)));
    CloseFd(progressIn_);
  }

  // What the receiver still sends after the end (its last acknowledgements)
  // is not for the door's prompts; a second at most.
  void DrainReceiver() {
    if (!lineOpen_) return;
    char buffer[4096];
    const auto until = Clock::now() + std::chrono::seconds(1);
    for (int quiet = 0; quiet < 3 && Clock::now() < until;) {
      pollfd p{line_.fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
        ++quiet;
        continue;
      }
      const ssize_t n = read(line_.fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
    }
  }

  int Verdict() {
    if (watch_.FileAcknowledged()) {
      if (ending_ == Ending::kClosedByUs)
        screen_.Say("the receiver has the file; its closing words were lost");
      return kDszSent;
    }
    switch (ending_) {
      case Ending::kLineLost:
        return kDszLineLost;
      case Ending::kIdle:
        return kDszIdle;
      case Ending::kTimeLimit:
        return kDszTimeLimit;
      case Ending::kCancelledByCaller:
      case Ending::kReceiverSilent:
        return kDszNotTaken;
      default:
        screen_.Say("the receiver did not take the whole file (sender's code " + std::to_string(senderCode_) +
                    ")");
        return kDszNotTaken;
    }
  }

  Line& line_;
  LocalScreen& screen_;
  TransferSettings settings_;
  DszProtocol protocol_;
  TransferWatch watch_;
  platform::TelnetCodec codec_;
  pid_t pid_ = -1;
  int senderIn_ = -1, senderOut_ = -1, progressIn_ = -1;
  ByteQueue toLine_, toSender_;
  bool lineOpen_ = true;
  bool endAsked_ = false;
  Ending ending_ = Ending::kNone;
  int senderCode_ = -1;
  Clock::time_point started_{}, lastMoved_{};
  Clock::time_point lastFromReceiver_{};
  // Since when all the sender said has left the line (none: something waits).
  std::optional<Clock::time_point> drainedSince_;
  std::optional<Clock::time_point> acknowledgedAt_, killAt_;
  std::optional<Clock::time_point> holdUntil_;  // nothing goes onto the line before
};
}  // namespace

std::optional<DszCommand> ParseDszArguments(const std::vector<std::string>& words, std::string* error) {
  DszCommand command;
  std::size_t i = 0;
  auto next = [&]() -> std::string { return i < words.size() ? words[i++] : std::string(); };
  auto fail = [&](const std::string& why) -> std::optional<DszCommand> {
    *error = why;
    return std::nullopt;
  };
  if (UpCase(next()) != "PORT") return fail("expected: port <n> speed <s> sz|sb -g|sb -k|sx <file>");
  const auto port = Number(next());
  if (!port || *port < 1 || *port > 8) return fail("port must be a number from 1 to 8");
  command.port = static_cast<int>(*port);
  if (UpCase(next()) != "SPEED") return fail("expected: speed <s> after the port");
  const auto speed = Number(next());
  if (!speed || *speed == 0) return fail("speed must be a positive number");
  command.speed = *speed;
  const std::string verb = UpCase(next());
  if (verb == "SZ") {
    command.protocol = DszProtocol::kZmodem;
  } else if (verb == "SX") {
    command.protocol = DszProtocol::kXmodem;
  } else if (verb == "SB") {
    const std::string option = UpCase(next());
    if (option == "-G") {
      command.protocol = DszProtocol::kYmodemG;
    } else if (option == "-K") {
      command.protocol = DszProtocol::kYmodem;
    } else {
      return fail("sb takes -g or -k");
    }
  } else {
    return fail("unknown protocol \"" + verb + "\": sz, sb -g, sb -k or sx");
  }
  command.file = next();
  if (command.file.empty()) return fail("no file to send");
  if (i != words.size()) return fail("one file only, and nothing after it");
  return command;
}

std::vector<std::string> SenderArguments(DszProtocol protocol, bool escapeControls) {
  switch (protocol) {
    case DszProtocol::kZmodem: {
      // With a window the sender asks for an acknowledgement every quarter
      // of it and waits once a whole window is unacknowledged, so a receiver
      // that has gone quiet stops the sender instead of being streamed the
      // rest of the file; the relay then sees both sides fall silent. The
      // window is larger than all that the pipes, the relay and a serial or
      // pseudo-terminal line hold, so a caller who merely stops reading
      // keeps the sender blocked in its writes rather than waiting for an
      // answer. Its cost: at most a window per round trip.
      std::vector<std::string> args = {"sz", "-b", "-w", std::to_string(kZmodemWindow)};
      if (escapeControls) args.push_back("-e");
      return args;
    }
    case DszProtocol::kYmodemG:
      // sb streams by itself when the receiver asks with G.
      return {"sb", "-b"};
    case DszProtocol::kYmodem:
      return {"sb", "-b", "-k"};
    case DszProtocol::kXmodem:
      return {"sx", "-b"};
  }
  return {};
}

std::optional<LineChoice> FindLine(int port, std::string* error) {
  if (const char* handed = std::getenv("REELHOUSE_LINE"); handed != nullptr && *handed != '\0') {
    // fd:N:telnet, fd:N:raw or stdio:raw, as the door hands its line over:
    // the line kinds the door's FOSSIL driver knows say how to read it.
    // stdio is the door's own standard input, open both ways (a socket or a
    // terminal): standard output is the interpreter's to redirect.
    const std::string text(handed);
    const auto line = platform::ParseHandedOverLine(text);
    if (!line) {
      *error = "REELHOUSE_LINE \"" + text + "\" is not fd:N:telnet or fd:N:raw";
      return std::nullopt;
    }
    if (fcntl(line->fd, F_GETFD) < 0) {
      *error = "REELHOUSE_LINE names descriptor " + std::to_string(line->fd) + ", which is not open";
      return std::nullopt;
    }
    const LineKind kind =
        line->encoding == platform::ChildEncoding::Telnet ? LineKind::kTelnet : LineKind::kRaw;
    return LineChoice{kind, line->fd, {}};
  }
  LineChoice choice;
  const std::string name = "REELHOUSE_COM" + std::to_string(port);
  const char* device = std::getenv(name.c_str());
  choice.device = device != nullptr && *device != '\0' ? device : "/dev/ttyS" + std::to_string(port - 1);
  return choice;
}

std::string TakeHandedBytes() {
  const char* handed = std::getenv("REELHOUSE_LINE_PENDING");
  if (handed == nullptr || std::string_view(handed).substr(0, 3) != "fd:") return {};
  char* end = nullptr;
  const long fd = std::strtol(handed + 3, &end, 10);
  if (end == handed + 3 || *end != '\0' || fd < 0 || fd > 65535 || fcntl(static_cast<int>(fd), F_GETFD) < 0)
    return {};
  // The door wrote them all and closed its end before we started.
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(static_cast<int>(fd), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(static_cast<int>(fd));
  unsetenv("REELHOUSE_LINE_PENDING");
  return bytes;
}

TransferSettings TransferSettingsFromEnvironment() {
  TransferSettings settings;
  // A number of seconds, 0 included; nothing for anything else.
  auto seconds = [](const char* name) -> std::optional<double> {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (*end != '\0' || !(value >= 0 && value < 1e9)) return std::nullopt;
    return value;
  };
  if (const auto idle = seconds("REELHOUSE_TRANSFER_IDLE"); idle && *idle > 0) settings.idleSeconds = *idle;
  settings.limitSeconds = seconds("REELHOUSE_TRANSFER_LIMIT");
  const char* escape = std::getenv("REELHOUSE_DSZ_ESCAPE");
  settings.escapeControls = escape != nullptr && std::string_view(escape) == "1";
  return settings;
}

int DszMain(int argc, char** argv) {
  return RunProgram([&]() -> int {
    platform::InheritDirectoryState();
    std::signal(SIGPIPE, SIG_IGN);
    LocalScreen screen;
    const int code = [&]() -> int {
      std::vector<std::string> words(argv + 1, argv + argc);
      std::string error;
      const auto command = ParseDszArguments(words, &error);
      if (!command) {
        screen.Say(error);
        screen.Say("usage: dsz port <n> speed <s> sz|sb -g|sb -k|sx <file>");
        return kDszBadArguments;
      }
      const std::string hostFile = HostFileOf(command->file, &error);
      struct stat fileStat {};
      if (hostFile.empty() || stat(hostFile.c_str(), &fileStat) != 0) {
        screen.Say(error);
        return kDszFileNotFound;
      }
      const auto choice = FindLine(command->port, &error);
      if (!choice) {
        screen.Say(error);
        return kDszNoLine;
      }
      screen.AvoidLine(choice->fd);
      auto line = OpenLine(*choice, &error);
      if (!line) {
        screen.Say(error);
        return kDszNoLine;
      }
      screen.AvoidLine(line->fd);
      const TransferSettings settings = TransferSettingsFromEnvironment();
      // The sysop sees the transfer begin; the caller's program starts now.
      screen.Say("sending " + command->file + " with " + ProtocolName(command->protocol));
      std::vector<std::string> args = SenderArguments(command->protocol, settings.escapeControls);
      args.push_back(hostFile);
      SenderRelay relay(*line, screen, settings, command->protocol,
                        static_cast<std::uint64_t>(fileStat.st_size));
      const int sent = relay.Run(args, TakeHandedBytes());
      CloseLine(*line, relay.EndedInOrder());
      return sent;
    }();
    screen.Settle(std::chrono::milliseconds(500));
    return code;
  });
}

}  // namespace reelhouse::tools
