#include "platform/uart.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/serial_device.h"

namespace reelhouse::platform {

namespace {

constexpr std::size_t kReceiveHold = 4096;  // bytes read ahead of the handler
constexpr std::size_t kWriteChunk = 4096;   // most bytes in one write to the device
constexpr std::size_t kGatherBytes = 512;   // a write worth making while the door sends
constexpr int kGatherRounds = 64;           // pauses of about a microsecond at most
// A byte sent after the line has been quiet this long -- nothing written to
// it, the writer asleep -- is written by the door's own thread (an echo).
constexpr std::int64_t kQuietNs = 2'000'000;
// A device with modem lines is asked about them this often while nothing
// else wakes the receive thread (a tenth of a second to see carrier go).
constexpr auto kModemPollInterval = std::chrono::milliseconds(100);

// Line control from the device's data format, so a program reading it sees
// what the board set.
std::uint8_t LineControlOf(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return 0x03;
  std::uint8_t value = 0;
  switch (mode.c_cflag & CSIZE) {
    case CS5:
      value = 0;
      break;
    case CS6:
      value = 1;
      break;
    case CS7:
      value = 2;
      break;
    default:
      value = 3;
      break;
  }
  if ((mode.c_cflag & CSTOPB) != 0) value |= 0x04;
  if ((mode.c_cflag & PARENB) != 0) value |= 0x08;
  if ((mode.c_cflag & PARENB) != 0 && (mode.c_cflag & PARODD) == 0) value |= 0x10;
  return value;
}

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

// Locking: the transmitter and the two status registers are lock-free, so a
// byte sent costs the door a few atomic operations and no system call; the
// rest of the registers and the receive side share the mutex. The FIFO is a
// ring with one writer thread draining it; the door wakes that thread only
// when it went to sleep on an empty FIFO, and on a quiet line writes a lone
// byte itself (whoever writes to the device holds `writing`, so bytes keep
// their order). The IRQ follows the registers under the mutex, and the
// handler it brings runs once the mutex is released (DeferredInterrupts),
// on the thread that raised it: for a received byte, the receive thread.
struct Uart::State {
  std::uint8_t irq = 4;
  std::optional<SerialDevice> device;
  bool modemLines = false;  // the device has real ones (fixed once open)
  int wakeFd = -1;

  std::mutex mutex;
  std::condition_variable changed;
  // Registers.
  std::atomic<std::uint8_t> ier{0}, lcr{0x03};
  std::uint8_t mcr = 0x0B, scratch = 0, fcr = 0;
  std::uint16_t divisor = 0x000C;
  // Modem status as the register reads: the lines in bits 4-7, the changes
  // since the last read in bits 0-3. Kept up to date by the receive thread.
  std::atomic<std::uint8_t> msr{0};
  // Receive side: bytes read from the device, the first one in the data register.
  std::deque<std::uint8_t> received;
  std::atomic<std::size_t> receivedCount{0};
  std::atomic<bool> carrierLost{false};
  std::chrono::steady_clock::time_point linesRead{};
  // Transmit side: the ring, filled at head by the door, emptied at tail by
  // the writer; both count bytes for ever and wrap by the mask.
  // Each end on a cache line of its own, so neither side's stores stall the other's.
  std::unique_ptr<std::uint8_t[]> fifo = std::make_unique<std::uint8_t[]>(kTransmitFifoSize);
  alignas(64) std::atomic<std::size_t> head{0};
  alignas(64) std::atomic<std::size_t> tail{0};
  alignas(64) std::atomic<int> writerAsleep{0};
  alignas(64) std::atomic<int> drainWaiters{0};
  // The device's output: held by whoever writes to it.
  alignas(64) std::atomic<bool> writing{false};
  std::atomic<std::int64_t> nappedAtNs{0};  // when the writer last went to sleep
  std::int64_t directAtNs = 0;              // the door's last byte written itself
  // Threads.
  std::atomic<bool> stop{false};
  bool suspended = false;
  bool readerParked = false;
  bool hangupSeen = false;  // the receive thread's last read found the line hung up
  std::thread reader, writer;
  bool running = false;

