// bridge: the caller's side of the demo. Runs the door for a demo board as a
// remote session on a pseudo-terminal (the UART model on COM1) and relays
// this terminal to and from it, as a caller's terminal program would:
//
//   bridge [--downloads FOLDER] BOARD
//   bridge --local BOARD
//
// On a UTF-8 locale the door is asked for UTF-8 (REELHOUSE_CALLER_CHARSET=utf8,
// unless the environment names a character set already) and its output is
// shown as it comes; with cp437 the bridge shows the door's code page 437 in
// UTF-8 itself, as a PC ANSI terminal would. When the door starts a ZMODEM send (the sender's ZRQINIT header
// on the line) the bridge receives it with lrzsz's rz into the downloads folder
// (./downloads unless told otherwise), then goes back to relaying. The
// bridge's own keys follow Ctrl-]: b receives with YMODEM (rb), x with
// XMODEM (rx, asking for the name), q hangs up, Ctrl-] sends Ctrl-] itself.
// Ctrl-X during a download stops it. Ends with the door's exit code.
//
// --local runs the door with /L on this terminal, the sysop's view, with COM1
// a pseudo-terminal of the bridge's own: no serial device of the machine is
// ever opened, and a transfer started there is refused (the sender is
// cancelled, so the door says "Transfer aborted." and credits nothing).
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/program_end.h"
#include "platform/dos/dos_path.h"
#include "platform/host/write_all.h"
#include "platform/terminal/charset_probe.h"
#include "platform/terminal/cp437_utf8.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kCommandKey = 0x1D;  // Ctrl-]
constexpr char kCancelKey = 0x18;   // Ctrl-X
constexpr std::string_view kSenderHello = "rz\r";
// Hex headers of the ZMODEM frames the bridge watches for: the sender's
// ZRQINIT that starts a send, and the receiver's ZFIN that ends it.
constexpr std::string_view kZrqinit =
    "**\x18"
    "B00";
constexpr std::string_view kZfin =
    "**\x18"
    "B08";
// After its ZFIN the receiver only waits for the sender's "OO"; lrzsz's rz
// sometimes misses it and waits half a minute, with the file long complete.
constexpr auto kAfterFinish = 2s;
// Text the door sent that may be the start of a ZMODEM header waits this long
// for the rest before it is shown.
constexpr auto kHoldBack = 100ms;

volatile sig_atomic_t gStop = 0;
int gWake[2] = {-1, -1};

void Wake(int) {
  const int saved = errno;
  const char byte = 1;
  ssize_t ignored = write(gWake[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void Stop(int signal) {
  gStop = 1;
  Wake(signal);
}

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "bridge: %s\n", message.c_str());
  reelhouse::EndProgram(1);
}

// What an ANSI terminal on a PC does with the door's output: form feed
// clears the screen, NUL is nothing; with code page 437 coming, every other
// byte but the controls is its character (0x10 is the arrow) and a clear
// homes the cursor, with UTF-8 it is shown as it comes.
class DoorText {
 public:
  explicit DoorText(bool cp437) : cp437_(cp437) {}
  std::string Shown(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte == 0) continue;
      if (byte == 0x0C) {
        out += "\x1b[2J\x1b[H";
      } else if (cp437_) {
        stream_.Put(byte, out);
      } else {
        out.push_back(c);
      }
    }
    return out;
  }

 private:
  bool cp437_;
  reelhouse::platform::Cp437ToUtf8Stream stream_;
};

// The character set the door is to send in: the environment's, else UTF-8
// when this terminal's locale is UTF-8.
bool DoorSendsCp437() {
  const char* now = std::getenv("REELHOUSE_CALLER_CHARSET");
  if (now == nullptr || *now == '\0') {
    (void)setlocale(LC_CTYPE, "");
    const bool utf8 = std::string_view(nl_langinfo(CODESET)) == "UTF-8";
    setenv("REELHOUSE_CALLER_CHARSET", utf8 ? "utf8" : "cp437", 1);
    return !utf8;
  }
  // auto: the door asks this terminal itself, through the bridge.
  const auto charset = reelhouse::platform::ParseCallerCharset(now);
  return !charset || *charset == reelhouse::platform::CallerCharset::Cp437;
}

