#include "platform/terminal/view_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/pc/dos_services.h"

namespace reelhouse::platform {

namespace {

// A viewer is sent at most this much of one frame before it must read.
constexpr int kViewerSendBuffer = 64 * 1024;

bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Someone is listening at the path: another door's view.
bool LiveSocketAt(const sockaddr_un& address) {
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool live = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return live;
}

}  // namespace

std::string ViewSocketPath(std::string_view setting, std::string_view homeFolder) {
  std::error_code error;
  const std::filesystem::path given(setting);
  if (!std::filesystem::is_directory(given, error)) return std::string(setting);
  std::filesystem::path home(homeFolder);
  std::string node = home.filename().string();
  if (node.empty()) node = home.parent_path().filename().string();
  if (node.empty()) node = "node";
  return (given / (node + ".view")).string();
}

ViewServer::ViewServer(std::string path) : path_(std::move(path)) {
  sockaddr_un address{};
  if (!FillAddress(path_, address)) {
    std::fprintf(stderr, "REELHOUSE_VIEW: the path %s is too long for a socket\n", path_.c_str());
    return;
  }
  struct stat existing {};
  if (lstat(path_.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode) || LiveSocketAt(address)) {
      std::fprintf(stderr, "REELHOUSE_VIEW: %s is in use; the view is not offered\n", path_.c_str());
      return;
    }
    unlink(path_.c_str());  // left by a door that was killed
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // The socket file takes its mode from the socket's own (less the umask)
  // when bind creates it, so it is 0600 from the start and nobody else can
  // connect in between. The process's umask is left alone: other threads
  // create files meanwhile.
  const bool bound =
      fchmod(fd, 0600) == 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  struct stat made {};
  bool ready = bound && lstat(path_.c_str(), &made) == 0 && S_ISSOCK(made.st_mode);
  // A umask that took the owner's own bits: give them back (others get none).
  if (ready && (made.st_mode & 0777) != 0600) ready = chmod(path_.c_str(), 0600) == 0;
  if (!ready || listen(fd, 8) != 0) {
    std::fprintf(stderr, "REELHOUSE_VIEW: cannot listen at %s: %s\n", path_.c_str(), std::strerror(errno));
    if (bound) unlink(path_.c_str());
    close(fd);
    return;
  }
  listenFd_ = fd;
  std::memcpy(unlinkPath_, path_.c_str(), path_.size() + 1);
}

ViewServer::~ViewServer() {
  for (const auto& viewer : viewers_) close(viewer->fd);
  if (listenFd_ >= 0) {
    close(listenFd_);
    Unlink();
  }
}

void ViewServer::Unlink() noexcept {
  if (unlinkPath_[0] != '\0') unlink(unlinkPath_);
  unlinkPath_[0] = '\0';
}

std::vector<int> ViewServer::WaitDescriptors() const {
  std::vector<int> fds;
  if (listenFd_ >= 0) fds.push_back(listenFd_);
  for (const auto& viewer : viewers_) fds.push_back(viewer->fd);
  return fds;
}

BiosKey ViewServer::TakeKey() {
  const BiosKey key = keys_.front();
  keys_.pop_front();
  return key;
}

void ViewServer::Accept(const Screen& screen) {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != geteuid() && peer.uid != 0)) {
      close(fd);
      continue;
    }
    int buffer = kViewerSendBuffer;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    auto viewer = std::make_unique<Viewer>();
    viewer->fd = fd;
    if (Send(*viewer, screen))
      viewers_.push_back(std::move(viewer));
    else
      close(fd);
  }
}

bool ViewServer::ReadKeys(Viewer& viewer) {
  char buffer[512];
  for (;;) {
    const ssize_t n = recv(viewer.fd, buffer, sizeof buffer, 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    // The viewer sends each key press whole: what is left open is the Esc key.
    for (const BiosKey& key : viewer.keys.Feed(std::string_view(buffer, static_cast<std::size_t>(n))))
      keys_.push_back(key);
    for (const BiosKey& key : viewer.keys.Flush()) keys_.push_back(key);
  }
}

bool ViewServer::Send(Viewer& viewer, const Screen& screen) {
  if (viewer.pending.empty()) {
    if (viewer.behind) {
      viewer.renderer.Forget();
      viewer.behind = false;
    }
    viewer.renderer.Render(screen, viewer.pending);
  }
  while (!viewer.pending.empty()) {
    const ssize_t n = send(viewer.fd, viewer.pending.data(), viewer.pending.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      // Not reading: the rest of this frame waits, nothing more is kept, and
      // the screen goes whole once it has caught up.
      if (viewer.renderer.Pending(screen)) viewer.behind = true;
      return true;
    }
    viewer.pending.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

void ViewServer::Serve(const Screen& screen) {
  if (listenFd_ < 0) return;
  // One look at every descriptor: only what is readable is read.
  std::vector<pollfd> fds;
  fds.reserve(viewers_.size() + 1);
  fds.push_back({listenFd_, POLLIN, 0});
  // A viewer with the rest of a frame waiting is written to only once it
  // can take more.
  for (const auto& viewer : viewers_)
    fds.push_back({viewer->fd, static_cast<short>(POLLIN | (viewer->pending.empty() ? 0 : POLLOUT)), 0});
  if (poll(fds.data(), fds.size(), 0) < 0) return;
  lastServed_ = MonotonicClock::now();
  bool changed = false;
  std::size_t index = 1;
  for (auto it = viewers_.begin(); it != viewers_.end(); ++index) {
    Viewer& viewer = **it;
    const bool readable = (fds[index].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    const bool writable = viewer.pending.empty() || (fds[index].revents & POLLOUT) != 0;
    if ((readable && !ReadKeys(viewer)) || (writable && !Send(viewer, screen))) {
      close(viewer.fd);
      it = viewers_.erase(it);
      changed = true;
      continue;
    }
    // A frame still waiting behind a slower one makes the next frame whole.
    if (!viewer.pending.empty() && viewer.renderer.Pending(screen)) viewer.behind = true;
    ++it;
  }
  if ((fds[0].revents & POLLIN) != 0) {
    const std::size_t before = viewers_.size();
    Accept(screen);
    changed = changed || viewers_.size() != before;
  }
  if (changed) SetIdleDescriptors(IdleSource::Keyboard, WaitDescriptors());
}

void ViewServer::ServeFrame(const Screen& screen) {
  if (listenFd_ < 0 || MonotonicClock::now() - lastServed_ < kFramePeriod) return;
  Serve(screen);
}

bool ViewKeyboard::KeyAvailable() {
  if (inner_->KeyAvailable()) return true;
  server_.Serve(screen_);
  return server_.KeyAvailable();
}

BiosKey ViewKeyboard::PeekKey() {
  if (inner_->KeyAvailable()) return inner_->PeekKey();
  return server_.KeyAvailable() ? server_.PeekKey() : BiosKey{};
}

BiosKey ViewKeyboard::ReadKey() {
  for (;;) {
    if (inner_->KeyAvailable()) return inner_->ReadKey();
    server_.Serve(screen_);
    if (server_.KeyAvailable()) return server_.TakeKey();
    std::vector<pollfd> fds;
    if (const int fd = inner_->WaitDescriptor(); fd >= 0) fds.push_back({fd, POLLIN, 0});
    for (const int fd : server_.WaitDescriptors()) fds.push_back({fd, POLLIN, 0});
    if (fds.empty()) return BiosKey{};  // no key can ever come
    (void)poll(fds.data(), fds.size(), -1);
  }
}

}  // namespace reelhouse::platform