  static_assert((kTransmitFifoSize & (kTransmitFifoSize - 1)) == 0);
  static constexpr std::size_t kMask = kTransmitFifoSize - 1;

  bool Opened() const { return device.has_value(); }
  bool FifoEmpty() const {
    return head.load(std::memory_order_acquire) == tail.load(std::memory_order_acquire);
  }

  // The interrupt the UART has pending, as the identification register says it.
  std::uint8_t Identification() const {
    const std::uint8_t enabled = ier.load(std::memory_order_relaxed);
    if ((enabled & 0x01) != 0 && receivedCount.load() != 0) return 0x04;
    if ((enabled & 0x02) != 0 && FifoEmpty()) return 0x02;
    return 0x01;
  }

  // The IRQ line follows the pending interrupt, gated by OUT2 (mutex held).
  void UpdateIrq() { SetIrqLine(irq, (mcr & 0x08) != 0 && Identification() != 0x01); }

  void Wake() {
    if (wakeFd < 0) return;
    const std::uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
  }

  static std::uint8_t StatusBits(const ModemLines& lines) {
    std::uint8_t value = 0;
    if (lines.cts) value |= 0x10;
    if (lines.dsr) value |= 0x20;
    if (lines.ri) value |= 0x40;
    if (lines.dcd) value |= 0x80;
    return value;
  }

  // New line levels into the register, the changes marked until read.
  void SetModemStatus(std::uint8_t lines) {
    std::uint8_t old = msr.load();
    for (;;) {
      const std::uint8_t before = old & 0xF0;
      std::uint8_t deltas = static_cast<std::uint8_t>(old & 0x0F);
      deltas |= static_cast<std::uint8_t>(((before ^ lines) >> 4) & 0x0B);
      if ((before & 0x40) != 0 && (lines & 0x40) == 0) deltas |= 0x04;  // trailing edge of ring
      if (msr.compare_exchange_weak(old, static_cast<std::uint8_t>(lines | deltas))) return;
    }
  }

  // A device with modem lines is asked again (receive thread only).
  void RefreshModemLines() {
    if (!modemLines) return;
    SetModemStatus(StatusBits(device->Lines()));
    linesRead = std::chrono::steady_clock::now();
  }

  std::uint8_t ReadModemStatus() {
    // Reading clears the change bits (the locked clear only when there are some).
    const std::uint8_t value = msr.load();
    return (value & 0x0F) == 0 ? value : msr.fetch_and(0xF0);
  }

  void LoseCarrier() {
    carrierLost = true;
    SetModemStatus(static_cast<std::uint8_t>(msr.load() & 0x70));
    changed.notify_all();
  }

  // How long the receive thread may sleep before the modem lines are asked
  // again; a pseudo-terminal says everything through its descriptor.
  int ModemPollMs() const {
    if (!modemLines) return -1;
    const auto since = std::chrono::steady_clock::now() - linesRead;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(kModemPollInterval - since).count();
    return static_cast<int>(std::max<long long>(0, left));
  }

