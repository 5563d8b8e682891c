// The door waiting for a caller on a line, at the real tick rate: reelhous
// as a remote door on a pseudo-terminal (the UART model, /C:1) and on a
// telnet socket (the FOSSIL object, TCP on the loopback).
//   - idle: processor share and voluntary context switches of all the
//     door's threads while it waits in DoorReadKey at its main menu;
//   - echo: from a key the caller types to its echo coming back while the
//     door reads a line (the download prompt), beside a trivial echo loop
//     (read, write back) on the same kind of line.
//
//   serial_wait_bench [idle seconds] [keys]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/process_stats.h"
#include "common/file_list_record.h"

namespace {

using reelhouse::bench::CpuSeconds;
using reelhouse::bench::PerThread;
using reelhouse::bench::WakeUps;

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

enum class Line { Pty, Telnet };

const char* LineName(Line line) {
  return line == Line::Pty ? "pseudo-terminal (UART)" : "telnet socket (FOSSIL)";
}

// Everything the door's console shows is read and dropped, so it never blocks.
void DrainConsole(int console) {
  char buffer[65536];
  for (;;) {
    pollfd p{console, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return;
    if (read(console, buffer, sizeof buffer) <= 0) return;
  }
}

// What the caller has received, read as it comes.
struct Caller {
  int fd = -1;
  int console = -1;  // the door's own terminal, drained meanwhile
  std::string seen;

  // Reads what is there, waiting at most timeoutMs for the first byte.
  bool Pump(int timeoutMs) {
    std::vector<pollfd> fds{{fd, POLLIN, 0}};
    if (console >= 0) fds.push_back({console, POLLIN, 0});
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, left))) <= 0) return false;
      if (console >= 0 && (fds[1].revents & POLLIN) != 0) DrainConsole(console);
      // The door's terminal gone means the door is.
      if (console >= 0 && (fds[1].revents & (POLLHUP | POLLERR)) != 0 && (fds[1].revents & POLLIN) == 0)
        return false;
      if ((fds[0].revents & POLLIN) != 0) {
        char buffer[65536];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      if ((fds[0].revents & (POLLHUP | POLLERR)) != 0 || left <= 0) return false;
    }
  }
  bool WaitFor(const std::string& text, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (seen.find(text) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      Pump(50);
    }
    return true;
  }
  // Reads until nothing more comes for quietMs.
  void Settle(int quietMs) {
    while (Pump(quietMs)) {
    }
  }
};

// Key to the first byte of its echo, in milliseconds, for each key: the
// caller waits between keys (a random point between ticks) so every key
// finds the other side asleep in its wait.
std::vector<double> EchoTimes(Caller& caller, int keys) {
  std::vector<double> times;
  for (int i = 0; i < keys; ++i) {
    caller.Settle(5);
    usleep(static_cast<useconds_t>(20000 + (i * 7919) % 40000));
    DrainConsole(caller.console);
    const char key = i % 2 == 0 ? 'a' : '\b';  // the field never fills
    const std::size_t before = caller.seen.size();
    const auto typed = Clock::now();
    if (write(caller.fd, &key, 1) != 1) break;
    while (caller.seen.size() == before) {
      if (!caller.Pump(2000)) return times;
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - typed).count());
  }
  return times;
}

void ReportEcho(const char* what, std::vector<double> times) {
  if (times.empty()) {
    std::printf("  %-18s no echo\n", what);
    return;
  }
  std::sort(times.begin(), times.end());
  std::printf("  %-18s median %.3f ms, 90th %.3f ms, max %.3f ms (%zu keys)\n", what, times[times.size() / 2],
              times[times.size() * 9 / 10], times.back(), times.size());
}

void MakeBoard(const fs::path& dir) {
  std::ofstream(dir / "reelhous.ctl", std::ios::binary)
      << "\r\nDOWNLOAD\\\r\n\r\n\r\n1\r\n\r\nUSERS.DAT\r\nDOOR.SYS\r\n\r\n\r\n";
  std::ofstream catalogue(dir / "FILELIST.DAT", std::ios::binary);
  for (int i = 0; i < 2; ++i) {
    reelhouse::FileListRecord record;
    if (i > 0) {
      record.FileName = "TESTFILE.ZIP";
      record.Volume = "001";
      record.Description1 = "Line one";
    }
    reelhouse::FileListBytes bytes{};
    reelhouse::EncodeFileListRecord(record, bytes);
    catalogue.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // User 17, JOHN CALLER, remote, COM1, 30 minutes.
  std::ofstream(dir / "SFDOORS.DAT", std::ios::binary) << "17\r\nJOHN CALLER\r\nx\r\nx\r\n1\r\n1\r\n30\r\n";
}

bool TcpPair(int& a, int& b) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(b, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  a = accept(listener, nullptr, nullptr);
  close(listener);
  const int one = 1;
  setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return a >= 0;
}

void MakeRaw(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return;
  cfmakeraw(&mode);
  tcsetattr(fd, TCSANOW, &mode);
}

// The caller's other side: a pseudo-terminal whose slave is the door's line,
// or a loopback connection whose one end is.
struct CallerLine {
  int ours = -1;     // the caller's end
  int theirs = -1;   // the door's (or the echo loop's) end
  std::string path;  // the pseudo-terminal's slave
};

bool OpenLine(Line line, CallerLine& out) {
  if (line == Line::Telnet) return TcpPair(out.theirs, out.ours);
  char name[256];
  if (openpty(&out.ours, &out.theirs, name, nullptr, nullptr) != 0) return false;
  MakeRaw(out.ours);
  fcntl(out.ours, F_SETFD, FD_CLOEXEC);
  out.path = name;
  return true;
}

void CloseLine(CallerLine& line) {
  if (line.ours >= 0) close(line.ours);
  if (line.theirs >= 0) close(line.theirs);
  line = {};
}

// The trivial echo loop on the same kind of line, in a process of its own.
std::vector<double> TrivialEcho(Line line, int keys) {
  CallerLine caller;
  if (!OpenLine(line, caller)) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = caller.theirs;
    if (line == Line::Pty) MakeRaw(fd);
    char buffer[256];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) _exit(0);
      if (write(fd, buffer, static_cast<std::size_t>(n)) != n) _exit(0);
    }
  }
  close(caller.theirs);
  caller.theirs = -1;
  Caller side{caller.ours, -1, {}};
  const std::vector<double> times = EchoTimes(side, keys);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  CloseLine(caller);
  return times;
}