// The user's terminal in raw mode while the bridge runs, put back on every way out.
class RawTerminal {
 public:
  RawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0;
  }
  ~RawTerminal() { Restore(); }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  void Restore() {
    if (active_) (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    active_ = false;
  }

 private:
  termios saved_{};
  bool active_ = false;
};

// What is in the downloads folder, to tell what a transfer brought.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Snapshot(const fs::path& folder) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error)) continue;
    files[entry.path().filename().string()] = {entry.file_size(error), entry.last_write_time(error)};
  }
  return files;
}

struct Options {
  fs::path board;
  fs::path downloads = "downloads";
  bool local = false;
};

class Bridge {
 public:
  explicit Bridge(Options options) : options_(std::move(options)) {}
  int Run();

 private:
  int RunLocal();
  void OpenLine();
  void SetDoorEnvironment();
  void StartDoor();
  void FromDoor(std::string_view bytes);
  void ShowDoorText(bool all);
  void FromUser(std::string_view bytes);
  void StartReceiver(std::vector<std::string> argv, std::string_view name, std::string firstBytes);
  void FromLineInTransfer(std::string_view bytes);
  void FromReceiver(std::string_view bytes);
  void EndTransfer(const char* how);
  void CancelTransfer();
  void ReapReceiver(bool block);
  void Say(const std::string& text) {
    (void)reelhouse::platform::WriteAll(STDOUT_FILENO, "\r\n\x1b[0m-- " + text + " --\r\n");
  }
  void HangUp();
  bool ReapDoor(bool block);

  Options options_;
  fs::path bin_;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  pid_t door_ = -1;
  std::optional<int> doorCode_;

  std::optional<DoorText> text_;
  std::string pending_;  // door output not yet shown (a header may be starting)
  Clock::time_point lastDoorBytes_{};
  bool commandKey_ = false;
  bool askingName_ = false;
  std::string askedName_;

  // The receiver while a transfer runs.
  pid_t receiver_ = -1;
  int toReceiver_ = -1, fromReceiver_ = -1;
  std::string protocol_;
  std::string receiverTail_;  // the end of what the receiver sent, for a header split across reads
  bool finishSent_ = false;
  int finishBytes_ = 0;        // the sender's 'O's passed to the receiver after its ZFIN
  bool lineReturned_ = false;  // the line's bytes are the door's again
  std::string afterTransfer_;
  Clock::time_point finishAt_{};
  std::uint64_t bytesIn_ = 0;
  Clock::time_point lastProgress_{};
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> before_;
};

void Bridge::OpenLine() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) Fail("no pseudo-terminal");
  const char* name = ptsname(master_);
  if (name == nullptr) Fail("no pseudo-terminal name");
  slavePath_ = name;
  // Held open here as well, so the master reads nothing but the door's bytes
  // before the door opens its end, and in raw mode, so nothing typed early is echoed.
  slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) Fail("cannot open " + slavePath_);
  termios mode{};
  if (tcgetattr(slave_, &mode) == 0) {
    cfmakeraw(&mode);
    (void)tcsetattr(slave_, TCSANOW, &mode);
  }
  (void)fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

void Bridge::SetDoorEnvironment() {
  const fs::path board = options_.board;
  // Without settings of the sysop's own, C: is the board, as make_board assumes.
  const auto setDefault = [](const char* name, const std::string& value) {
    const char* now = std::getenv(name);
    if (now == nullptr || *now == '\0') setenv(name, value.c_str(), 1);
  };
  setDefault("REELHOUSE_DRIVES", "C=" + board.string());
  setDefault("REELHOUSE_TAPES", (board / "TAPES").string());
  setDefault("COMSPEC", (bin_ / "doscmd").string());
  // Whatever the door or dsz opens as COM1 is ours.
  setenv("REELHOUSE_COM1", slavePath_.c_str(), 1);
  for (const char* name :
       {"REELHOUSE_LINE", "REELHOUSE_FOSSIL", "REELHOUSE_DOSDIRS", "REELHOUSE_DIR_HANDOVER"})
    unsetenv(name);
}