  void ReadLoop() {
    const int fd = device->Fd();
    std::array<std::uint8_t, 1024> buffer{};
    std::unique_lock lock(mutex);
    for (;;) {
      auto canRead = [&] {
        readerParked = suspended || carrierLost;
        if (readerParked) changed.notify_all();
        return stop || (!suspended && !carrierLost && received.size() < kReceiveHold);
      };
      while (!canRead()) {
        if (!modemLines) {
          changed.wait(lock);
        } else if (changed.wait_for(lock, std::chrono::milliseconds(ModemPollMs())) ==
                   std::cv_status::timeout) {
          lock.unlock();
          RefreshModemLines();
          lock.lock();
        }
      }
      readerParked = false;
      if (stop) return;
      lock.unlock();
      std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}}};
      int ready = poll(fds.data(), fds.size(), ModemPollMs());
      if (ready < 0 && errno != EINTR) ready = 0;
      if (fds[1].revents != 0) {
        std::uint64_t count = 0;
        (void)!read(wakeFd, &count, sizeof count);
      }
      if (modemLines && ModemPollMs() == 0) RefreshModemLines();
      {
        // The handler runs here, on this thread, once the mutex is free.
        DeferredInterrupts deferred;
        lock.lock();
        // Read under the mutex: a thread about to wait may read too (ReceiveNow).
        ssize_t got = -1;
        bool hangup = false;
        if ((fds[0].revents & POLLIN) != 0 && !suspended && !stop) {
          got = read(fd, buffer.data(), std::min(buffer.size(), kReceiveHold));
          if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) hangup = true;
        } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
          hangup = true;
        }
        hangupSeen = hangup;
        if (got > 0) {
          received.insert(received.end(), buffer.begin(), buffer.begin() + got);
          receivedCount = received.size();
          UpdateIrq();
        }
        // A real modem line reports the hang-up through carrier detect; the
        // read side going away is the only sign on a pseudo-terminal.
        if (hangup && !modemLines) LoseCarrier();
        lock.unlock();
      }
      lock.lock();
      if (hangupSeen && modemLines) {
        // Keep from spinning on a line that stays hung up until DCD says so.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        RefreshModemLines();
        lock.lock();
      }
    }
  }

  // Bytes handed to the transmitter, in order, from the ring (door's side).
  bool Push(std::uint8_t value) {
    const std::size_t at = head.load(std::memory_order_relaxed);
    if (at - tail.load(std::memory_order_acquire) >= kTransmitFifoSize) return false;
    fifo[at & kMask] = value;
    head.store(at + 1, std::memory_order_seq_cst);
    // The writer only sleeps on an empty ring: wake it for its first byte.
    if (writerAsleep.load(std::memory_order_seq_cst) != 0 && writerAsleep.exchange(0) != 0)
      writerAsleep.notify_one();
    return true;
  }

  // As many of the bytes as the ring has room for, with one wake-up at most.
  std::size_t PushBlock(std::span<const std::uint8_t> bytes) {
    const std::size_t at = head.load(std::memory_order_relaxed);
    const std::size_t room = kTransmitFifoSize - (at - tail.load(std::memory_order_acquire));
    const std::size_t n = std::min(room, bytes.size());
    if (n == 0) return 0;
    const std::size_t start = at & kMask;
    const std::size_t first = std::min(n, kTransmitFifoSize - start);
    std::copy_n(bytes.data(), first, fifo.get() + start);
    std::copy_n(bytes.data() + first, n - first, fifo.get());
    head.store(at + n, std::memory_order_seq_cst);
    if (writerAsleep.load(std::memory_order_seq_cst) != 0 && writerAsleep.exchange(0) != 0)
      writerAsleep.notify_one();
    return n;
  }

  // A byte on a quiet line: the writer asleep on an empty ring and nothing
  // written for a while. The door writes it itself, so an echo costs no
  // wake-up of the writer. A byte close behind goes through the ring and
  // wakes the writer, so a screen still leaves in large writes (door's side).
  bool SendAlone(std::uint8_t value) {
    if (writerAsleep.load(std::memory_order_acquire) == 0) return false;
    const std::int64_t now = MonotonicNs();
    if (now - std::max(nappedAtNs.load(std::memory_order_acquire), directAtNs) < kQuietNs) return false;
    if (writing.exchange(true, std::memory_order_acquire)) return false;
    // The door is the only one to fill the ring: empty now, it stays so.
    bool sent = false;
    if (FifoEmpty() && !carrierLost.load()) sent = write(device->Fd(), &value, 1) == 1;
    writing.store(false, std::memory_order_release);
    if (sent) directAtNs = now;
    return sent;
  }

  // The ring just emptied: whoever waits for that hears of it.
  void Emptied() {
    if (drainWaiters.load(std::memory_order_seq_cst) != 0 || (ier.load() & 0x02) != 0) {
      DeferredInterrupts deferred;
      std::lock_guard lock(mutex);
      UpdateIrq();
      changed.notify_all();
    }
  }

  // While the door is in the middle of sending (bytes came during the last
  // write), a write of a few bytes waits for more as long as they keep
  // coming: a screen leaves in writes of hundreds of bytes, not dozens. The
  // first pause in the door's bytes ends the gathering, so nothing is held
  // back once the door stops sending.
  std::size_t Gather(std::size_t from, std::size_t to) {
    for (int round = 0; round < kGatherRounds && to - from < kGatherBytes; ++round) {
      Pause();
      const std::size_t now = head.load(std::memory_order_acquire);
      if (now == to) break;
      to = now;
    }
    return to;
  }

  static void Pause() {
    for (int i = 0; i < 64; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#else
      std::this_thread::yield();
#endif
    }
  }

  void WriteLoop() {
    const int fd = device->Fd();
    bool sending = false;
    for (;;) {
      std::size_t from = tail.load(std::memory_order_relaxed);
      std::size_t to = head.load(std::memory_order_acquire);
      if (from == to) {
        sending = false;
        Emptied();
        if (stop.load()) return;
        nappedAtNs.store(MonotonicNs(), std::memory_order_relaxed);
        writerAsleep.store(1, std::memory_order_seq_cst);
        if (head.load(std::memory_order_seq_cst) == from && !stop.load()) writerAsleep.wait(1);
        writerAsleep.store(0, std::memory_order_relaxed);
        continue;
      }
      if (sending) to = Gather(from, to);
      if (carrierLost.load()) {
        // Nobody there to read it: what was sent is gone with the caller.
        tail.store(to, std::memory_order_release);
        continue;
      }
      // One write for what is there, up to the end of the ring; a few
      // kilobytes at a time, which a pseudo-terminal takes whole.
      const std::size_t start = from & kMask;
      const std::size_t length = std::min({to - from, kTransmitFifoSize - start, kWriteChunk});
      while (writing.exchange(true, std::memory_order_acquire)) Pause();
      const ssize_t n = write(fd, fifo.get() + start, length);
      writing.store(false, std::memory_order_release);
      if (n > 0) {
        tail.store(from + static_cast<std::size_t>(n), std::memory_order_release);
        sending = head.load(std::memory_order_acquire) != to;
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd out{fd, POLLOUT, 0};
        (void)poll(&out, 1, 100);
        if (stop.load() && (out.revents & (POLLHUP | POLLERR)) != 0)
          tail.store(to, std::memory_order_release);
      } else {
        // EIO: the other side of a pseudo-terminal is gone.
        std::lock_guard gone(mutex);
        if (!modemLines) LoseCarrier();
        tail.store(to, std::memory_order_release);
      }
    }
  }

  void WakeWriter() {
    writerAsleep.store(0);
    writerAsleep.notify_one();
  }

  void Start() {
    if (!device || running) return;
    running = true;
    reader = std::thread([this] { ReadLoop(); });
    writer = std::thread([this] { WriteLoop(); });
  }

  void DrainLocked(std::unique_lock<std::mutex>& lock) {
    ++drainWaiters;
    changed.wait(lock, [&] { return FifoEmpty() || !running; });
    --drainWaiters;
  }

  void Shutdown() {
    std::unique_lock lock(mutex);
    if (!running) return;
    DrainLocked(lock);
    stop = true;
    changed.notify_all();
    Wake();
    WakeWriter();
    lock.unlock();
    reader.join();
    writer.join();
    lock.lock();
    running = false;
    SetIrqLine(irq, false);
    if (device) device->Restore();
  }
};

