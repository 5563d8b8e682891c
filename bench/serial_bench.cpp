// The caller's side of the door's bulk output, in the session a caller gets:
// reelhous as a remote door (local mirror on) browsing a 270-entry catalogue
// with the caller's keys typed ahead ("L", a "C" for each entry, "N" at the
// exit question, "1" for the colour menu: 273 keys, about 67 KB back), on
// stdio (a pseudo-terminal), a telnet socket and the UART model over a
// pseudo-terminal, each with no sysop terminal and with one (a second
// pseudo-terminal drained by another process). Beside each, a plain loop in a
// process of its own puts the door's own bytes on the same kind of line in
// the door's own write sizes (TCP_NODELAY on both ends of a socket), and
// with a sysop terminal the door's mirror on a drained pseudo-terminal of
// its own, in the order the door made them: the door's writes of one browse
// are recorded first, in an untimed session with a write recorder
// preloaded, and the loop replays them. The two alternate,
// in four door sessions a line, each beside a fresh loop, and the medians of
// all their rounds are compared: from the first key written (the loop's go)
// to the last byte read.
//
// The same sessions give the door's peak resident size on every line, and
// the first one its resident size after the first browse and after the last
// (by default 37 browses, about 10,000 keys).
//
//   serial_bench [rounds a session [stdio|telnet|UART [none|terminal]]]   (for a profile of one)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_board.h"
#include "bench/door_session.h"
#include "bench/process_stats.h"

