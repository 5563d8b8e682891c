#include "platform/uart.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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
constexpr auto kModemPollInterval = std::chrono::milliseconds(10);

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

struct Uart::State {
  std::uint8_t irq = 4;
  std::optional<SerialDevice> device;
  int wakeFd = -1;

  std::mutex mutex;
  std::condition_variable changed;
  // Registers.
  std::uint8_t ier = 0, lcr = 0x03, mcr = 0x0B, scratch = 0, fcr = 0;
  std::uint16_t divisor = 0x000C;
  std::uint8_t msrDeltas = 0, lastMsr = 0;
  // Receive side: bytes read from the device, the first one in the data register.
  std::deque<std::uint8_t> received;
  bool carrierLost = false;
  // Transmit side.
  std::vector<std::uint8_t> fifo;
  bool writerBusy = false;
  bool writerAsleep = false;
  // Modem lines, refreshed at most every few milliseconds.
  ModemLines lines;
  std::chrono::steady_clock::time_point linesRead{};
  // Threads.
  bool stop = false;
  bool suspended = false;
  bool readerParked = false;
  std::thread reader, writer;
  bool running = false;

  bool Opened() const { return device.has_value(); }

  // The interrupt the UART has pending, as the identification register says it.
  std::uint8_t Identification() const {
    if ((ier & 0x01) != 0 && !received.empty()) return 0x04;
    if ((ier & 0x02) != 0 && fifo.empty() && !writerBusy) return 0x02;
    return 0x01;
  }

  // The IRQ line follows the pending interrupt, gated by OUT2.
  void UpdateIrq() { SetIrqLine(irq, (mcr & 0x08) != 0 && Identification() != 0x01); }

  void Wake() {
    if (wakeFd < 0) return;
    const std::uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
  }

  ModemLines CurrentLines(std::unique_lock<std::mutex>& lock) {
    if (!device) return {false, false, false, false, false, false};
    const auto now = std::chrono::steady_clock::now();
    if (device->HasModemLines() && now - linesRead >= kModemPollInterval) {
      lock.unlock();
      const ModemLines fresh = device->Lines();
      lock.lock();
      lines = fresh;
      linesRead = now;
    } else if (!device->HasModemLines()) {
      lines = device->Lines();
      lines.dcd = !carrierLost;
    }
    return lines;
  }

  std::uint8_t ModemStatus(std::unique_lock<std::mutex>& lock) {
    const ModemLines now = CurrentLines(lock);
    std::uint8_t value = 0;
    if (now.cts) value |= 0x10;
    if (now.dsr) value |= 0x20;
    if (now.ri) value |= 0x40;
    if (now.dcd) value |= 0x80;
    msrDeltas |= static_cast<std::uint8_t>(((value ^ lastMsr) >> 4) & 0x0B);
    if ((lastMsr & 0x40) != 0 && (value & 0x40) == 0) msrDeltas |= 0x04;  // trailing edge of ring
    lastMsr = value;
    const std::uint8_t result = value | msrDeltas;
    msrDeltas = 0;
    return result;
  }

  void LoseCarrier() {
    carrierLost = true;
    changed.notify_all();
  }

