#pragma once
// A caller's download, received the way a caller's terminal program would:
// lrzsz's rz, rb or rx runs on pipes that a thread relays to and from the
// caller's end of the line (a pseudo-terminal's master or a socket). A
// receiver run straight on a pty master changes the slave's settings and
// stalls, hence the pipes. On a telnet line the relay undoubles IAC coming in,
// drops telnet commands and doubles IAC going out.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace reelhouse::testing_support {

struct ReceiveOptions {
  std::vector<std::string> argv;  // e.g. {"rz", "-b", "-y"}; found on PATH
  int lineFd = -1;                // the caller's end; stays the test's
  bool telnet = false;
  std::filesystem::path folder;  // where the receiver writes
  // The line read no faster than this, as a slow modem or a shaped link
  // would; 0: as fast as it comes.
  std::uint64_t bytesPerSecond = 0;
};

class LineReceiver {
 public:
  // mark: bytes whose first passage from the line is timed (MarkSeenAt),
  // such as a sender's greeting; none when empty.
  explicit LineReceiver(const ReceiveOptions& options, std::string mark = {});
  // Kills the receiver if it still runs and stops the relay.
  ~LineReceiver();
  LineReceiver(const LineReceiver&) = delete;
  LineReceiver& operator=(const LineReceiver&) = delete;

  // Waits until the receiver has ended or done() holds (checked every 50 ms),
  // at most the given time; once done() holds the receiver has `grace` more
  // to end by itself. A receiver still running afterwards is killed and the
  // sender cancelled the way a terminal program aborts a transfer: the
  // received file is the judge, not the protocol's ending, and the sender
  // must not sit out its retries. True when done() held (or, without
  // done, when the receiver ended by itself).
  bool Wait(std::chrono::milliseconds limit, const std::function<bool()>& done = {},
            std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  [[nodiscard]] bool Ended() const { return ended_; }
  [[nodiscard]] int ExitCode() const { return exitCode_; }
  // Bytes the relay passed from the line to the receiver.
  [[nodiscard]] std::uint64_t BytesIn() const { return bytesIn_; }
  // The caller's terminal program ends the receiver without a word to the
  // line, and goes on taking (and showing) whatever arrives.
  void SilenceReceiver();
  // The receiver is ended without a word of its own, lastWords go onto the
  // line, and nothing reads the line any more: a terminal program that says
  // its cancel and opens a dialog.
  void Abandon(std::string lastWords);
  // When the relay first read the whole mark from the line; none yet.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> MarkSeenAt() const;

 private:
  void Relay();
  void Reap(bool block);
  void KillAndCancel();
  void Command(char what);

  ReceiveOptions options_;
  pid_t pid_ = -1;
  int toReceiver_ = -1, fromReceiver_ = -1;
  int wake_[2] = {-1, -1};
  std::thread relay_;
  std::atomic<std::uint64_t> bytesIn_{0};
  const std::string mark_;
  std::string markTail_;  // the relay's: the line's last bytes, for a mark split across reads
  std::atomic<std::chrono::steady_clock::rep> markSeenAt_{0};  // 0: not yet
  std::string lastWords_;                                      // for Abandon, handed to the relay
  bool ended_ = false;
  int exitCode_ = -1;
};

// A file that a receiver is writing, complete: it has reached `size`. The
// receivers write only checked data, in order, so at its full size every
// byte is in place.
[[nodiscard]] bool FileHasSize(const std::filesystem::path& path, std::uintmax_t size);

}  // namespace reelhouse::testing_support
