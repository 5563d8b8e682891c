#include "door/runtime/put_back_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/host/write_all.h"

namespace reelhouse::door {

std::uint8_t PutBackBytes::Take() {
  const auto byte = static_cast<std::uint8_t>(bytes_[read_++]);
  // Emptied: the next hand-back starts a fresh string, not a longer one.
  if (read_ == bytes_.size()) Clear();
  return byte;
}

void PutBackBytes::Prepend(std::string bytes) {
  bytes_ = std::move(bytes) + bytes_.substr(read_);
  read_ = 0;
}

void PutBackBytes::Clear() {
  bytes_.clear();
  read_ = 0;
}

void PutBackLine::PutBack(std::string bytes) {
  if (bytes.empty()) return;
  putBack_.Prepend(std::move(bytes));
  AfterPutBack();
}

HandedBytes::~HandedBytes() {
  if (fd_ >= 0) close(fd_);
}

void HandedBytes::Keep(std::string bytes) { bytes_ = std::move(bytes); }

std::string HandedBytes::PipeEntry() {
  if (bytes_.empty() || fd_ >= 0) return {};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  // At most what a pipe takes without a reader (the serial link keeps no
  // more), so this never waits.
  const bool written = platform::WriteAll(fds[1], bytes_);
  close(fds[1]);
  // Read by the child before the line, and kept open across exec.
  if (!written || fcntl(fds[0], F_SETFD, 0) != 0) {
    close(fds[0]);
    return {};
  }
  fd_ = fds[0];
  bytes_.clear();
  return "REELHOUSE_LINE_PENDING=fd:" + std::to_string(fd_);
}

std::string HandedBytes::TakeBack() {
  std::string left = std::move(bytes_);
  bytes_.clear();
  if (fd_ >= 0) {
    (void)fcntl(fd_, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
      left.append(buffer, static_cast<std::size_t>(n));
    close(fd_);
    fd_ = -1;
  }
  return left;
}

}  // namespace reelhouse::door
