#pragma once
// The door as a board runs it for one caller, for the whole-program
// benchmarks: reelhous /C:1 /6 as a remote session (so the local mirror is
// on, as it is for every caller) on one of its three kinds of line, with the
// sysop's terminal a second pseudo-terminal drained by a process of its own,
// or with no sysop terminal at all. The caller's end is read here.
//
// Also the lines a plain program would use for the same caller (the
// baselines): a pseudo-terminal in raw mode, or a loopback TCP connection
// with TCP_NODELAY on both ends.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace reelhouse::bench {

using Clock = std::chrono::steady_clock;

enum class Line { Stdio, Telnet, Uart };
enum class Sysop { None, Terminal };

inline const char* LineName(Line line) {
  switch (line) {
    case Line::Stdio:
      return "stdio";
    case Line::Telnet:
      return "telnet";
    case Line::Uart:
      return "UART";
  }
  return "?";
}

inline const char* SysopName(Sysop sysop) { return sysop == Sysop::None ? "no sysop" : "sysop terminal"; }

inline void MakeRaw(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return;
  cfmakeraw(&mode);
  tcsetattr(fd, TCSANOW, &mode);
}

// A loopback TCP connection, no Nagle delay on either end.
inline bool TcpPair(int& doorEnd, int& ourEnd) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    return false;
  }
  ourEnd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ourEnd < 0 || connect(ourEnd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(listener);
    return false;
  }
  doorEnd = accept(listener, nullptr, nullptr);
  close(listener);
  const int one = 1;
  setsockopt(doorEnd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(ourEnd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return doorEnd >= 0;
}

// A pseudo-terminal pair in raw mode; the master is ours (close-on-exec).
inline bool RawPty(int& master, int& slave, std::string* path) {
  char name[256];
  winsize size{25, 80, 0, 0};
  if (openpty(&master, &slave, name, nullptr, &size) != 0) return false;
  MakeRaw(slave);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  if (path != nullptr) *path = name;
  return true;
}

// The far end of a line of the same kind as the door's, for a plain program.
struct PlainLine {
  int ours = -1, theirs = -1;
  bool Open(Line line) {
    return line == Line::Telnet ? TcpPair(theirs, ours) : RawPty(ours, theirs, nullptr);
  }
  void Close() {
    if (ours >= 0) close(ours);
    if (theirs >= 0) close(theirs);
    ours = theirs = -1;
  }
};

// Reads a descriptor and throws it away, in a process of its own, until the
// other side is gone.
inline pid_t DrainProcess(int fd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Nothing else of ours is held open here.
  for (int other = 3; other < 1024; ++other)
    if (other != fd) close(other);
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) _exit(0);
  }
}

