#include "platform/pc/uart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/host/clock.h"
#include "platform/host/serial_device.h"
#include "platform/pc/uart_transmitter.h"

namespace reelhouse::platform {

namespace {

constexpr std::size_t kReceiveHold = 4096;  // bytes read ahead of the handler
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

}  // namespace

// Locking: the transmitter (platform/pc/uart_transmitter.h), the two status
// registers and the identification register are lock-free, so a byte sent
// costs the door a few atomic operations and no system call, and a byte
// received one locked read of the data register; the rest of the registers
// and the receive side share the mutex. The IRQ follows the registers under
// the mutex, and the handler it brings runs once the mutex is released
// (DeferredInterrupts), on the thread that raised it: for a received byte,
// the receive thread.
struct Uart::State {
  std::uint8_t irq = 4;
  std::optional<SerialDevice> device;
  bool modemLines = false;  // the device has real ones (fixed once open)
  int wakeFd = -1;
  // The receive thread's wait (-1: it polls). The device is in it exclusive
  // and queued behind the door's own wait on it, so a byte that comes while
  // the door waits for one wakes the door alone, which reads it itself
  // (ReceiveNow); while the door is busy the byte wakes this thread. One
  // wake-up a key, where two threads woken raced for it.
  int waitFd = -1;

  std::mutex mutex;
  std::condition_variable changed;
  // Registers.
  std::atomic<std::uint8_t> ier{0}, lcr{0x03};
  std::uint8_t mcr = 0x0B, scratch = 0, fcr = 0;
  std::uint16_t divisor = 0x000C;
  // Modem status as the register reads: the lines in bits 4-7, the changes
  // since the last read in bits 0-3. Kept up to date by the receive thread.
  std::atomic<std::uint8_t> msr{0};
  // Receive side: bytes read from the device, held in a ring read into
  // directly; the first one is in the data register. The count changes under
  // the mutex and is read without it (line status, identification).
  std::array<std::uint8_t, kReceiveHold> received{};
  std::size_t receivedFirst = 0;
  std::atomic<std::size_t> receivedCount{0};
  std::atomic<bool> carrierLost{false};
  MonotonicClock::time_point linesRead{};
  // Transmit side, once the device is open.
  std::unique_ptr<UartTransmitter> transmitter;
  std::atomic<int> drainWaiters{0};
  std::atomic<int> roomWaiters{0};
  // Threads.
  std::atomic<bool> stop{false};
  bool suspended = false;
  bool readerParked = false;
  bool hangupSeen = false;  // the receive thread's last read found the line hung up
  std::thread reader;
  bool running = false;

  bool Opened() const { return device.has_value(); }
  bool TransmitEmpty() const { return !transmitter || transmitter->Empty(); }

  // The interrupt the UART has pending, as the identification register says it.
  std::uint8_t Identification() const {
    const std::uint8_t enabled = ier.load(std::memory_order_relaxed);
    if ((enabled & 0x01) != 0 && receivedCount.load() != 0) return 0x04;
    if ((enabled & 0x02) != 0 && TransmitEmpty()) return 0x02;
    return 0x01;
  }

  // The IRQ line follows the pending interrupt, gated by OUT2 (mutex held).
  bool IrqWanted() const { return (mcr & 0x08) != 0 && Identification() != 0x01; }
  void UpdateIrq() { SetIrqLine(irq, IrqWanted()); }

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
    linesRead = MonotonicClock::now();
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
    const auto since = MonotonicClock::now() - linesRead;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(kModemPollInterval - since).count();
    return static_cast<int>(std::max<long long>(0, left));
  }

  // Waits as poll() would and leaves each descriptor's state in fds.
  int WaitForDevice(std::array<pollfd, 2>& fds) {
    if (waitFd < 0) return poll(fds.data(), fds.size(), ModemPollMs());
    epoll_event events[2];
    const int woken = epoll_wait(waitFd, events, 2, ModemPollMs());
    if (woken < 0 && errno != EINTR) return -1;
    for (int i = 0; i < woken; ++i) {
      if (events[i].data.fd != fds[0].fd) continue;
      // Woken by the device: queued again, behind a wait the door
      // registered meanwhile.
      (void)epoll_ctl(waitFd, EPOLL_CTL_DEL, fds[0].fd, nullptr);
      (void)Watch(waitFd, fds[0].fd, EPOLLIN | EPOLLEXCLUSIVE);
    }
    return poll(fds.data(), fds.size(), 0);
  }