void Bridge::StartDoor() {
  const fs::path board = options_.board;
  SetDoorEnvironment();
  const char* console = std::getenv("REELHOUSE_CONSOLE");
  if (console == nullptr || *console == '\0') setenv("REELHOUSE_CONSOLE", "none", 1);
  text_.emplace(DoorSendsCp437());
  const std::string dropFolder = reelhouse::platform::DosPathOfHost((board / "NODE1").string());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // What the door and its children say on their standard output goes to a log.
  const std::string log = (board / "door.log").string();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, board.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: the user's terminal is not the door's.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  std::string program = (bin_ / "reelhous").string();
  std::string port = "/C:1";
  std::string drop = "/S:" + dropFolder;
  char* argv[] = {program.data(), port.data(), drop.data(), nullptr};
  const int rc = posix_spawn(&door_, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) Fail("cannot start " + program + ": " + std::strerror(rc));
}

bool Bridge::ReapDoor(bool block) {
  if (doorCode_) return true;
  int status = 0;
  const pid_t got = waitpid(door_, &status, block ? 0 : WNOHANG);
  if (got != door_) return false;
  doorCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

void Bridge::FromDoor(std::string_view bytes) {
  pending_.append(bytes);
  lastDoorBytes_ = Clock::now();
  const std::size_t header = pending_.find(kZrqinit);
  if (header == std::string::npos) {
    ShowDoorText(false);
    return;
  }
  std::string shown = pending_.substr(0, header);
  // The sender's "rz\r" is for a terminal that starts rz itself; not shown.
  if (shown.ends_with(kSenderHello)) shown.resize(shown.size() - kSenderHello.size());
  (void)reelhouse::platform::WriteAll(STDOUT_FILENO, text_->Shown(shown));
  std::string rest = pending_.substr(header);
  pending_.clear();
  StartReceiver({"rz", "-b", "-y", "-u"}, "ZMODEM", std::move(rest));
}

// Shows what the door sent, keeping back an end that may begin a header.
void Bridge::ShowDoorText(bool all) {
  std::size_t keep = 0;
  if (!all) {
    for (const std::string_view pattern : {std::string_view("rz\r**\x18"
                                                            "B00"),
                                           kZrqinit}) {
      for (std::size_t n = std::min(pending_.size(), pattern.size() - 1); n > keep; --n) {
        if (std::string_view(pending_).substr(pending_.size() - n) == pattern.substr(0, n)) {
          keep = n;
          break;
        }
      }
    }
  }
  if (pending_.size() == keep) return;
  (void)reelhouse::platform::WriteAll(
      STDOUT_FILENO, text_->Shown(std::string_view(pending_).substr(0, pending_.size() - keep)));
  pending_.erase(0, pending_.size() - keep);
}

void Bridge::FromUser(std::string_view bytes) {
  for (const char c : bytes) {
    if (receiver_ > 0) {
      // During a transfer the keys are the bridge's: Ctrl-X or Ctrl-C stops it.
      if (c == kCancelKey || c == 0x03) CancelTransfer();
      continue;
    }
    if (askingName_) {
      if (c == '\r' || c == '\n') {
        askingName_ = false;
        (void)reelhouse::platform::WriteAll(STDOUT_FILENO, "\r\n");
        if (!askedName_.empty()) StartReceiver({"rx", "-b", "-y", "-u", askedName_}, "XMODEM", "");
      } else if ((c == 0x7F || c == 0x08) && !askedName_.empty()) {
        askedName_.pop_back();
        (void)reelhouse::platform::WriteAll(STDOUT_FILENO, "\b \b");
      } else if (c == 0x1B || c == 0x03) {
        askingName_ = false;
        Say("no XMODEM download");
      } else if (c > ' ' && c < 0x7F && c != '/' && askedName_.size() < 64) {
        askedName_.push_back(c);
        (void)reelhouse::platform::WriteAll(STDOUT_FILENO, std::string_view(&c, 1));
      }
      continue;
    }
    if (commandKey_) {
      commandKey_ = false;
      switch (c) {
        case 'b':
        case 'B':
          StartReceiver({"rb", "-b", "-y", "-u"}, "YMODEM", "");
          break;
        case 'x':
        case 'X':
          askingName_ = true;
          askedName_.clear();
          (void)reelhouse::platform::WriteAll(STDOUT_FILENO, "\r\n\x1b[0m-- XMODEM download, file name: ");
          break;
        case 'q':
        case 'Q':
          Say("hanging up");
          HangUp();
          return;
        case kCommandKey:
          (void)reelhouse::platform::WriteAll(master_, std::string_view(&c, 1));
          break;
        default:
          Say("Ctrl-] then: b YMODEM download, x XMODEM download, q hang up, Ctrl-] itself");
          break;
      }
      continue;
    }
    if (c == kCommandKey) {
      commandKey_ = true;
      continue;
    }
    if (master_ >= 0) (void)reelhouse::platform::WriteAll(master_, std::string_view(&c, 1));
  }
}

void Bridge::StartReceiver(std::vector<std::string> argv, std::string_view name, std::string firstBytes) {
  std::error_code error;
  fs::create_directories(options_.downloads, error);
  before_ = Snapshot(options_.downloads);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) Fail("no pipe for the receiver");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, options_.downloads.c_str());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int rc = posix_spawnp(&receiver_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    receiver_ = -1;
    Say(std::string("cannot start ") + args[0] + ": " + std::strerror(rc) + " (is lrzsz installed?)");
    return;
  }
  toReceiver_ = in[1];
  fromReceiver_ = out[0];
  protocol_ = name;
  receiverTail_.clear();
  finishSent_ = false;
  finishBytes_ = 0;
  lineReturned_ = false;
  afterTransfer_.clear();
  bytesIn_ = 0;
  lastProgress_ = Clock::now();
  Say(protocol_ + " download into " + options_.downloads.string() + " with " + argv[0] +
      " (Ctrl-X stops it)");
  if (!firstBytes.empty()) FromLineInTransfer(firstBytes);
}

