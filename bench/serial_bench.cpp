// The caller's side of the door's bulk output, in the session a caller gets:
// reelhous as a remote door (local mirror on) browsing a 270-entry catalogue
// with the caller's keys typed ahead ("L", a "C" for each entry, "N" at the
// exit question, "1" for the colour menu: 273 keys, about 67 KB back), on
// stdio (a pseudo-terminal), a telnet socket and the UART model over a
// pseudo-terminal, each with no sysop terminal and with one (a second
// pseudo-terminal drained by another process). Beside each, a plain loop in a
// process of its own writes the same number of bytes in 80-byte lines, one
// write() each, on the same kind of line (TCP_NODELAY on both ends of a
// socket). The two alternate, in four door sessions a line, each beside a
// fresh loop, and the medians of all their rounds are compared: from the
// first key written (the loop's go) to the last byte read.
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

#include "bench/door_session.h"
#include "bench/process_stats.h"
#include "common/file_list_record.h"

namespace {

namespace fs = std::filesystem;
using namespace reelhouse::bench;

constexpr int kEntries = 270;
constexpr std::size_t kLineSize = 80;
constexpr int kSessions = 4;  // door sessions a line, each with its own placement

void MakeBoard(const fs::path& dir) {
  std::ofstream(dir / "reelhous.ctl", std::ios::binary)
      << "\r\nDOWNLOAD\\\r\n\r\n\r\n1\r\n\r\nUSERS.DAT\r\nDOOR.SYS\r\n\r\n\r\n";
  std::ofstream catalogue(dir / "FILELIST.DAT", std::ios::binary);
  for (int i = 0; i <= kEntries; ++i) {
    reelhouse::FileListRecord record;
    if (i > 0) {
      record.FileName = "FILE" + std::to_string(i) + ".ZIP";
      record.Volume = "001";
      // Full description lines, as a sysop's catalogue mostly has.
      const std::string n = std::to_string(i);
      record.Description1 = "Entry " + n + " of the taped collection, line one....";
      record.Description2 = "Uploaded by a caller; checked and archived to tape...";
      record.Description3 = "Restored on request, sent by ZMODEM or YMODEM " + n;
    }
    reelhouse::FileListBytes bytes{};
    reelhouse::EncodeFileListRecord(record, bytes);
    catalogue.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // User 17, remote, COM1, 30 minutes.
  std::ofstream(dir / "SFDOORS.DAT", std::ios::binary) << "17\r\nJOHN CALLER\r\nx\r\nx\r\n1\r\n1\r\n30\r\n";
}

// The plain program: told a byte count on a pipe, it writes that many bytes
// in 80-byte lines, one write() each, on its end of the line.
class PlainLoop {
 public:
  explicit PlainLoop(Line line) {
    if (!line_.Open(line)) return;
    int go[2];
    if (pipe(go) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(go[1]);
      close(line_.ours);
      std::string text;
      for (std::size_t i = 0; i + 2 < kLineSize; ++i) text.push_back(static_cast<char>('A' + i % 26));
      text += "\r\n";
      std::size_t count = 0;
      while (read(go[0], &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
        for (std::size_t sent = 0; sent < count; sent += kLineSize) {
          const std::size_t size = std::min(kLineSize, count - sent);
          if (write(line_.theirs, text.data(), size) != static_cast<ssize_t>(size)) _exit(1);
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
  }
  [[nodiscard]] bool Ready() const { return pid_ > 0 && go_ >= 0; }

  // Seconds from the go to the last byte read here.
  double Run(std::size_t count) {
    static std::vector<char> buffer(1 << 16);
    const auto start = Clock::now();
    if (write(go_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return -1;
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = read(line_.ours, buffer.data(), buffer.size());
      if (n <= 0) return -1;
      got += static_cast<std::size_t>(n);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  PlainLine line_;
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

// One door session beside a fresh plain loop: a browse untimed (it gives the
// byte count and warms the caches), then the rounds, each side going first
// every other round. Its resident sizes after the first browse and the last.
struct SessionTimes {
  std::size_t bytes = 0;
  double cpuSeconds = 0;
  long rssAfterFirst = 0, rssAfterLast = 0, peak = 0;
};

bool RunSession(Line line, Sysop sysop, const fs::path& dir, int rounds, const std::string& what,
                std::vector<double>& doorTimes, std::vector<double>& plainTimes, SessionTimes& out) {
  DoorSession door;
  PlainLoop plain(line);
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
        plainTimes.push_back(plain.Run(first.bytes));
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
  std::vector<double> doorTimes, plainTimes;
  SessionTimes firstSession;
  double cpuSeconds = 0;
  long peak = 0;
  for (int session = 0; session < kSessions; ++session) {
    SessionTimes times;
    if (!RunSession(line, sysop, dir, rounds, what, doorTimes, plainTimes, times)) return 1;
    if (session == 0) firstSession = times;
    cpuSeconds += times.cpuSeconds;
    peak = std::max(peak, times.peak);
  }
  const double d = Median(doorTimes), p = Median(plainTimes);
  const double mb = static_cast<double>(firstSession.bytes) / 1e6;
  std::printf(
      "%-40s door %6.2f ms (%5.1f MB/s, %.2f ms processor)  plain loop %6.2f ms (%5.1f MB/s)  %zu bytes, "
      "medians of %d over %d sessions\n",
      what.c_str(), 1000 * d, mb / d, 1000 * cpuSeconds / static_cast<double>(doorTimes.size()), 1000 * p,
      mb / p, firstSession.bytes, static_cast<int>(doorTimes.size()), kSessions);
  const char* aim = sysop == Sysop::None ? ">= 0.80x" : ">= 0.70x";
  Figure(what, Format("%.1f MB/s", mb / d), Format("%.1f MB/s", mb / p), Format("%.2fx", p / d), aim);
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
  MakeBoard(dir);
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