  static bool Watch(int waitFd, int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return epoll_ctl(waitFd, EPOLL_CTL_ADD, fd, &event) == 0;
  }

  // The receive thread's wait, or -1 where epoll is refused.
  static int OpenWait(int deviceFd, int wakeFd) {
    const int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return -1;
    if (!Watch(fd, wakeFd, EPOLLIN) || !Watch(fd, deviceFd, EPOLLIN | EPOLLEXCLUSIVE)) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // What the device holds now, read straight into the ring's free space
  // (mutex held; the ring has room); the IRQ follows. False when the line
  // gave end of file or an error other than "nothing there".
  bool ReadDevice() {
    const std::size_t count = receivedCount.load(std::memory_order_relaxed);
    const std::size_t end = (receivedFirst + count) % kReceiveHold;
    const std::size_t room = kReceiveHold - count;
    if (room == 0) return true;
    const std::size_t first = std::min(room, kReceiveHold - end);
    iovec parts[2] = {{received.data() + end, first}, {received.data(), room - first}};
    const ssize_t got = readv(device->Fd(), parts, room > first ? 2 : 1);
    if (got > 0) {
      receivedCount.store(count + static_cast<std::size_t>(got));
      transmitter->InputCame();
      UpdateIrq();
      return true;
    }
    return got < 0 && (errno == EAGAIN || errno == EINTR);
  }

  // The data register read (mutex held): the first byte taken, 0 when none.
  // The condition clears with the read and comes back for the next byte: a
  // new edge, so each byte is one interrupt.
  std::uint8_t TakeByte() {
    const std::size_t count = receivedCount.load(std::memory_order_relaxed);
    if (count == 0) return 0;
    const std::uint8_t byte = received[receivedFirst];
    receivedFirst = (receivedFirst + 1) % kReceiveHold;
    receivedCount.store(count - 1);
    RenewIrqLine(irq, IrqWanted());
    // The receive thread waits for room once the ring is full.
    if (count == kReceiveHold) changed.notify_all();
    return byte;
  }

  void ReadLoop() {
    const int fd = device->Fd();
    std::unique_lock lock(mutex);
    for (;;) {
      auto canRead = [&] {
        readerParked = suspended || carrierLost;
        if (readerParked) changed.notify_all();
        return stop || (!suspended && !carrierLost && receivedCount.load() < kReceiveHold);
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
      int ready = WaitForDevice(fds);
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
        bool hangup = false;
        if ((fds[0].revents & POLLIN) != 0 && !suspended && !stop) {
          hangup = !ReadDevice();
        } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
          hangup = true;
        }
        hangupSeen = hangup;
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

  // The FIFO just emptied: whoever waits for that hears of it (writer's thread).
  void TransmitEmptied() {
    if (drainWaiters.load(std::memory_order_seq_cst) != 0 || (ier.load() & 0x02) != 0) {
      DeferredInterrupts deferred;
      std::lock_guard lock(mutex);
      UpdateIrq();
      changed.notify_all();
    }
  }

  // At most a write's worth is held (writer's thread, before that write):
  // a sender waiting for room hears of it while the device is still busy.
  bool RoomToRefill() const { return !transmitter || transmitter->Held() <= kTransmitWriteChunk; }
  void TransmitLastWrite() {
    // A read-modify-write, as the waiter's count is: when this one comes
    // first and sees no waiter, the waiter's comes after it and sees what
    // the writer last took out.
    if (roomWaiters.fetch_add(0) == 0) return;
    std::lock_guard lock(mutex);
    changed.notify_all();
  }

  // The device takes no more output: on a pseudo-terminal, the caller is gone.
  void OutputGone() {
    std::lock_guard lock(mutex);
    if (!modemLines) LoseCarrier();
  }

  // The device opened: registers from its state, both threads started.
  void Begin() {
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    device->MakeRaw();
    lcr = LineControlOf(device->Fd());
    modemLines = device->HasModemLines();
    const ModemLines lines = device->Lines();
    msr = StatusBits(lines);
    linesRead = MonotonicClock::now();
    mcr = static_cast<std::uint8_t>((lines.dtr ? 0x01 : 0) | (lines.rts ? 0x02 : 0) | 0x08);
    waitFd = wakeFd >= 0 ? OpenWait(device->Fd(), wakeFd) : -1;
    running = true;
    // The transmitter first: the receive thread's first read tells it.
    transmitter = std::make_unique<UartTransmitter>(
        device->Fd(), carrierLost,
        UartTransmitter::Events{[this] { TransmitEmptied(); }, [this] { OutputGone(); },
                                [this] { TransmitLastWrite(); }});
    reader = std::thread([this] { ReadLoop(); });
  }

  void DrainLocked(std::unique_lock<std::mutex>& lock) {
    ++drainWaiters;
    changed.wait(lock, [&] { return TransmitEmpty() || !running; });
    --drainWaiters;
  }

  void Shutdown() {
    std::unique_lock lock(mutex);
    if (!running) return;
    DrainLocked(lock);
    stop = true;
    changed.notify_all();
    Wake();
    lock.unlock();
    reader.join();
    transmitter->Stop();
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
  state_->Begin();
}

Uart::Uart(int fd, std::uint8_t irq) : state_(std::make_shared<State>()) {
  state_->irq = irq;
  // Neither thread may block on the device: reads and writes return at once.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  state_->device = SerialDevice::Adopt(fd);
  state_->Begin();
}

Uart::~Uart() {
  state_->Shutdown();
  if (state_->waitFd >= 0) close(state_->waitFd);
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
      const std::size_t held = s.transmitter->Held();
      if (held < kTransmitFifoSize) value |= 0x20;
      if (held == 0) value |= 0x40;
    }
    return value;
  }
  if ((offset & 7) == 6) return s.ReadModemStatus();
  // Identification, read by the handler for every byte, is atomics only too.
  if ((offset & 7) == 2) return s.Identification();
  DeferredInterrupts deferred;
  std::unique_lock lock(s.mutex);
  const bool dlab = (s.lcr.load() & 0x80) != 0;
  switch (offset & 7) {
    case 0:
      return dlab ? static_cast<std::uint8_t>(s.divisor & 0xFF) : s.TakeByte();
    case 1:
      return dlab ? static_cast<std::uint8_t>(s.divisor >> 8) : s.ier.load();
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
  return s.Opened() ? s.transmitter->SendBlock(bytes) : bytes.size();
}

void Uart::Out(std::uint16_t offset, std::uint8_t value) {
  State& s = *state_;
  // The transmitter, once per byte sent: lock-free.
  if ((offset & 7) == 0 && (s.lcr.load(std::memory_order_relaxed) & 0x80) == 0) {
    if (s.Opened()) (void)s.transmitter->Send(value);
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
  if (s.receivedCount.load(std::memory_order_relaxed) >= kReceiveHold) return true;
  if (!s.ReadDevice()) {
    // The hang-up may have woken the door's wait alone (the first exclusive
    // waiter), and the door looks at carrier next: a pseudo-terminal's
    // hang-up is carrier lost here and now, as the receive thread has it; a
    // line with modem lines says it through carrier detect, which that
    // thread is woken to read.
    if (s.modemLines) {
      s.Wake();
    } else {
      s.LoseCarrier();
    }
    return false;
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
  const bool empty = s.changed.wait_for(lock, limit, [&] { return s.TransmitEmpty() || !s.running; });
  --s.drainWaiters;
  return empty;
}

bool Uart::WaitForRoom(std::chrono::milliseconds limit) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.roomWaiters.fetch_add(1);
  const bool room = s.changed.wait_for(lock, limit, [&] { return s.RoomToRefill() || !s.running; });
  s.roomWaiters.fetch_sub(1);
  return room;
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

}  // namespace reelhouse::platform