void Bridge::FromLineInTransfer(std::string_view bytes) {
  if (lineReturned_) {
    afterTransfer_.append(bytes);
    return;
  }
  if (finishSent_) {
    // Only the sender's "OO" is still the receiver's; the rest is the door's screen.
    std::size_t taken = 0;
    while (taken < bytes.size() && finishBytes_ < 2 && bytes[taken] == 'O') {
      ++taken;
      ++finishBytes_;
    }
    (void)reelhouse::platform::WriteAll(toReceiver_, bytes.substr(0, taken));
    if (taken < bytes.size() || finishBytes_ == 2) {
      lineReturned_ = true;
      afterTransfer_.append(bytes.substr(taken));
    }
    return;
  }
  bytesIn_ += bytes.size();
  (void)reelhouse::platform::WriteAll(toReceiver_, bytes);
  if (Clock::now() - lastProgress_ >= 500ms) {
    lastProgress_ = Clock::now();
    (void)reelhouse::platform::WriteAll(STDOUT_FILENO,
                                        "\r   " + std::to_string(bytesIn_ / 1024) + " KB from the line ");
  }
}

void Bridge::FromReceiver(std::string_view bytes) {
  if (master_ >= 0) (void)reelhouse::platform::WriteAll(master_, bytes);
  receiverTail_.append(bytes);
  if (!finishSent_ && receiverTail_.find(kZfin) != std::string::npos) {
    finishSent_ = true;
    finishAt_ = Clock::now();
  }
  if (receiverTail_.size() > kZfin.size()) receiverTail_.erase(0, receiverTail_.size() - kZfin.size());
}

