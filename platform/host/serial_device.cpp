/*
 * Drives a terminal device through termios and the modem-line ioctls. Construction takes a
 * snapshot of the mode and of DTR and RTS; MakeRaw edits a copy of that snapshot, and Restore
 * writes it back. Where the modem-line request fails, DTR and RTS live only in fields, and a
 * hang-up is shown through the output speed. Destruction restores first, then closes an owned
 * descriptor.
 */
#include "platform/host/serial_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace reelhouse::platform {

SerialDevice::SerialDevice(int fd, bool owned) : fd_(fd), owned_(owned) {
  termios mode{};
  // A descriptor that is no terminal leaves saved_ empty, and MakeRaw and Restore then do nothing.
  if (tcgetattr(fd_, &mode) == 0) saved_ = mode;
  int bits = 0;
  hasModemLines_ = ioctl(fd_, TIOCMGET, &bits) == 0;
  if (hasModemLines_) {
    dtr_ = (bits & TIOCM_DTR) != 0;
    rts_ = (bits & TIOCM_RTS) != 0;
  }
}

std::optional<SerialDevice> SerialDevice::Open(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return SerialDevice(fd, true);
}

SerialDevice SerialDevice::Adopt(int fd) { return SerialDevice(fd, false); }

// The member defaults (fd_ -1, owned_ false) are set before the assignment runs, so it finds
// nothing to close.
SerialDevice::SerialDevice(SerialDevice&& other) noexcept { *this = std::move(other); }

SerialDevice& SerialDevice::operator=(SerialDevice&& other) noexcept {
  if (this != &other) {
    if (owned_ && fd_ >= 0) close(fd_);
    // With -1 left behind, the source's destructor returns at once and neither restores nor
    // closes.
    fd_ = std::exchange(other.fd_, -1);
    owned_ = std::exchange(other.owned_, false);
    hasModemLines_ = other.hasModemLines_;
    speedZero_ = other.speedZero_;
    dtr_ = other.dtr_;
    rts_ = other.rts_;
    saved_ = other.saved_;
    rawSet_ = std::exchange(other.rawSet_, false);
  }
  return *this;
}

SerialDevice::~SerialDevice() {
  if (fd_ < 0) return;
  Restore();
  if (owned_) close(fd_);
}

void SerialDevice::MakeRaw() {
  if (!saved_) return;
  termios mode = *saved_;
  mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                         IXOFF | IXANY | IMAXBEL);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cflag |= CREAD;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &mode) == 0) rawSet_ = true;
}

void SerialDevice::Restore() {
  if (!saved_ || !rawSet_) return;
  termios mode = *saved_;
  // The saved speed would undo a hang-up made through speed 0.
  if (speedZero_) cfsetospeed(&mode, B0);
  // TCSANOW: TCSADRAIN could wait for ever on a line nobody reads.
  tcsetattr(fd_, TCSANOW, &mode);
  rawSet_ = false;
}

ModemLines SerialDevice::Lines() {
  ModemLines lines;
  lines.dtr = dtr_;
  lines.rts = rts_;
  if (!hasModemLines_) return lines;
  int bits = 0;
  if (ioctl(fd_, TIOCMGET, &bits) != 0) {
    // These two errors end the asking for good; after another error the next call tries again.
    if (errno == ENOTTY || errno == EINVAL) hasModemLines_ = false;
    return lines;
  }
  lines.dtr = (bits & TIOCM_DTR) != 0;
  lines.rts = (bits & TIOCM_RTS) != 0;
  lines.cts = (bits & TIOCM_CTS) != 0;
  lines.dsr = (bits & TIOCM_DSR) != 0;
  lines.dcd = (bits & TIOCM_CD) != 0;
  lines.ri = (bits & TIOCM_RI) != 0;
  return lines;
}

void SerialDevice::SetLines(bool dtr, bool rts) {
  const bool dtrChanged = dtr != dtr_;
  dtr_ = dtr;
  rts_ = rts;
  if (hasModemLines_) {
    // Each request changes just the bits it is given: dtr true with rts false sets DTR, then
    // clears RTS.
    int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (set != 0) ioctl(fd_, TIOCMBIS, &set);
    if (clear != 0) ioctl(fd_, TIOCMBIC, &clear);
    return;
  }
  // RTS has no counterpart in the speed, so a call that changes RTS alone stops here.
  if (!dtrChanged || !saved_) return;
  termios mode{};
  // Starts from the mode in force, not saved_, so raw settings survive the speed change.
  if (tcgetattr(fd_, &mode) != 0) return;
  cfsetospeed(&mode, dtr ? cfgetospeed(&*saved_) : B0);
  if (tcsetattr(fd_, TCSANOW, &mode) == 0) speedZero_ = !dtr;
}

void SerialDevice::KeepAcrossExec() {
  const int flags = fcntl(fd_, F_GETFD);
  if (flags >= 0) fcntl(fd_, F_SETFD, flags & ~FD_CLOEXEC);
}

speed_t OutputSpeed(int fd) {
  termios mode{};
  // B0 also comes back when the mode cannot be read.
  if (tcgetattr(fd, &mode) != 0) return B0;
  return cfgetospeed(&mode);
}

}  // namespace reelhouse::platform