Uart::Uart(const std::string& path, std::uint8_t irq) : state_(std::make_shared<State>()) {
  state_->irq = irq;
  if (!path.empty()) state_->device = SerialDevice::Open(path);
  if (!state_->device) {
    state_->mcr = 0;
    return;
  }
  state_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  state_->device->MakeRaw();
  state_->lcr = LineControlOf(state_->device->Fd());
  state_->modemLines = state_->device->HasModemLines();
  const ModemLines lines = state_->device->Lines();
  state_->msr = State::StatusBits(lines);
  state_->linesRead = std::chrono::steady_clock::now();
  state_->mcr = static_cast<std::uint8_t>((lines.dtr ? 0x01 : 0) | (lines.rts ? 0x02 : 0) | 0x08);
  state_->Start();
}

Uart::Uart(int fd, std::uint8_t irq) : state_(std::make_shared<State>()) {
  state_->irq = irq;
  state_->device = SerialDevice::Adopt(fd);
  state_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  state_->device->MakeRaw();
  state_->lcr = LineControlOf(fd);
  state_->modemLines = state_->device->HasModemLines();
  state_->msr = State::StatusBits(state_->device->Lines());
  state_->linesRead = std::chrono::steady_clock::now();
  state_->Start();
}

Uart::~Uart() {
  state_->Shutdown();
  if (state_->wakeFd >= 0) close(state_->wakeFd);
}