int RunDoor(Line line, const fs::path& dir, int idleSeconds, int keys) {
  CallerLine caller;
  if (!OpenLine(line, caller)) return 1;
  winsize size{25, 80, 0, 0};
  int console = -1;
  const pid_t pid = forkpty(&console, nullptr, nullptr, &size);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (const char* name : {"REELHOUSE_TICK_HZ", "REELHOUSE_CONSOLE", "REELHOUSE_FOSSIL", "REELHOUSE_DRIVES",
                             "REELHOUSE_DOSDIRS", "REELHOUSE_DIR_HANDOVER"})
      unsetenv(name);
    setenv("TERM", "xterm", 1);
    if (line == Line::Pty) {
      setenv("REELHOUSE_COM1", caller.path.c_str(), 1);
      close(caller.theirs);  // the door opens the line by its name
    } else {
      setenv("REELHOUSE_FOSSIL", ("fd:" + std::to_string(caller.theirs)).c_str(), 1);
    }
    const std::string door = std::string(REELHOUSE_BIN_DIR) + "/reelhous";
    execl(door.c_str(), "reelhous", "/C:1", "/6", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (line == Line::Telnet) {
    close(caller.theirs);
    caller.theirs = -1;
  }
  Caller side{caller.ours, console, {}};
  int status = 1;
  std::printf("%s\n", LineName(line));
  if (!side.WaitFor("\"2\" ANSI Monochrome", 20)) {
    std::fprintf(stderr, "the door did not show its display-mode menu\n");
  } else if ((void)!write(side.fd, "1", 1), !side.WaitFor("Enter [L] for File List", 20)) {
    std::fprintf(stderr, "the door did not show its main menu\n");
  } else {
    side.Settle(300);
    const auto threadsBefore = PerThread(pid);
    const double cpuBefore = CpuSeconds(pid);
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(idleSeconds)) side.Pump(200);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds(pid) - cpuBefore;
    long wakes = 0;
    const auto threadsAfter = PerThread(pid);
    for (const auto& [tid, after] : threadsAfter) {
      const auto it = threadsBefore.find(tid);
      wakes += after.second - (it != threadsBefore.end() ? it->second.second : 0);
    }
    std::printf("  idle %.1f s at the menu: %.3f%% of one core, %.1f wake-ups/s (all %zu threads)\n", elapsed,
                100.0 * cpu / elapsed, static_cast<double>(wakes) / elapsed, threadsAfter.size());
    for (const auto& [tid, after] : threadsAfter) {
      const auto it = threadsBefore.find(tid);
      const auto before = it != threadsBefore.end() ? it->second : std::pair<double, long>{};
      std::printf("    thread %s%s: %.3f%%, %.1f wake-ups/s\n", tid.c_str(),
                  tid == std::to_string(pid) ? " (main)" : "", 100.0 * (after.first - before.first) / elapsed,
                  static_cast<double>(after.second - before.second) / elapsed);
    }
    // The download prompt reads a line, echoing each key.
    (void)!write(side.fd, "d", 1);
    if (!side.WaitFor("ENTER FILE", 20)) {
      std::fprintf(stderr, "the door did not ask for a file name\n");
    } else {
      ReportEcho("door, DoorReadLine", EchoTimes(side, keys));
      ReportEcho("trivial echo loop", TrivialEcho(line, keys));
      status = 0;
    }
  }
  kill(pid, SIGTERM);
  // The door ends on SIGTERM through its exit steps; it gets a moment.
  for (int i = 0; i < 50 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) side.Pump(20);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(console);
  CloseLine(caller);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int keys = argc > 2 ? std::max(2, std::atoi(argv[2])) : 60;
  signal(SIGPIPE, SIG_IGN);
  const fs::path dir = fs::temp_directory_path() / ("serial_wait_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  MakeBoard(dir);
  int status = 0;
  for (const Line line : {Line::Pty, Line::Telnet}) status |= RunDoor(line, dir, idleSeconds, keys);
  fs::remove_all(dir);
  return status;
}