namespace {

namespace fs = std::filesystem;
using namespace reelhouse::bench;

constexpr int kEntries = 270;
constexpr int kSessions = 4;  // door sessions a line, each with its own placement

// The plain program: on each go from a pipe it puts the door's recorded
// writes of one browse on its end of the line, the same bytes in the same
// sizes, one call each as the door made them (send on a socket, write on a
// terminal), and the mirror's on a sysop terminal of its own (a
// pseudo-terminal drained by another process, as the door's is), in the
// door's order, and nothing else.
class PlainLoop {
 public:
  PlainLoop(Line line, const std::vector<RecordedWrite>& writes) {
    if (!line_.Open(line)) return;
    bool mirror = false;
    for (const RecordedWrite& w : writes) {
      if (!w.mirror) bytes_ += w.bytes.size();
      mirror = mirror || w.mirror;
    }
    if (mirror) {
      int master = -1;
      if (!RawPty(master, sysop_, nullptr)) return;
      fcntl(sysop_, F_SETFD, FD_CLOEXEC);
      drain_ = DrainProcess(master);
      close(master);
    }
    int go[2];
    if (pipe(go) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(go[1]);
      close(line_.ours);
      const bool socket = line == Line::Telnet;
      char token = 0;
      while (read(go[0], &token, 1) == 1) {
        for (const RecordedWrite& w : writes) {
          const std::string& b = w.bytes;
          for (std::size_t done = 0; done < b.size();) {
            const ssize_t n = w.mirror ? write(sysop_, b.data() + done, b.size() - done)
                              : socket ? send(line_.theirs, b.data() + done, b.size() - done, MSG_NOSIGNAL)
                                       : write(line_.theirs, b.data() + done, b.size() - done);
            if (n <= 0) _exit(1);
            done += static_cast<std::size_t>(n);
          }
        }
      }
      _exit(0);
    }
    close(go[0]);
    go_ = go[1];
  }
  ~PlainLoop() {
    if (go_ >= 0) close(go_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    line_.Close();
    if (sysop_ >= 0) close(sysop_);
    if (drain_ > 0) {
      kill(drain_, SIGKILL);
      waitpid(drain_, nullptr, 0);
    }
  }
  [[nodiscard]] bool Ready() const { return pid_ > 0 && go_ >= 0; }

  // Seconds from the go to the last byte read here.
  double Run() {
    static std::vector<char> buffer(1 << 16);
    const auto start = Clock::now();
    if (write(go_, "g", 1) != 1) return -1;
    std::size_t got = 0;
    while (got < bytes_) {
      const ssize_t n = read(line_.ours, buffer.data(), buffer.size());
      if (n <= 0) return -1;
      got += static_cast<std::size_t>(n);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  PlainLine line_;
  int sysop_ = -1;  // the mirror's terminal, when the door has one
  pid_t drain_ = -1;
  std::size_t bytes_ = 0;
  pid_t pid_ = -1;
  int go_ = -1;
};

struct Browse {
  double seconds = -1;
  std::size_t bytes = 0;
};

// One browse from the main menu back to it, every key typed ahead.
Browse DoorBrowse(DoorSession& door) {
  static const std::string keys = "L" + std::string(kEntries, 'C') + "N1";
  const std::size_t from = door.Seen().size();
  const auto start = Clock::now();
  Clock::time_point end;
  if (!door.Send(keys) || !door.WaitFor("Enter [L] for File List", from, 60, &end)) return {};
  const std::size_t marker = door.Seen().find("Enter [L] for File List", from);
  return {std::chrono::duration<double>(end - start).count(), marker - from};
}

constexpr std::string_view kMenu = "Enter [L] for File List";

// The door's writes on the caller's line for one browse (its second, so
// the first's one-off work is not in it), recorded in a session of its own
// with the write recorder preloaded: from the first write after the keys to
// the one that completes the menu's prompt, with the mirror's writes to the
// sysop's terminal made between them.
std::vector<RecordedWrite> RecordBrowse(Line line, Sysop sysop, const fs::path& dir,
                                        const std::string& what) {
  const std::string file = (dir / ("writes." + std::to_string(getpid()))).string();
  fs::remove(file);
  std::string seen;
  std::size_t from = 0, end = 0;
  {
    DoorSession door;
    door.RecordLineWrites(file, true);
    if (!door.Start(line, sysop, dir) || !door.ToMainMenu()) return {};
    door.Settle(100);
    if (DoorBrowse(door).seconds < 0) return {};
    door.Settle(100);
    from = door.Seen().size();
    if (DoorBrowse(door).seconds < 0) return {};
    door.Settle(100);
    seen = door.Seen();
    end = seen.find(kMenu, from) + kMenu.size();
  }
  const std::vector<RecordedWrite> all = ReadRecordedSession(file);
  fs::remove(file);
  std::vector<RecordedWrite> browse;
  std::size_t offset = 0, lastLineWrite = 0;
  std::string joined;
  for (const RecordedWrite& w : all) {
    if (w.mirror) {
      // Between the browse's first line write and its last (trimmed below).
      if (!browse.empty() && offset < end) browse.push_back(w);
      continue;
    }
    if (offset >= from && offset < end) {
      browse.push_back(w);
      lastLineWrite = browse.size();
    }
    offset += w.bytes.size();
    joined += w.bytes;
  }
  browse.resize(lastLineWrite);
  // The record must be what the caller read, byte for byte.
  if (joined.size() < end || joined.compare(0, seen.size(), seen) != 0 || browse.empty()) {
    std::fprintf(stderr, "%s: the recorded writes (%zu bytes) are not what the caller read (%zu bytes)\n",
                 what.c_str(), joined.size(), seen.size());
    return {};
  }
  return browse;
}

// One door session beside a fresh plain loop: a browse untimed (it gives the
// byte count and warms the caches), then the rounds, each side going first
// every other round. Its resident sizes after the first browse and the last.
struct SessionTimes {
  std::size_t bytes = 0;
  double cpuSeconds = 0;
  long rssAfterFirst = 0, rssAfterLast = 0, peak = 0;
};

bool RunSession(Line line, Sysop sysop, const fs::path& dir, int rounds, const std::string& what,
                const std::vector<RecordedWrite>& writes, std::vector<double>& doorTimes,
                std::vector<double>& plainTimes, SessionTimes& out) {
  DoorSession door;
  PlainLoop plain(line, writes);
  if (!door.Start(line, sysop, dir) || !plain.Ready() || !door.ToMainMenu()) {
    std::fprintf(stderr, "%s: the door did not reach its main menu\n", what.c_str());
    return false;
  }
  door.Settle(100);
  const Browse first = DoorBrowse(door);
  if (first.seconds < 0) {
    std::fprintf(stderr, "%s: the browse did not come back to the menu\n", what.c_str());
    return false;
  }
  door.Settle(20);
  out.bytes = first.bytes;
  out.rssAfterFirst = StatusKb(door.Pid(), "VmRSS");
  const double cpuBefore = CpuSeconds(door.Pid());
  for (int r = 0; r < rounds; ++r) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (r % 2 == 0)) {
        plainTimes.push_back(plain.Run());
      } else {
        const Browse browse = DoorBrowse(door);
        if (browse.seconds < 0) {
          std::fprintf(stderr, "%s: a browse did not come back to the menu\n", what.c_str());
          return false;
        }
        doorTimes.push_back(browse.seconds);
        door.Settle(5);
      }
    }
  }
  out.cpuSeconds = CpuSeconds(door.Pid()) - cpuBefore;
  out.rssAfterLast = StatusKb(door.Pid(), "VmRSS");
  out.peak = StatusKb(door.Pid(), "VmHWM");
  return true;
}

// The rate is timed over several door sessions, each beside a fresh loop: the
// scheduler places a session's processes once, and runs timed in one session
// each gave the door's rate on stdio anywhere from 31 to 40 MB/s.
// The first session's resident sizes give the growth figure.
int RunLine(Line line, Sysop sysop, const fs::path& dir, int rounds) {
  const std::string what = std::string("bulk output, ") + LineName(line) + ", " + SysopName(sysop);
  const std::vector<RecordedWrite> writes = RecordBrowse(line, sysop, dir, what);
  if (writes.empty()) return 1;
  std::size_t lineWrites = 0, writeBytes = 0, largest = 0, mirrorWrites = 0, mirrorBytes = 0;
  for (const RecordedWrite& w : writes) {
    if (w.mirror) {
      ++mirrorWrites;
      mirrorBytes += w.bytes.size();
      continue;
    }
    ++lineWrites;
    writeBytes += w.bytes.size();
    largest = std::max(largest, w.bytes.size());
  }
  std::vector<double> doorTimes, plainTimes;
  SessionTimes firstSession;
  double cpuSeconds = 0;
  long peak = 0;
  for (int session = 0; session < kSessions; ++session) {
    SessionTimes times;
    if (!RunSession(line, sysop, dir, rounds, what, writes, doorTimes, plainTimes, times)) return 1;
    if (session == 0) firstSession = times;
    cpuSeconds += times.cpuSeconds;
    peak = std::max(peak, times.peak);
  }
  const double d = Median(doorTimes), p = Median(plainTimes);
  const double mb = static_cast<double>(firstSession.bytes) / 1e6;
  const double loopMb = static_cast<double>(writeBytes) / 1e6;
  std::printf(
      "%-40s door %6.2f ms (%5.1f MB/s, %.2f ms processor)  plain loop %6.2f ms (%5.1f MB/s)  %zu bytes, "
      "medians of %d over %d sessions\n",
      what.c_str(), 1000 * d, mb / d, 1000 * cpuSeconds / static_cast<double>(doorTimes.size()), 1000 * p,
      loopMb / p, firstSession.bytes, static_cast<int>(doorTimes.size()), kSessions);
  std::printf(
      "  the loop replays the door's %zu writes of a browse (%zu bytes, %.0f bytes a write, the largest "
      "%zu)",
      lineWrites, writeBytes, static_cast<double>(writeBytes) / static_cast<double>(lineWrites), largest);
  if (mirrorWrites > 0) std::printf(" and its mirror's %zu (%zu bytes)", mirrorWrites, mirrorBytes);
  std::printf("\n");
  // The rate against the loop: both moved the door's bytes, the loop's in the door's own writes.
  const char* aim = line == Line::Telnet ? ">= 0.50x" : ">= 0.80x";
  Figure(what, Format("%.1f MB/s", mb / d), Format("%.1f MB/s", loopMb / p),
         Format("%.2fx", (mb / d) / (loopMb / p)), aim);
  const int keys = (rounds + 1) * (kEntries + 3);
  Figure(std::string("door peak RSS, ") + LineName(line) + ", " + SysopName(sysop),
         Format("%.2f MB", peak / 1024.0), "-", "-", "<= 4 MB");
  Figure(std::string("RSS growth over ") + std::to_string(keys) + " keys, " + LineName(line) + ", " +
             SysopName(sysop),
         Format("%+.0f kB", static_cast<double>(firstSession.rssAfterLast - firstSession.rssAfterFirst)),
         Format("%.0f kB", static_cast<double>(firstSession.rssAfterFirst)), "-", "0 kB");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 36;
  signal(SIGPIPE, SIG_IGN);
  const fs::path dir = fs::temp_directory_path() / ("serial_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  MakeBrowseBoard(dir, kEntries);
  const std::string onlyLine = argc > 2 ? argv[2] : "", onlySysop = argc > 3 ? argv[3] : "";
  int status = 0;
  for (const Line line : {Line::Stdio, Line::Telnet, Line::Uart}) {
    if (!onlyLine.empty() && onlyLine != LineName(line)) continue;
    for (const Sysop sysop : {Sysop::None, Sysop::Terminal}) {
      if (!onlySysop.empty() && onlySysop != (sysop == Sysop::None ? "none" : "terminal")) continue;
      status |= RunLine(line, sysop, dir, rounds);
    }
  }
  fs::remove_all(dir);
  return status;
}
