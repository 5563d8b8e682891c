#include "platform/pc/uart_transmitter.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/host/caller_output.h"
#include "platform/host/clock.h"
#include "platform/host/cpu_pause.h"

namespace reelhouse::platform {

namespace {

constexpr std::size_t kWriteChunk = kTransmitWriteChunk;
constexpr std::size_t kGatherBytes = 512;  // a write worth making while the door sends
constexpr int kGatherRounds = 64;          // pauses of about a microsecond at most
// A byte sent after the line has been quiet this long -- nothing written to
// it, the writer asleep -- is written by the door's own thread (an echo).
constexpr std::int64_t kQuietNs = 200'000;
// Blocks close behind such a byte, up to this many bytes in all, are written
// the same way: the rest of a short answer (the search's result after the
// Enter's echo) goes out with no wake-up of the writer between its parts.
constexpr std::size_t kAnswerBytes = 256;
// How long the writer waits, awake, for more after the ring empties: the
// rest of an answer the door is still putting together goes out without a
// sleep and a wake-up in between, which cost far more on a virtual machine.
constexpr std::int64_t kLingerNs = 50'000;

void Pause() { CpuPause(64); }

}  // namespace

UartTransmitter::UartTransmitter(int fd, const std::atomic<bool>& carrierLost, Events events)
    : fd_(fd), carrierLost_(carrierLost), events_(std::move(events)) {
  writer_ = std::thread([this] { WriteLoop(); });
}

UartTransmitter::~UartTransmitter() { Stop(); }

bool UartTransmitter::Send(std::uint8_t value) { return SendAlone({&value, 1}, false) == 1 || Push(value); }

// Bytes handed to the transmitter, in order, into the ring.
bool UartTransmitter::Push(std::uint8_t value) {
  const std::size_t at = head_.load(std::memory_order_relaxed);
  if (at - tail_.load(std::memory_order_acquire) >= kTransmitFifoSize) return false;
  fifo_[at & kMask] = value;
  head_.store(at + 1, std::memory_order_seq_cst);
  // The writer only sleeps on an empty ring: wake it for its first byte.
  if (writerAsleep_.load(std::memory_order_seq_cst) != 0 && writerAsleep_.exchange(0) != 0)
    writerAsleep_.notify_one();
  return true;
}

std::size_t UartTransmitter::SendBlock(std::span<const std::uint8_t> whole) {
  // The start of an answer on a quiet line goes out at once, as a lone byte does.
  const std::size_t alone = SendAlone(whole, true);
  const std::span<const std::uint8_t> bytes = whole.subspan(alone);
  if (bytes.empty()) return alone;
  const std::size_t at = head_.load(std::memory_order_relaxed);
  const std::size_t room = kTransmitFifoSize - (at - tail_.load(std::memory_order_acquire));
  const std::size_t n = std::min(room, bytes.size());
  if (n == 0) return alone;
  const std::size_t start = at & kMask;
  const std::size_t first = std::min(n, kTransmitFifoSize - start);
  std::copy_n(bytes.data(), first, fifo_.get() + start);
  std::copy_n(bytes.data() + first, n - first, fifo_.get());
  head_.store(at + n, std::memory_order_seq_cst);
  if (writerAsleep_.load(std::memory_order_seq_cst) != 0 && writerAsleep_.exchange(0) != 0)
    writerAsleep_.notify_one();
  return alone + n;
}

// Bytes on a quiet line: the writer asleep on an empty ring and nothing
// written for a while. The door writes them itself, so an echo costs no
// wake-up of the writer; so are the first bytes after bytes came in (a fast
// typist's echo, whose line is never quiet), and blocks close behind what it
// wrote itself, while they stay within an answer's few hundred bytes. What
// the device does not take at once, and bytes beyond, go through the ring
// and wake the writer, so a screen still leaves in large writes. How many
// were written.
std::size_t UartTransmitter::SendAlone(std::span<const std::uint8_t> bytes, bool block) {
  if (writerAsleep_.load(std::memory_order_acquire) == 0) return 0;
  const std::int64_t now = MonotonicNs();
  const std::int64_t napped = nappedAtNs_.load(std::memory_order_acquire);
  const bool quiet = now - std::max(napped, directAtNs_) >= kQuietNs;
  const bool reply = inputCame_.load(std::memory_order_acquire);
  const bool answer = block && directAtNs_ > napped && directBytes_ + bytes.size() <= kAnswerBytes;
  if (!quiet && !reply && !answer) return 0;
  if (writing_.exchange(true, std::memory_order_acquire)) return 0;
  // The door is the only one to fill the ring: empty now, it stays so.
  ssize_t sent = 0;
  if (Empty() && !carrierLost_.load()) {
    // Cleared first: bytes that come in meanwhile are answered the same way.
    if (reply) inputCame_.store(false, std::memory_order_relaxed);
    sent = write(fd_, bytes.data(), bytes.size());
  }
  writing_.store(false, std::memory_order_release);
  if (sent <= 0) return 0;
  NoteCallerOutput();
  directAtNs_ = now;
  directBytes_ = (quiet || reply ? 0 : directBytes_) + static_cast<std::size_t>(sent);
  return static_cast<std::size_t>(sent);
}

// While the door is in the middle of sending (bytes came during the last
// write), a write of a few bytes waits for more as long as they keep
// coming: a screen leaves in writes of hundreds of bytes, not dozens. The
// first pause in the door's bytes ends the gathering, so nothing is held
// back once the door stops sending.
std::size_t UartTransmitter::Gather(std::size_t from, std::size_t to) const {
  for (int round = 0; round < kGatherRounds && to - from < kGatherBytes; ++round) {
    Pause();
    const std::size_t now = head_.load(std::memory_order_acquire);
    if (now == to) break;
    to = now;
  }
  return to;
}

// Whether bytes came behind position from while the writer waited awake.
bool UartTransmitter::Linger(std::size_t from) const {
  const std::int64_t until = MonotonicNs() + kLingerNs;
  do {
    Pause();
    if (head_.load(std::memory_order_acquire) != from) return true;
  } while (!stop_.load(std::memory_order_relaxed) && MonotonicNs() < until);
  return false;
}

void UartTransmitter::WriteLoop() {
  bool sending = false;
  for (;;) {
    const std::size_t from = tail_.load(std::memory_order_relaxed);
    std::size_t to = head_.load(std::memory_order_acquire);
    if (from == to) {
      sending = false;
      if (events_.emptied) events_.emptied();
      if (stop_.load()) return;
      if (Linger(from)) continue;
      nappedAtNs_.store(MonotonicNs(), std::memory_order_relaxed);
      writerAsleep_.store(1, std::memory_order_seq_cst);
      if (head_.load(std::memory_order_seq_cst) == from && !stop_.load()) writerAsleep_.wait(1);
      writerAsleep_.store(0, std::memory_order_relaxed);
      continue;
    }
    if (sending) to = Gather(from, to);
    if (carrierLost_.load()) {
      // Nobody there to read it: what was sent is gone with the caller.
      tail_.store(to, std::memory_order_release);
      continue;
    }
    // One write for what is there, up to the end of the ring; a few
    // kilobytes at a time, which a pseudo-terminal takes whole.
    const std::size_t start = from & kMask;
    const std::size_t length = std::min({to - from, kTransmitFifoSize - start, kWriteChunk});
    if (to - from <= kWriteChunk && events_.lastWrite) events_.lastWrite();
    while (writing_.exchange(true, std::memory_order_acquire)) Pause();
    const ssize_t n = write(fd_, fifo_.get() + start, length);
    writing_.store(false, std::memory_order_release);
    if (n > 0) {
      NoteCallerOutput();
      tail_.store(from + static_cast<std::size_t>(n), std::memory_order_release);
      sending = head_.load(std::memory_order_acquire) != to;
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd out{fd_, POLLOUT, 0};
      (void)poll(&out, 1, 100);
      if (stop_.load() && (out.revents & (POLLHUP | POLLERR)) != 0)
        tail_.store(to, std::memory_order_release);
    } else {
      if (events_.outputGone) events_.outputGone();
      tail_.store(to, std::memory_order_release);
    }
  }
}

void UartTransmitter::WakeWriter() {
  writerAsleep_.store(0);
  writerAsleep_.notify_one();
}

void UartTransmitter::Stop() {
  if (!writer_.joinable()) return;
  stop_ = true;
  WakeWriter();
  writer_.join();
}

}  // namespace reelhouse::platform