bool Uart::Opened() const { return state_->Opened(); }
int Uart::Fd() const { return state_->device ? state_->device->Fd() : -1; }

std::uint16_t Uart::DivisorLatch() const {
  std::lock_guard lock(state_->mutex);
  return state_->divisor;
}

std::uint8_t Uart::In(std::uint16_t offset) {
  State& s = *state_;
  // The status registers, polled before every byte sent, need no lock.
  if ((offset & 7) == 5) {
    std::uint8_t value = 0;
    if (s.receivedCount.load() != 0) value |= 0x01;
    if (s.Opened()) {
      const std::size_t held =
          s.head.load(std::memory_order_relaxed) - s.tail.load(std::memory_order_acquire);
      if (held < kTransmitFifoSize) value |= 0x20;
      if (held == 0) value |= 0x40;
    }
    return value;
  }
  if ((offset & 7) == 6) return s.ReadModemStatus();
  DeferredInterrupts deferred;
  std::unique_lock lock(s.mutex);
  const bool dlab = (s.lcr.load() & 0x80) != 0;
  switch (offset & 7) {
    case 0: {
      if (dlab) return static_cast<std::uint8_t>(s.divisor & 0xFF);
      if (s.received.empty()) return 0;
      const std::uint8_t byte = s.received.front();
      s.received.pop_front();
      s.receivedCount = s.received.size();
      // The condition clears with the read and comes back for the next byte:
      // a new edge, so each byte is one interrupt.
      SetIrqLine(s.irq, false);
      s.UpdateIrq();
      if (s.received.size() + 1 == kReceiveHold || s.received.empty()) s.changed.notify_all();
      return byte;
    }
    case 1:
      return dlab ? static_cast<std::uint8_t>(s.divisor >> 8) : s.ier.load();
    case 2:
      return s.Identification();
    case 3:
      return s.lcr;
    case 4:
      return s.mcr;
    default:
      return s.scratch;
  }
}

std::size_t Uart::OutBlock(std::uint16_t offset, std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  if ((offset & 7) != 0 || (s.lcr.load(std::memory_order_relaxed) & 0x80) != 0 || bytes.size() == 1)
    return PortDevice::OutBlock(offset, bytes);
  // A closed device loses what is sent, as Out does.
  return s.Opened() ? s.PushBlock(bytes) : bytes.size();
}

void Uart::Out(std::uint16_t offset, std::uint8_t value) {
  State& s = *state_;
  // The transmitter, once per byte sent: lock-free.
  if ((offset & 7) == 0 && (s.lcr.load(std::memory_order_relaxed) & 0x80) == 0) {
    if (s.Opened() && !s.SendAlone(value)) (void)s.Push(value);
    return;
  }
  DeferredInterrupts deferred;
  std::unique_lock lock(s.mutex);
  switch (offset & 7) {
    case 0:
      s.divisor = static_cast<std::uint16_t>((s.divisor & 0xFF00) | value);
      return;
    case 1:
      if ((s.lcr.load() & 0x80) != 0) {
        s.divisor = static_cast<std::uint16_t>((s.divisor & 0x00FF) | (value << 8));
      } else {
        s.ier = value & 0x0F;
        s.UpdateIrq();
      }
      return;
    case 2:
      s.fcr = value;
      return;
    case 3:
      s.lcr = value;
      return;
    case 4: {
      const std::uint8_t before = s.mcr;
      s.mcr = value & 0x1F;
      if (((before ^ s.mcr) & 0x03) != 0 && s.device) {
        // Everything sent before the change goes out before the line drops.
        if ((s.mcr & 0x01) == 0) s.DrainLocked(lock);
        const bool dtr = (s.mcr & 0x01) != 0, rts = (s.mcr & 0x02) != 0;
        lock.unlock();
        s.device->SetLines(dtr, rts);
        lock.lock();
      }
      s.UpdateIrq();
      return;
    }
    case 7:
      s.scratch = value;
      return;
    default:
      return;  // the status registers are read-only
  }
}

