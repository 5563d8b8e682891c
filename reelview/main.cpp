// reelview: the sysop's seat at a headless node. Attaches to the view socket
// a door offers (REELHOUSE_VIEW), shows the door's local screen live and
// passes the keys typed here to the door as its local keyboard. Ctrl-] then
// q detaches and leaves the door running.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/host/write_all.h"
#include "platform/terminal/terminal_view.h"
#include "reelview/frame_reader.h"
#include "reelview/view_connect.h"
#include "reelview/view_keys.h"

namespace {

constexpr const char* kUsage =
    "Usage: reelview SOCKET\n"
    "Shows the local screen of a running door that offers a view (REELHOUSE_VIEW)\n"
    "and passes the keys typed here to it as the sysop's keyboard: F2, F7-F10,\n"
    "Alt keys and typing. Ctrl-] then q detaches and leaves the door running;\n"
    "Ctrl-] twice sends Ctrl-] itself.\n"
    "  --help     this text\n"
    "  --version  the program's version\n";

// The door's screen is drawn on the terminal's alternate screen, so leaving
// gives the sysop back the screen as it was before attaching.
constexpr std::string_view kEnterBytes = "\x1b[?1049h";
// What puts the terminal back: CAN first ends any sequence a frame left
// half-written, then colours, wrap, cursor and the normal screen as they were.
constexpr std::string_view kResetBytes = "\x18\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

termios gSaved{};
bool gRaw = false;

// SIGWINCH's word to the relay: a byte in this pipe.
int gResized[2] = {-1, -1};

void OnResize(int) {
  const char byte = 1;
  ssize_t ignored = write(gResized[1], &byte, 1);
  (void)ignored;
}

// The door's screen, drawn for this terminal's size: nothing past its edge,
// and on a terminal smaller than 80x25 its last row says so.
class LocalDrawing {
 public:
  LocalDrawing() { Resize(); }
  void Feed(std::string_view bytes) { reader_.Feed(bytes, screen_); }
  void Resize() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) renderer_.SetTerminalSize(size.ws_col, size.ws_row);
  }
  bool Draw() {
    std::string out;
    renderer_.Render(screen_, out);
    return out.empty() || reelhouse::platform::WriteAll(STDOUT_FILENO, out);
  }

 private:
  reelhouse::platform::Screen screen_;
  reelhouse::reelview::FrameReader reader_;
  reelhouse::platform::FrameRenderer renderer_;
};

void RestoreTerminal() {
  if (!gRaw) return;
  gRaw = false;
  (void)reelhouse::platform::WriteAll(STDOUT_FILENO, kResetBytes);
  tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
}

void MakeRaw() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &gSaved) != 0) return;
  termios raw = gSaved;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  gRaw = true;
  (void)reelhouse::platform::WriteAll(STDOUT_FILENO, kEnterBytes);
}

// Relays until the sysop detaches (0) or the door goes away (0 too: the
// call has ended); 1 when this terminal fails.
int Relay(int view) {
  reelhouse::reelview::ViewKeys keys;
  LocalDrawing drawing;
  char buffer[16384];
  for (;;) {
    pollfd fds[3] = {{view, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {gResized[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if ((fds[2].revents & POLLIN) != 0) {
      while (read(gResized[0], buffer, sizeof buffer) > 0) {
      }
      drawing.Resize();
      if (!drawing.Draw()) return 1;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = read(view, buffer, sizeof buffer);
      if (n <= 0) {
        RestoreTerminal();
        std::fputs("\r\nreelview: the door has ended\r\n", stderr);
        return 0;
      }
      drawing.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      if (!drawing.Draw()) return 1;
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) return 0;  // no more keys: leave the door be
      const std::string out = keys.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      if (!out.empty() && !reelhouse::platform::WriteAll(view, out)) {
        RestoreTerminal();
        std::fputs("\r\nreelview: the door has ended\r\n", stderr);
        return 0;
      }
      if (keys.Detach()) {
        RestoreTerminal();
        std::fputs("\r\nreelview: detached; the door goes on\r\n", stderr);
        return 0;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("reelview (Reelhouse) " REELHOUSE_VERSION);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  if (pipe2(gResized, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction resized {};
    resized.sa_handler = &OnResize;
    sigemptyset(&resized.sa_mask);
    resized.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &resized, nullptr);
  }
  const int view = reelhouse::reelview::ConnectToView(argv[1], reelhouse::reelview::ViewBlocking::Blocking);
  if (view < 0) {
    std::fprintf(stderr, "reelview: cannot attach to %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  MakeRaw();
  const int code = Relay(view);
  RestoreTerminal();
  close(view);
  return code;
}
