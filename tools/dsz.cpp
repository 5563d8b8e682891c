#include "tools/dsz.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/program_end.h"
#include "common/pstring.h"
#include "platform/current_dir.h"
#include "platform/dos_path.h"
#include "platform/telnet.h"
#include "platform/write_all.h"

extern char** environ;

namespace reelhouse::tools {

namespace {

using platform::telnet::kBinary;
using platform::telnet::kDo;
using platform::telnet::kDont;
using platform::telnet::kIac;
using platform::telnet::kSb;
using platform::telnet::kSe;
using platform::telnet::kWill;

// Where messages and the sender's progress go: standard error, the door's
// side of the call, but never the caller's line itself (a board that runs its
// doors on standard input and output may hand standard error over with them).
int& LocalScreen() {
  static int fd = 2;
  return fd;
}

void ChooseLocalScreen(int lineFd) {
  struct stat errStat {
  }, lineStat{};
  if (lineFd >= 0 && fstat(2, &errStat) == 0 && fstat(lineFd, &lineStat) == 0 &&
      errStat.st_dev == lineStat.st_dev && errStat.st_ino == lineStat.st_ino)
    LocalScreen() = -1;
}

void Say(const std::string& text) {
  if (LocalScreen() < 0) return;
  const std::string line = "dsz: " + text + "\n";
  ssize_t ignored = write(LocalScreen(), line.data(), line.size());
  (void)ignored;
}

std::optional<long> Number(const std::string& word) {
  if (word.empty() || word.size() > 9) return std::nullopt;
  long value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The line as dsz uses it: a descriptor, with the mode to put back.
struct Line {
  int fd = -1;
  bool owned = false;
  bool telnet = false;
  bool haveMode = false;
  termios saved{};
};

std::optional<Line> OpenLine(const LineChoice& choice, std::string* error) {
  Line line;
  if (choice.kind == LineKind::kDevice) {
    line.fd = open(choice.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.fd < 0) {
      *error = choice.device + ": " + std::strerror(errno);
      return std::nullopt;
    }
    line.owned = true;
  } else {
    line.fd = choice.fd;
    line.telnet = choice.kind == LineKind::kTelnet;
  }
  if (isatty(line.fd) && tcgetattr(line.fd, &line.saved) == 0) {
    line.haveMode = true;
    termios raw = line.saved;
    const speed_t in = cfgetispeed(&raw), out = cfgetospeed(&raw);
    cfmakeraw(&raw);
    // The board set the speed; raw mode keeps it.
    cfsetispeed(&raw, in);
    cfsetospeed(&raw, out);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(line.fd, TCSANOW, &raw);
    // What waits on the line from before (the last transfer's final
    // acknowledgements, keys) is not the receiver's answer to this one.
    tcflush(line.fd, TCIFLUSH);
  }
  return line;
}

void CloseLine(Line& line) {
  if (line.haveMode) {
    tcdrain(line.fd);
    tcsetattr(line.fd, TCSANOW, &line.saved);
  }
  if (line.owned) close(line.fd);
}

std::string HostFileOf(const std::string& dosPath, std::string* error) {
  const platform::ResolvedPath resolved = platform::ResolveDosPath(dosPath);
  if (resolved.error != 0 || access(resolved.hostPath.c_str(), R_OK) != 0) {
    *error = dosPath + ": file not found";
    return {};
  }
  return resolved.hostPath;
}

// The sender's progress on its way to the local screen. A screen nobody
// reads must not hold the transfer up, so a thread of its own does the
// writing and what piles up meanwhile is cut down to its latest part (the
// progress lines overwrite each other anyway). Made once and never freed: a
// write still blocked at the end must not outlive its object.
class ProgressRelay {
 public:
  static constexpr std::size_t kKept = 4096;

  ProgressRelay() : writer_([this] { Write(); }) { writer_.detach(); }

  void Add(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    pending_.append(bytes);
    if (pending_.size() > kKept) pending_.erase(0, pending_.size() - kKept / 2);
    changed_.notify_all();
  }
  // Waits a little for what is pending to be written.
  void Settle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return pending_.empty() && !writing_; });
  }

 private:
  void Write() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !pending_.empty(); });
      std::string out;
      out.swap(pending_);
      writing_ = true;
      lock.unlock();
      if (LocalScreen() >= 0) {
        ssize_t ignored = write(LocalScreen(), out.data(), out.size());
        (void)ignored;
      }
      lock.lock();
      writing_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  bool writing_ = false;
  std::thread writer_;
};

ProgressRelay* Progress() {
  static auto* relay = new ProgressRelay;
  return relay;
}

const char* ProtocolName(DszProtocol protocol) {
  switch (protocol) {
    case DszProtocol::kZmodem:
      return "ZMODEM";
    case DszProtocol::kYmodemG:
      return "YMODEM-G";
    case DszProtocol::kYmodem:
      return "YMODEM";
    case DszProtocol::kXmodem:
      return "XMODEM";
  }
  return "";
}