bool Uart::ReceiveNow() {
  State& s = *state_;
  if (!s.Opened()) return false;
  DeferredInterrupts deferred;
  std::lock_guard lock(s.mutex);
  if (!s.running || s.stop || s.suspended || s.carrierLost) return false;
  if (s.received.size() >= kReceiveHold) return true;
  std::array<std::uint8_t, 1024> buffer{};
  const ssize_t got = read(s.device->Fd(), buffer.data(), buffer.size());
  // The end of the line is the receive thread's to report.
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return false;
  if (got > 0) {
    s.received.insert(s.received.end(), buffer.begin(), buffer.begin() + got);
    s.receivedCount = s.received.size();
    s.UpdateIrq();
  }
  return true;
}

void Uart::Drain() {
  std::unique_lock lock(state_->mutex);
  state_->DrainLocked(lock);
}

bool Uart::DrainFor(std::chrono::milliseconds limit) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  ++s.drainWaiters;
  const bool empty = s.changed.wait_for(lock, limit, [&] { return s.FifoEmpty() || !s.running; });
  --s.drainWaiters;
  return empty;
}

void Uart::Suspend() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (!s.running) return;
  s.DrainLocked(lock);
  s.suspended = true;
  s.changed.notify_all();
  s.Wake();
  s.changed.wait(lock, [&] { return s.readerParked; });
}

void Uart::Resume() {
  std::lock_guard lock(state_->mutex);
  state_->suspended = false;
  state_->changed.notify_all();
}

void Uart::Shutdown() { state_->Shutdown(); }

int Uart::HandOverFd() {
  if (!state_->device) return -1;
  state_->device->KeepAcrossExec();
  return state_->device->Fd();
}

std::string ComDevicePath(int portNumber) {
  const std::string name = "REELHOUSE_COM" + std::to_string(portNumber);
  if (const char* value = std::getenv(name.c_str())) return value;
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

std::string UartDevicePath(std::uint16_t base) {
  static constexpr std::array<std::uint16_t, 4> kComBases{0x3F8, 0x2F8, 0x3E8, 0x2E8};
  for (std::size_t i = 0; i < kComBases.size(); ++i) {
    if (kComBases[i] == base) return ComDevicePath(static_cast<int>(i + 1));
  }
  char name[32];
  std::snprintf(name, sizeof name, "REELHOUSE_UART_%04X", base);
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

namespace {

std::mutex& InstalledMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::vector<std::shared_ptr<Uart>>& Installed() {
  static auto* installed = new std::vector<std::shared_ptr<Uart>>;
  return *installed;
}

}  // namespace

std::shared_ptr<PortDevice> InstallUart(std::uint16_t base, std::uint8_t irq, const std::string& path) {
  if (auto existing = DeviceAt(base)) return existing;
  auto uart = std::make_shared<Uart>(path, irq);
  {
    std::lock_guard lock(InstalledMutex());
    if (Installed().empty()) std::atexit(ShutdownUarts);
    Installed().push_back(uart);
  }
  AttachDevice(base, kUartPorts, uart);
  return uart;
}

void ShutdownUarts() {
  std::vector<std::shared_ptr<Uart>> uarts;
  {
    std::lock_guard lock(InstalledMutex());
    uarts = Installed();
  }
  for (const auto& uart : uarts) uart->Shutdown();
}

}  // namespace reelhouse::platform