// A /proc/<pid>/status field in kB (VmHWM, VmRSS), or -1.
inline long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class DoorSession {
 public:
  DoorSession() = default;
  DoorSession(const DoorSession&) = delete;
  DoorSession& operator=(const DoorSession&) = delete;
  ~DoorSession() { Stop(); }

  // Starts the door in dir (which holds the board); false when it could not.
  // extraEnv entries (NAME=value) are set last.
  bool Start(Line line, Sysop sysop, const std::filesystem::path& dir,
             const std::vector<std::string>& extraEnv = {}) {
    line_ = line;
    std::vector<std::string> env = extraEnv;
    int doorEnd = -1;
    std::string linePath;
    if (line == Line::Telnet) {
      if (!TcpPair(doorEnd, caller_)) return false;
    } else if (!RawPty(caller_, doorEnd, &linePath)) {
      return false;
    }
    if (!recordFile_.empty()) {
      env.push_back("LD_PRELOAD=" + std::string(REELHOUSE_BENCH_DIR) + "/libwrite_recorder.so");
      env.push_back("REELHOUSE_RECORD_FILE=" + recordFile_);
      env.push_back("REELHOUSE_RECORD_LINE=" + (line == Line::Telnet ? std::string("socket") : linePath));
    }
    std::string consolePath = "none";
    if (sysop == Sysop::Terminal) {
      int master = -1;
      if (!RawPty(master, consoleSlave_, &consolePath)) return false;
      fcntl(consoleSlave_, F_SETFD, FD_CLOEXEC);
      consoleMaster_ = master;
      if (!keepConsole_) DrainConsole();
      if (!recordFile_.empty() && recordMirror_) env.push_back("REELHOUSE_RECORD_MIRROR=" + consolePath);
    }
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      for (const char* name : {"REELHOUSE_TICK_HZ", "REELHOUSE_FOSSIL", "REELHOUSE_DRIVES",
                               "REELHOUSE_DOSDIRS", "REELHOUSE_DIR_HANDOVER", "REELHOUSE_LINE"})
        unsetenv(name);
      setenv("TERM", "xterm", 1);
      setenv("REELHOUSE_CONSOLE", consolePath.c_str(), 1);
      for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
      const int null = open("/dev/null", O_RDWR);
      setsid();
      if (line == Line::Stdio) {
        // The board's terminal is the caller's line, and the door's own.
        ioctl(doorEnd, TIOCSCTTY, 0);
        dup2(doorEnd, STDIN_FILENO);
        dup2(doorEnd, STDOUT_FILENO);
        setenv("REELHOUSE_FOSSIL", "stdio", 1);
      } else {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        if (line == Line::Telnet) setenv("REELHOUSE_FOSSIL", ("fd:" + std::to_string(doorEnd)).c_str(), 1);
        if (line == Line::Uart) setenv("REELHOUSE_COM1", linePath.c_str(), 1);
      }
      dup2(null, STDERR_FILENO);
      if (line != Line::Telnet && doorEnd > STDERR_FILENO) close(doorEnd);
      const std::string door = std::string(REELHOUSE_BIN_DIR) + "/reelhous";
      execl(door.c_str(), "reelhous", "/C:1", "/6", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(doorEnd);
    return pid_ > 0;
  }

  // Before Start: every write of the door (and of what it starts) that
  // reaches the caller's line goes to file, as ReadRecordedWrites reads it;
  // with the mirror, those to the sysop's terminal too, in the order they
  // were made (ReadRecordedSession).
  void RecordLineWrites(const std::string& file, bool withMirror = false) {
    recordFile_ = file;
    recordMirror_ = withMirror;
  }

  // Before Start: the sysop terminal's far end stays here, read by
  // ReadConsole, until DrainConsole hands it to a drain process.
  void KeepConsole() { keepConsole_ = true; }
  // What the door drew on the sysop terminal, read until nothing more comes
  // for quietMs; empty with no sysop terminal or once it is drained.
  std::string ReadConsole(int quietMs) {
    std::string drawn;
    char buffer[65536];
    for (pollfd p{consoleMaster_, POLLIN, 0}; consoleMaster_ >= 0 && poll(&p, 1, quietMs) > 0;) {
      const ssize_t n = read(consoleMaster_, buffer, sizeof buffer);
      if (n <= 0) break;
      drawn.append(buffer, static_cast<std::size_t>(n));
    }
    return drawn;
  }
  void DrainConsole() {
    if (consoleMaster_ < 0) return;
    drain_ = DrainProcess(consoleMaster_);
    close(consoleMaster_);
    consoleMaster_ = -1;
  }

  [[nodiscard]] pid_t Pid() const { return pid_; }
  [[nodiscard]] int CallerFd() const { return caller_; }
  [[nodiscard]] const std::string& Seen() const { return seen_; }

  bool Send(std::string_view keys) {
    return write(caller_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

  // Reads what there is, waiting at most timeoutMs for the first byte.
  bool Pump(int timeoutMs) {
    pollfd p{caller_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0 || (p.revents & POLLIN) == 0) return false;
    char buffer[65536];
    const ssize_t n = read(caller_, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // Waits until the text shows after offset from; the time it showed.
  // Each read is searched once, with what could begin the text before it,
  // so the caller's side costs the same whatever the screen's length (a
  // search from `from` on every read made the reader of a long browse the
  // slower side).
  bool WaitFor(std::string_view text, std::size_t from, int seconds, Clock::time_point* when = nullptr) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    std::size_t searched = from;
    for (;;) {
      if (seen_.find(text, searched) != std::string::npos) break;
      if (seen_.size() >= text.size()) searched = std::max(searched, seen_.size() - text.size() + 1);
      if (Clock::now() > deadline) return false;
      Pump(50);
    }
    if (when != nullptr) *when = Clock::now();
    return true;
  }
  // Reads until nothing more comes for quietMs.
  void Settle(int quietMs) {
    while (Pump(quietMs)) {
    }
  }
  // To the main menu, colour chosen.
  bool ToMainMenu() {
    if (!WaitFor("\"2\" ANSI Monochrome", 0, 20)) return false;
    const std::size_t from = seen_.size();
    return Send("1") && WaitFor("Enter [L] for File List", from, 20);
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) Pump(20);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (caller_ >= 0) close(caller_);
    caller_ = -1;
    if (consoleSlave_ >= 0) close(consoleSlave_);
    consoleSlave_ = -1;
    if (consoleMaster_ >= 0) close(consoleMaster_);
    consoleMaster_ = -1;
    if (drain_ > 0) {
      kill(drain_, SIGKILL);
      waitpid(drain_, nullptr, 0);
      drain_ = -1;
    }
  }

 private:
  Line line_ = Line::Uart;
  pid_t pid_ = -1;
  pid_t drain_ = -1;
  int caller_ = -1;
  int consoleSlave_ = -1;
  int consoleMaster_ = -1;  // the sysop terminal's far end until it is drained
  bool keepConsole_ = false;
  std::string seen_;
  std::string recordFile_;
  bool recordMirror_ = false;
};

// One write of a recorded session: to the caller's line, or to the sysop's
// terminal (the mirror).
struct RecordedWrite {
  bool mirror = false;
  std::string bytes;
};

// Every write a recorded session made, in order.
inline std::vector<RecordedWrite> ReadRecordedSession(const std::string& file) {
  constexpr std::uint32_t kMirrorBit = 0x80000000u;  // as the write recorder marks them
  std::ifstream in(file, std::ios::binary);
  std::vector<RecordedWrite> writes;
  std::uint32_t length = 0;
  while (in.read(reinterpret_cast<char*>(&length), sizeof length)) {
    RecordedWrite write{(length & kMirrorBit) != 0, std::string(length & ~kMirrorBit, '\0')};
    if (!in.read(write.bytes.data(), static_cast<std::streamsize>(write.bytes.size()))) break;
    writes.push_back(std::move(write));
  }
  return writes;
}

// The writes a recorded session put on the caller's line, in order.
inline std::vector<std::string> ReadRecordedWrites(const std::string& file) {
  std::vector<std::string> writes;
  for (RecordedWrite& w : ReadRecordedSession(file))
    if (!w.mirror) writes.push_back(std::move(w.bytes));
  return writes;
}

// One benchmark figure for bench/run_all.sh's table, on a line of its own:
//   figure <tab> what <tab> figure <tab> baseline <tab> ratio <tab> aim
inline void Figure(const std::string& what, const std::string& figure, const std::string& baseline,
                   const std::string& ratio, const std::string& aim) {
  std::printf("figure\t%s\t%s\t%s\t%s\t%s\n", what.c_str(), figure.c_str(), baseline.c_str(), ratio.c_str(),
              aim.c_str());
  std::fflush(stdout);
}

inline std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace reelhouse::bench