void Bridge::ReapReceiver(bool block) {
  if (receiver_ <= 0) return;
  int status = 0;
  if (waitpid(receiver_, &status, block ? 0 : WNOHANG) != receiver_) return;
  receiver_ = -1;
  EndTransfer(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "done" : "ended");
}

void Bridge::EndTransfer(const char* how) {
  if (receiver_ > 0) {
    kill(receiver_, SIGKILL);
    (void)waitpid(receiver_, nullptr, 0);
    receiver_ = -1;
  }
  // The receiver's last bytes (a final ACK) may still be in the pipe.
  char buffer[4096];
  for (;;) {
    pollfd p{fromReceiver_, POLLIN, 0};
    if (fromReceiver_ < 0 || poll(&p, 1, 0) <= 0) break;
    const ssize_t n = read(fromReceiver_, buffer, sizeof buffer);
    if (n <= 0) break;
    FromReceiver(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  for (int* fd : {&toReceiver_, &fromReceiver_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  std::string report;
  for (const auto& [name, stat] : Snapshot(options_.downloads)) {
    const auto was = before_.find(name);
    if (was != before_.end() && was->second == stat) continue;
    report += (report.empty() ? "" : ", ") + name + " (" + std::to_string(stat.first) + " bytes)";
  }
  Say(protocol_ + " " + how + (report.empty() ? ": nothing received" : ": received " + report) + " in " +
      options_.downloads.string());
  std::string rest = std::move(afterTransfer_);
  afterTransfer_.clear();
  if (!rest.empty()) FromDoor(rest);
}

void Bridge::CancelTransfer() {
  // Eight CANs stop a ZMODEM or XMODEM sender; the backspaces take them off a screen.
  if (master_ >= 0)
    (void)reelhouse::platform::WriteAll(master_, std::string(8, '\x18') + std::string(8, '\b'));
  EndTransfer("stopped");
}

void Bridge::HangUp() {
  // The door sees its carrier drop when the master closes.
  if (master_ >= 0) close(master_);
  master_ = -1;
  if (slave_ >= 0) close(slave_);
  slave_ = -1;
}

int Bridge::Run() {
  bin_ = fs::canonical("/proc/self/exe").parent_path();
  std::error_code error;
  options_.board = fs::canonical(options_.board, error);
  if (error || !fs::exists(options_.board / "reelhous.ctl"))
    Fail("no board in " + options_.board.string() + " (make one with make_board)");
  fs::create_directories(options_.downloads, error);
  options_.downloads = fs::absolute(options_.downloads).lexically_normal();

  if (pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) Fail("no pipe");
  if (options_.local) return RunLocal();
  struct sigaction action {};
  action.sa_handler = Wake;
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);
  action.sa_handler = Stop;
  action.sa_flags = SA_RESTART;
  for (const int s : {SIGTERM, SIGHUP, SIGINT}) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  OpenLine();
  StartDoor();
  RawTerminal terminal;
  bool userOpen = true;
  Clock::time_point hungUpAt{};
  char buffer[16384];
  for (;;) {
    if (gStop && master_ >= 0) HangUp();
    if (master_ < 0 && hungUpAt == Clock::time_point{}) hungUpAt = Clock::now();
    if (ReapDoor(false)) break;
    if (hungUpAt != Clock::time_point{} && Clock::now() - hungUpAt > 5s) {
      // A door that does not see its carrier go is told to end.
      kill(door_, Clock::now() - hungUpAt > 8s ? SIGKILL : SIGTERM);
    }

    pollfd fds[4] = {{gWake[0], POLLIN, 0},
                     {userOpen ? STDIN_FILENO : -1, POLLIN, 0},
                     {master_, POLLIN, 0},
                     {fromReceiver_, POLLIN, 0}};
    const int timeout = !pending_.empty() || receiver_ > 0 ? 50 : 500;
    if (poll(fds, 4, timeout) < 0 && errno != EINTR) Fail(std::string("poll: ") + std::strerror(errno));
    if ((fds[0].revents & POLLIN) != 0) {
      while (read(gWake[0], buffer, sizeof buffer) > 0) {
      }
    }
    if (fds[3].revents != 0) {
      const ssize_t n = read(fromReceiver_, buffer, sizeof buffer);
      if (n > 0) {
        FromReceiver(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else {
        ReapReceiver(true);  // its output closed: it has ended
      }
    }
    if (fds[2].revents != 0 && master_ >= 0) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        const std::string_view bytes(buffer, static_cast<std::size_t>(n));
        if (receiver_ > 0) {
          FromLineInTransfer(bytes);
        } else {
          FromDoor(bytes);
        }
      } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
        HangUp();
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        FromUser(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        userOpen = false;  // the user's terminal is gone: the caller hangs up
        HangUp();
      }
    }
    ReapReceiver(false);
    if (receiver_ > 0 && finishSent_ && Clock::now() - finishAt_ > kAfterFinish) EndTransfer("done");
    if (!pending_.empty() && receiver_ <= 0 && Clock::now() - lastDoorBytes_ >= kHoldBack) ShowDoorText(true);
  }

  // The door's last words.
  if (master_ >= 0) {
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) break;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (receiver_ > 0) EndTransfer("ended");
  ShowDoorText(true);
  HangUp();
  Say("the door ended with code " + std::to_string(*doorCode_));
  terminal.Restore();
  return *doorCode_;
}

// The door on this terminal, as the sysop sees it; COM1 is the bridge's
// pseudo-terminal, and a sender that starts on it is cancelled at once.
int Bridge::RunLocal() {
  struct sigaction action {};
  action.sa_handler = Wake;
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  OpenLine();
  SetDoorEnvironment();
  std::string program = (bin_ / "reelhous").string();
  std::string local = "/L";
  char* argv[] = {program.data(), local.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, options_.board.c_str());
  const int rc = posix_spawn(&door_, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) Fail("cannot start " + program + ": " + std::strerror(rc));
  // The sysop's keys are the door's; this terminal's signals too.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  char buffer[4096];
  while (!ReapDoor(false)) {
    pollfd fds[2] = {{gWake[0], POLLIN, 0}, {master_, POLLIN, 0}};
    if (poll(fds, 2, 1000) < 0 && errno != EINTR) Fail(std::string("poll: ") + std::strerror(errno));
    if ((fds[0].revents & POLLIN) != 0) {
      while (read(gWake[0], buffer, sizeof buffer) > 0) {
      }
    }
    if ((fds[1].revents & POLLIN) != 0 && read(master_, buffer, sizeof buffer) > 0) {
      // No caller to receive: every protocol's sender gives up on CANs.
      (void)reelhouse::platform::WriteAll(master_, std::string(8, kCancelKey));
    }
  }
  HangUp();
  return *doorCode_;
}

int Main(int argc, char** argv) {
  Options options;
  bool boardGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--downloads" && i + 1 < argc) {
      options.downloads = argv[++i];
    } else if (arg == "--local") {
      options.local = true;
    } else if (!arg.starts_with("-") && !boardGiven) {
      options.board = argv[i];
      boardGiven = true;
    } else {
      boardGiven = false;
      break;
    }
  }
  if (!boardGiven) {
    std::fprintf(stderr, "usage: bridge [--downloads FOLDER] BOARD\n       bridge --local BOARD\n");
    return 1;
  }
  return Bridge(options).Run();
}

}  // namespace

int main(int argc, char** argv) {
  return reelhouse::RunProgram([&] { return Main(argc, argv); });
}