// Runs the sender on pipes and copies between them and the line until the
// sender has ended and its last bytes are on the line; its standard error
// goes to the local screen through the progress relay.
int RelaySender(Line& line, const std::vector<std::string>& senderArgs) {
  int toSender[2], fromSender[2], progressPipe[2];
  if (pipe2(toSender, O_CLOEXEC) != 0 || pipe2(fromSender, O_CLOEXEC) != 0 ||
      pipe2(progressPipe, O_CLOEXEC) != 0) {
    Say(std::string("pipe: ") + std::strerror(errno));
    return 2;
  }
  ProgressRelay* progress = Progress();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toSender[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromSender[1], 1);
  posix_spawn_file_actions_adddup2(&actions, progressPipe[1], 2);
  std::vector<std::string> args = senderArgs;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(toSender[0]);
  close(fromSender[1]);
  close(progressPipe[1]);
  if (rc != 0) {
    Say(args[0] + ": " + std::strerror(rc));
    close(toSender[1]);
    close(fromSender[0]);
    close(progressPipe[0]);
    return 2;
  }

  TelnetDecoder decoder;
  int senderIn = toSender[1];
  int progressIn = progressPipe[0];
  bool lineOpen = true;
  char buffer[16384];
  for (;;) {
    pollfd fds[3] = {
        {fromSender[0], POLLIN, 0}, {lineOpen ? line.fd : -1, POLLIN, 0}, {progressIn, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) {
      const ssize_t n = read(progressIn, buffer, sizeof buffer);
      if (n > 0) {
        progress->Add(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        close(progressIn);
        progressIn = -1;
      }
    }
    if (fds[0].revents != 0) {
      const ssize_t n = read(fromSender[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the sender has ended: all its bytes are through
      const std::string_view out(buffer, static_cast<std::size_t>(n));
      const std::string escaped = line.telnet ? TelnetEscape(out) : std::string(out);
      if (!platform::WriteAll(line.fd, std::string_view(escaped.data(), escaped.size()))) lineOpen = false;
    }
    if (lineOpen && fds[1].revents != 0) {
      const ssize_t n = read(line.fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        // The caller has gone: the sender sees its input end and gives up.
        lineOpen = false;
        close(senderIn);
        senderIn = -1;
        continue;
      }
      std::string in(buffer, static_cast<std::size_t>(n));
      if (line.telnet) in = decoder.Feed(in);
      if (senderIn >= 0 && !in.empty() &&
          !platform::WriteAll(senderIn, std::string_view(in.data(), in.size()))) {
        close(senderIn);
        senderIn = -1;
      }
    }
  }
  if (senderIn >= 0) close(senderIn);
  close(fromSender[0]);
  if (progressIn >= 0) {
    // The sender's last words, if any are still in the pipe.
    for (ssize_t n; (n = read(progressIn, buffer, sizeof buffer)) > 0;)
      progress->Add(std::string_view(buffer, static_cast<std::size_t>(n)));
    close(progressIn);
  }
  progress->Settle(std::chrono::milliseconds(500));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (line.haveMode) tcdrain(line.fd);
  // What the receiver still sends after the end (its last acknowledgements)
  // is not for the door's prompts.
  for (int quiet = 0; lineOpen && quiet < 3;) {
    pollfd p{line.fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      ++quiet;
      continue;
    }
    const ssize_t n = read(line.fd, buffer, sizeof buffer);
    if (n <= 0) break;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 2;
}

}  // namespace

std::optional<DszCommand> ParseDszArguments(const std::vector<std::string>& words, std::string* error) {
  DszCommand command;
  std::size_t i = 0;
  auto next = [&]() -> std::string { return i < words.size() ? words[i++] : std::string(); };
  auto fail = [&](const std::string& why) -> std::optional<DszCommand> {
    *error = why;
    return std::nullopt;
  };
  if (UpCase(next()) != "PORT") return fail("expected: port <n> speed <s> sz|sb -g|sb -k|sx <file>");
  const auto port = Number(next());
  if (!port || *port < 1 || *port > 8) return fail("port must be a number from 1 to 8");
  command.port = static_cast<int>(*port);
  if (UpCase(next()) != "SPEED") return fail("expected: speed <s> after the port");
  const auto speed = Number(next());
  if (!speed || *speed == 0) return fail("speed must be a positive number");
  command.speed = *speed;
  const std::string verb = UpCase(next());
  if (verb == "SZ") {
    command.protocol = DszProtocol::kZmodem;
  } else if (verb == "SX") {
    command.protocol = DszProtocol::kXmodem;
  } else if (verb == "SB") {
    const std::string option = UpCase(next());
    if (option == "-G") {
      command.protocol = DszProtocol::kYmodemG;
    } else if (option == "-K") {
      command.protocol = DszProtocol::kYmodem;
    } else {
      return fail("sb takes -g or -k");
    }
  } else {
    return fail("unknown protocol \"" + verb + "\": sz, sb -g, sb -k or sx");
  }
  command.file = next();
  if (command.file.empty()) return fail("no file to send");
  if (i != words.size()) return fail("one file only, and nothing after it");
  return command;
}

std::vector<std::string> SenderArguments(DszProtocol protocol) {
  switch (protocol) {
    case DszProtocol::kZmodem:
      return {"sz", "-b"};
    case DszProtocol::kYmodemG:
      // sb streams by itself when the receiver asks with G.
      return {"sb", "-b"};
    case DszProtocol::kYmodem:
      return {"sb", "-b", "-k"};
    case DszProtocol::kXmodem:
      return {"sx", "-b"};
  }
  return {};
}

std::optional<LineChoice> FindLine(int port, std::string* error) {
  if (const char* handed = std::getenv("REELHOUSE_LINE"); handed != nullptr && *handed != '\0') {
    // fd:N:telnet or fd:N:raw, as the door hands its line over.
    const std::string text(handed);
    // The door's own standard input is the line, open both ways (a socket
    // or a terminal): standard output is the interpreter's to redirect.
    if (text == "stdio:raw") return LineChoice{LineKind::kRaw, STDIN_FILENO, {}};
    const auto second = text.find(':', 3);
    const std::string kind = second == std::string::npos ? "raw" : text.substr(second + 1);
    const auto fd = Number(text.substr(3, second == std::string::npos ? std::string::npos : second - 3));
    if (text.rfind("fd:", 0) != 0 || !fd || (kind != "telnet" && kind != "raw")) {
      *error = "REELHOUSE_LINE \"" + text + "\" is not fd:N:telnet or fd:N:raw";
      return std::nullopt;
    }
    if (fcntl(static_cast<int>(*fd), F_GETFD) < 0) {
      *error = "REELHOUSE_LINE names descriptor " + std::to_string(*fd) + ", which is not open";
      return std::nullopt;
    }
    return LineChoice{kind == "telnet" ? LineKind::kTelnet : LineKind::kRaw, static_cast<int>(*fd), {}};
  }
  LineChoice choice;
  const std::string name = "REELHOUSE_COM" + std::to_string(port);
  const char* device = std::getenv(name.c_str());
  choice.device = device != nullptr && *device != '\0' ? device : "/dev/ttyS" + std::to_string(port - 1);
  return choice;
}

std::string TelnetEscape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 64);
  for (const char c : bytes) {
    out.push_back(c);
    if (static_cast<unsigned char>(c) == kIac) out.push_back(c);
  }
  return out;
}

std::string TelnetDecoder::Feed(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kData:
        if (c == kIac) {
          state_ = State::kIac;
        } else {
          out.push_back(ch);
        }
        break;
      case State::kIac:
        if (c == kIac) {
          out.push_back(ch);
          state_ = State::kData;
        } else if (c == kSb) {
          state_ = State::kSub;
        } else if (c >= kWill && c <= kDont) {
          state_ = State::kOption;
        } else {
          state_ = State::kData;  // a two-byte command
        }
        break;
      case State::kOption:
        state_ = State::kData;
        break;
      case State::kSub:
        if (c == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        state_ = c == kSe ? State::kData : State::kSub;
        break;
    }
  }
  return out;
}

int DszMain(int argc, char** argv) {
  return RunProgram([&]() -> int {
    platform::InheritDirectoryState();
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string error;
    const auto command = ParseDszArguments(words, &error);
    if (!command) {
      Say(error);
      Say("usage: dsz port <n> speed <s> sz|sb -g|sb -k|sx <file>");
      return 1;
    }
    const std::string hostFile = HostFileOf(command->file, &error);
    if (hostFile.empty()) {
      Say(error);
      return 2;
    }
    const auto choice = FindLine(command->port, &error);
    if (!choice) {
      Say(error);
      return 3;
    }
    ChooseLocalScreen(choice->fd);
    auto line = OpenLine(*choice, &error);
    if (!line) {
      Say(error);
      return 3;
    }
    ChooseLocalScreen(line->fd);
    if (line->telnet) {
      const unsigned char binary[] = {kIac, kWill, kBinary, kIac, kDo, kBinary};
      (void)platform::WriteAll(line->fd,
                               std::string_view(reinterpret_cast<const char*>(binary), sizeof binary));
    }
    // The sysop sees the transfer begin; the caller's program starts now.
    Progress()->Add("dsz: sending " + command->file + " with " + ProtocolName(command->protocol) + "\r\n");
    std::vector<std::string> args = SenderArguments(command->protocol);
    args.push_back(hostFile);
    const int code = RelaySender(*line, args);
    CloseLine(*line);
    return code;
  });
}

}  // namespace reelhouse::tools