  void ReadLoop() {
    const int fd = device->Fd();
    std::array<std::uint8_t, 1024> buffer{};
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] {
        readerParked = suspended || carrierLost;
        if (readerParked) changed.notify_all();
        return stop || (!suspended && !carrierLost && received.size() < kReceiveHold);
      });
      readerParked = false;
      if (stop) return;
      lock.unlock();
      std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}}};
      int ready = poll(fds.data(), fds.size(), -1);
      if (ready < 0 && errno != EINTR) ready = 0;
      if (fds[1].revents != 0) {
        std::uint64_t count = 0;
        (void)!read(wakeFd, &count, sizeof count);
      }
      ssize_t got = -1;
      bool hangup = false;
      if ((fds[0].revents & POLLIN) != 0) {
        got = read(fd, buffer.data(), std::min(buffer.size(), kReceiveHold));
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) hangup = true;
      } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        hangup = true;
      }
      lock.lock();
      if (got > 0) {
        received.insert(received.end(), buffer.begin(), buffer.begin() + got);
        UpdateIrq();
      }
      // A real modem line reports the hang-up through carrier detect; the
      // read side going away is the only sign on a pseudo-terminal.
      if (hangup && !device->HasModemLines()) LoseCarrier();
      if (hangup && device->HasModemLines()) {
        // Keep from spinning on a line that stays hung up until DCD says so.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lock.lock();
      }
    }
  }

  void WriteLoop() {
    const int fd = device->Fd();
    std::vector<std::uint8_t> chunk;
    std::unique_lock lock(mutex);
    for (;;) {
      writerAsleep = true;
      changed.wait(lock, [&] { return stop || !fifo.empty(); });
      writerAsleep = false;
      if (fifo.empty() && stop) return;
      chunk.swap(fifo);
      fifo.clear();
      writerBusy = true;
      const bool lost = carrierLost;
      lock.unlock();
      std::size_t done = 0;
      while (!lost && done < chunk.size()) {
        const ssize_t n = write(fd, chunk.data() + done, chunk.size() - done);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          pollfd out{fd, POLLOUT, 0};
          (void)poll(&out, 1, 100);
          bool give = false;
          {
            std::lock_guard check(mutex);
            give = carrierLost || (stop && (out.revents & (POLLHUP | POLLERR)) != 0);
          }
          if (give) break;
        } else {
          // EIO: the other side of a pseudo-terminal is gone.
          std::lock_guard gone(mutex);
          if (!device->HasModemLines()) LoseCarrier();
          break;
        }
      }
      lock.lock();
      chunk.clear();
      writerBusy = false;
      UpdateIrq();
      changed.notify_all();
    }
  }

  void Start() {
    if (!device || running) return;
    running = true;
    reader = std::thread([this] { ReadLoop(); });
    writer = std::thread([this] { WriteLoop(); });
  }

  void DrainLocked(std::unique_lock<std::mutex>& lock) {
    changed.wait(lock, [&] { return (fifo.empty() && !writerBusy) || !running; });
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
  const ModemLines lines = state_->device->Lines();
  state_->mcr = static_cast<std::uint8_t>((lines.dtr ? 0x01 : 0) | (lines.rts ? 0x02 : 0) | 0x08);
  state_->Start();
}

Uart::Uart(int fd, std::uint8_t irq) : state_(std::make_shared<State>()) {
  state_->irq = irq;
  state_->device = SerialDevice::Adopt(fd);
  state_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  state_->device->MakeRaw();
  state_->lcr = LineControlOf(fd);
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
  std::unique_lock lock(s.mutex);
  const bool dlab = (s.lcr & 0x80) != 0;
  switch (offset & 7) {
    case 0: {
      if (dlab) return static_cast<std::uint8_t>(s.divisor & 0xFF);
      if (s.received.empty()) return 0;
      const std::uint8_t byte = s.received.front();
      s.received.pop_front();
      // The condition clears with the read and comes back for the next byte:
      // a new edge, so each byte is one interrupt.
      SetIrqLine(s.irq, false);
      s.UpdateIrq();
      if (s.received.size() + 1 == kReceiveHold || s.received.empty()) s.changed.notify_all();
      return byte;
    }
    case 1:
      return dlab ? static_cast<std::uint8_t>(s.divisor >> 8) : s.ier;
    case 2:
      return s.Identification();
    case 3:
      return s.lcr;
    case 4:
      return s.mcr;
    case 5: {
      std::uint8_t value = 0;
      if (!s.received.empty()) value |= 0x01;
      if (s.Opened() && s.fifo.size() < kTransmitFifoSize) value |= 0x20;
      if (s.Opened() && s.fifo.empty() && !s.writerBusy) value |= 0x40;
      return value;
    }
    case 6:
      return s.ModemStatus(lock);
    default:
      return s.scratch;
  }
}

void Uart::Out(std::uint16_t offset, std::uint8_t value) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  const bool dlab = (s.lcr & 0x80) != 0;
  switch (offset & 7) {
    case 0:
      if (dlab) {
        s.divisor = static_cast<std::uint16_t>((s.divisor & 0xFF00) | value);
      } else if (s.Opened() && s.fifo.size() < kTransmitFifoSize) {
        s.fifo.push_back(value);
        if (s.writerAsleep) s.changed.notify_all();
      }
      return;
    case 1:
      if (dlab) {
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

void Uart::Drain() {
  std::unique_lock lock(state_->mutex);
  state_->DrainLocked(lock);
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
