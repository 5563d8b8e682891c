#pragma once
// The sysop's view of a headless node: a Unix socket (REELHOUSE_VIEW) that
// reelview attaches to. Each viewer gets the local screen as terminal bytes
// (80x25, code page 437 as UTF-8, the status line included), the whole
// screen at once when it attaches, and sends the sysop's keys, which become
// local keystrokes. Only the socket's owner (or root) may attach.
//
// A viewer never slows the door: its socket is written without waiting, at
// most one frame is kept for it when it does not read, and once it reads
// again it gets a whole fresh frame of the screen as it stands then.

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/screen.h"
#include "platform/terminal/terminal_view.h"

namespace reelhouse::platform {

// The socket's path from a REELHOUSE_VIEW value: the value itself, or for an
// existing folder a socket in it named after the node (its home folder's
// name, "<name>.view").
[[nodiscard]] std::string ViewSocketPath(std::string_view setting, std::string_view homeFolder);

class ViewServer {
 public:
  // Listens at path (mode 0600). A stale socket there (no door behind it) is
  // replaced; a live one is left alone and the server is not Listening().
  explicit ViewServer(std::string path);
  // Closes every viewer and removes the socket.
  ~ViewServer();
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  [[nodiscard]] bool Listening() const { return listenFd_ >= 0; }
  [[nodiscard]] const std::string& Path() const { return path_; }
  // Takes new viewers (each gets the whole screen at once), reads their
  // keys, and sends each what changed. Never waits.
  void Serve(const Screen& screen);
  // The same while output flows: at most once a frame period.
  void ServeFrame(const Screen& screen);
  [[nodiscard]] bool KeyAvailable() const { return !keys_.empty(); }
  [[nodiscard]] BiosKey PeekKey() const { return keys_.front(); }
  BiosKey TakeKey();
  [[nodiscard]] std::size_t Viewers() const { return viewers_.size(); }
  // The socket and every viewer, for the idle wait.
  [[nodiscard]] std::vector<int> WaitDescriptors() const;
  // Removes the socket file; async-signal-safe.
  void Unlink() noexcept;

 private:
  struct Viewer {
    int fd = -1;
    FrameRenderer renderer;
    KeyDecoder keys;
    std::string pending;  // the rest of the last frame, not yet taken
    bool behind = false;  // a frame was cut short: the next one is whole
  };
  void Accept(const Screen& screen);
  // False when the viewer has gone.
  bool ReadKeys(Viewer& viewer);
  bool Send(Viewer& viewer, const Screen& screen);

  std::string path_;
  char unlinkPath_[108] = {};
  int listenFd_ = -1;
  std::vector<std::unique_ptr<Viewer>> viewers_;
  std::deque<BiosKey> keys_;
  MonotonicClock::time_point lastServed_{};
};

// The local keyboard with the viewers' keys after the terminal's own.
class ViewKeyboard final : public Keyboard {
 public:
  ViewKeyboard(std::unique_ptr<Keyboard> inner, ViewServer& server, const Screen& screen)
      : inner_(std::move(inner)), server_(server), screen_(screen) {}
  bool KeyAvailable() override;
  BiosKey PeekKey() override;
  BiosKey ReadKey() override;
  [[nodiscard]] int WaitDescriptor() const override { return inner_->WaitDescriptor(); }

 private:
  std::unique_ptr<Keyboard> inner_;
  ViewServer& server_;
  const Screen& screen_;
};

}  // namespace reelhouse::platform
