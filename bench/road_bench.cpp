// The download road's three costs, each beside what it is built on, in the
// same run on the same machine:
//   ZMODEM of a 10 MB file through the door (a caller on the UART model over
//   a pseudo-terminal, then on a telnet socket; the door handing its line to
//   dsz) beside sz through a plain relay on the same kind of line (a raw
//   pseudo-terminal; a loopback socket with TCP_NODELAY), which writes the
//   line in dsz's sizes and doubles IAC as dsz does (the receiver's side
//   taking the telnet escapes out of either); judged by the received file. Both
//   are timed alike, from the sender's greeting reaching the caller to the
//   whole file at the caller's side: the door's own steps before it (the
//   interpreter for CD, then for dsz, and dsz starting sz) are left out of
//   the figure and printed beside it.
//   tape restoring a 10 MB member, the last of a 100 MB volume, beside
//   tar -xf of the same member read in the same 1 MB records, the two taking
//   turns at going first.
//   The door's search for the last record of a 32,767-record catalogue, as
//   the caller sees it (from the Enter after the name to "Filename found" on
//   the caller's line) beside one sequential read of the catalogue by a
//   process of its own, started after the catalogue was written as the door
//   is. The same read in the process that has just written the file is
//   printed beside it: that one finds the bytes still in its CPU's caches.
//   Beside the search, the line's own round trip (a trivial echo on a
//   pseudo-terminal): what no program on that line can answer faster.
// The door runs as a remote session on the UART model over a
// pseudo-terminal, with a sysop terminal drained by another process.
// Prints medians and ratios.
//
//   road_bench [runs [search|restore|zmodem]]     (default 3 runs of each)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/door_session.h"
#include "common/file_list_record.h"
#include "support/line_receiver.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using reelhouse::bench::Clock;
using reelhouse::bench::DoorSession;
using reelhouse::bench::Figure;
using reelhouse::bench::Format;
using reelhouse::bench::Line;
using reelhouse::bench::Median;
using reelhouse::bench::Sysop;
using reelhouse::testing_support::LineReceiver;
using reelhouse::testing_support::TempDir;

constexpr std::size_t kTransferSize = 10u << 20;
constexpr std::size_t kVolumeSize = 100u << 20;
constexpr int kCatalogueRecords = 32767;

std::string Bin(const std::string& name) { return std::string(REELHOUSE_BIN_DIR) + "/" + name; }

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "road_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int Run(const std::string& command) { return std::system(command.c_str()); }

// Waits until the file has the size (checked every 2 ms); the time it got there.
std::optional<Clock::time_point> WhenComplete(const fs::path& path, std::uintmax_t size,
                                              std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::error_code error;
    if (fs::file_size(path, error) == size && !error) return Clock::now();
    usleep(2000);
  }
  return std::nullopt;
}

// Standard error on /dev/null while it lives: rz, started meanwhile, keeps
// its progress out of the benchmark's report.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~QuietStderr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

// The ZMODEM sender's greeting: the start of its ZRQINIT header.
const std::string kGreeting =
    "**\x18"
    "B00";

// rz -b -y on the caller's end of the line, receiving into the folder; the
// sender's greeting is timed as it passes.
std::unique_ptr<LineReceiver> StartRz(int lineFd, const fs::path& folder, bool telnet = false) {
  QuietStderr quiet;
  return std::make_unique<LineReceiver>(
      reelhouse::testing_support::ReceiveOptions{{"rz", "-b", "-y"}, lineFd, telnet, folder}, kGreeting);
}

struct TransferTime {
  double transfer = 0;  // from the sender's greeting to the whole file
  double before = 0;    // from the start to the greeting
};

void CatalogueOf(const TempDir& board, const std::vector<std::pair<std::string, std::string>>& files,
                 int records) {
  std::string catalogue;
  catalogue.reserve(static_cast<std::size_t>(records) * reelhouse::kFileListRecordSize);
  for (int i = 0; i < records; ++i) {
    reelhouse::FileListRecord record;
    const int fromEnd = records - i;
    if (i == 0) {
      record.FileName = "";
    } else if (fromEnd <= static_cast<int>(files.size())) {
      record.FileName = files[files.size() - fromEnd].first;
      record.Volume = files[files.size() - fromEnd].second;
    } else {
      // Names that share the wanted one's start, so each comparison looks.
      record.FileName = "PLAIN" + std::to_string(i % 1000) + ".BIN";
      record.Volume = "001";
    }
    reelhouse::FileListBytes bytes{};
    reelhouse::EncodeFileListRecord(record, bytes);
    catalogue.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  board.Write("FILELIST.DAT", catalogue);
}

void CommonBoard(const TempDir& board) {
  fs::create_directories(board.path() / "DL");
  fs::create_directories(board.path() / "tapes");
  board.Write("reelhous.ctl", "\r\nC:\\DL\\\r\n\r\n\r\n1\r\n\r\nC:\\USERS.DAT\r\nC:\\DOOR.SYS\r\n\r\n\r\n");
  board.Write("USERS.DAT", std::string());
  std::string drop;
  for (int line = 1; line <= 9; ++line) drop += "LINE" + std::to_string(line) + "\r\n";
  board.Write("DOOR.SYS", drop + "ALICE\r\n");
  board.Write("SFDOORS.DAT", "2\r\nALICE\r\nx\r\nx\r\n1\r\n1\r\n30\r\n");
}

std::vector<std::string> DoorEnvironment(const TempDir& board) {
  return {"COMSPEC=" + Bin("doscmd"), "REELHOUSE_DRIVES=C=" + board.path().string(),
          "REELHOUSE_TAPES=" + (board.path() / "tapes").string()};
}

// The door as the caller's remote session, at its main menu.
void StartDoor(DoorSession& door, const TempDir& board, Line line = Line::Uart) {
  if (!door.Start(line, Sysop::Terminal, board.path(), DoorEnvironment(board)) || !door.ToMainMenu())
    Fail("the door did not reach its main menu");
}

// One ZMODEM download through the door; its time before the greeting is
// counted from the caller's choice.
// With a record file named, the door's writes on the line (dsz's among
// them) are recorded there.
TransferTime DoorTransfer(const TempDir& board, std::uintmax_t size, Line line,
                          const std::string& record = {}) {
  DoorSession door;
  if (!record.empty()) door.RecordLineWrites(record);
  StartDoor(door, board, line);
  auto step = [&](const std::string& keys, const std::string& text) {
    const std::size_t from = door.Seen().size();
    if (!door.Send(keys)) Fail("write to the line");
    if (!door.WaitFor(text, from, 30)) Fail("the door never showed \"" + text + "\"");
  };
  step("d", "ENTER FILE");
  step("plain.bin\r", "**Note [S]");
  step("D", "PROTOCOL CHOICE");
  door.Settle(50);
  TempDir inbox;
  const auto start = Clock::now();
  if (!door.Send("1\r")) Fail("write to the line");
  // The caller starts the receiver at once; rz answers sz's greeting.
  const auto rz = StartRz(door.CallerFd(), inbox.path(), line == Line::Telnet);
  const auto end = WhenComplete(inbox.path() / "PLAIN.BIN", size, 300s);
  if (!end) Fail("the door's transfer did not complete");
  const auto greeted = rz->MarkSeenAt();
  if (!greeted) Fail("the door's sender never greeted");
  return {Seconds(*end - *greeted), Seconds(*greeted - start)};
}

// The plain sender's relay, in a process of its own as dsz is: sz on pipes,
// its output read 16 KB at a time and put on the line as dsz puts it (all
// that is queued at once on a socket, IAC doubled; 512-byte pieces on a
// terminal), the line's input passed back to sz (IAC undoubled on telnet),
// at most 64 KB queued either way. No watching, no screen: what is left is
// the sender's own work and the copying any relay does. Ends when sz has
// ended and all it said is on the line; writes its count of line writes
// and their bytes to report.
[[noreturn]] void PlainRelay(int line, bool telnet, const std::string& file, int report) {
  constexpr std::size_t kQueued = 64 * 1024, kTerminalPiece = 512;
  const bool terminal = isatty(line) != 0;
  int senderPipe[2], fromSender[2], progress[2];
  if (pipe2(senderPipe, O_CLOEXEC) != 0 || pipe2(fromSender, O_CLOEXEC) != 0 ||
      pipe2(progress, O_CLOEXEC) != 0)
    _exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, senderPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromSender[1], 1);
  posix_spawn_file_actions_adddup2(&actions, progress[1], 2);
  std::vector<std::string> args = {"sz", "-b", file};
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "sz", &actions, nullptr, argp.data(), environ) != 0) _exit(1);
  close(senderPipe[0]);
  close(fromSender[1]);
  close(progress[1]);
  for (const int fd : {line, senderPipe[1], fromSender[0], progress[0]})
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int senderIn = senderPipe[1], senderOut = fromSender[0], progressIn = progress[0];
  std::string toLine, toSender;
  std::size_t lineHead = 0;
  bool pendingIac = false;
  std::uint64_t writes = 0, bytes = 0;
  char buffer[16384];
  while (senderOut >= 0 || lineHead < toLine.size()) {
    short lineEvents = toSender.size() < kQueued ? POLLIN : 0;
    if (lineHead < toLine.size()) lineEvents |= POLLOUT;
    pollfd fds[4] = {{toLine.size() - lineHead < kQueued ? senderOut : -1, POLLIN, 0},
                     {line, lineEvents, 0},
                     {!toSender.empty() ? senderIn : -1, POLLOUT, 0},
                     {progressIn, POLLIN, 0}};
    if (poll(fds, 4, 1000) < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    if (fds[3].revents != 0 && read(progressIn, buffer, sizeof buffer) <= 0) {
      close(progressIn);
      progressIn = -1;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = read(senderOut, buffer, sizeof buffer);
      if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
        close(senderOut);
        senderOut = -1;
      } else if (n > 0) {
        if (lineHead > 0 && lineHead >= toLine.size() / 2) {
          toLine.erase(0, lineHead);
          lineHead = 0;
        }
        if (!telnet) {
          toLine.append(buffer, static_cast<std::size_t>(n));
        } else {
          for (ssize_t i = 0; i < n; ++i) {
            toLine.push_back(buffer[i]);
            if (buffer[i] == '\xff') toLine.push_back('\xff');
          }
        }
      }
    }
    if ((fds[1].revents & POLLOUT) != 0) {
      const std::size_t size =
          terminal ? std::min(toLine.size() - lineHead, kTerminalPiece) : toLine.size() - lineHead;
      const ssize_t n = telnet ? send(line, toLine.data() + lineHead, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                               : write(line, toLine.data() + lineHead, size);
      if (n > 0) {
        lineHead += static_cast<std::size_t>(n);
        ++writes;
        bytes += static_cast<std::uint64_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = read(line, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      for (ssize_t i = 0; i < n; ++i) {
        // The caller's side doubles IAC; it sends no commands of its own.
        if (telnet && buffer[i] == '\xff' && !pendingIac) {
          pendingIac = true;
          continue;
        }
        pendingIac = false;
        toSender.push_back(buffer[i]);
      }
    }
    if (fds[2].revents != 0) {
      const ssize_t n = write(senderIn, toSender.data(), toSender.size());
      if (n > 0) toSender.erase(0, static_cast<std::size_t>(n));
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        close(senderIn);
        senderIn = -1;
        toSender.clear();
      }
    }
  }
  const std::uint64_t counts[2] = {writes, bytes};
  if (write(report, counts, sizeof counts) != sizeof counts) _exit(1);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  _exit(0);
}

struct WriteSizes {
  std::uint64_t writes = 0, bytes = 0;
};

// sz through the plain relay on the same kind of line (a pseudo-terminal in
// raw mode, or a socket), rz on the caller's side as above; its time before
// the greeting is counted from starting the two.
TransferTime DirectTransfer(const fs::path& file, std::uintmax_t size, Line line, WriteSizes* sizes) {
  reelhouse::bench::PlainLine plain;
  if (!plain.Open(line)) Fail("no line for sz");
  TempDir inbox;
  int report[2];
  if (pipe(report) != 0) Fail("pipe");
  const auto start = Clock::now();
  const auto rz = StartRz(plain.ours, inbox.path(), line == Line::Telnet);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    close(plain.ours);
    PlainRelay(plain.theirs, line == Line::Telnet, file.string(), report[1]);
  }
  close(report[1]);
  const auto end = WhenComplete(inbox.path() / file.filename(), size, 300s);
  // The relay ends once sz has; rz's last words end sz.
  rz->Wait(std::chrono::milliseconds(5000));
  std::uint64_t counts[2] = {0, 0};
  pollfd done{report[0], POLLIN, 0};
  if (poll(&done, 1, 20000) == 1 && read(report[0], counts, sizeof counts) == sizeof counts) {
    sizes->writes += counts[0];
    sizes->bytes += counts[1];
  }
  close(report[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  plain.Close();
  if (!end) Fail("sz -> rz did not complete");
  const auto greeted = rz->MarkSeenAt();
  if (!greeted) Fail("sz never greeted");
  return {Seconds(*end - *greeted), Seconds(*greeted - start)};
}

void TransferFigures(int runs, Line line) {
  TempDir board;
  CommonBoard(board);
  const std::string sent = RandomBytes(kTransferSize, 1);
  board.Write("work/PLAIN.BIN", sent);
  CatalogueOf(board, {{"PLAIN.BIN", "001"}}, 3);
  if (Run("cd " + (board.path() / "work").string() + " && tar -cf ../tapes/001.tar PLAIN.BIN") != 0)
    Fail("tar");
  // dsz's writes on the line, from one untimed transfer: those from the
  // greeting's on.
  const std::string record = (board.path() / "writes").string();
  DoorTransfer(board, sent.size(), line, record);
  WriteSizes dszSizes, plainSizes;
  {
    std::string joined;
    const std::vector<std::string> writes = reelhouse::bench::ReadRecordedWrites(record);
    for (const std::string& w : writes) joined += w;
    const std::size_t greeting = joined.find(kGreeting);
    std::size_t offset = 0;
    for (const std::string& w : writes) {
      if (greeting != std::string::npos && offset + w.size() > greeting) {
        ++dszSizes.writes;
        dszSizes.bytes += w.size();
      }
      offset += w.size();
    }
  }
  std::vector<double> door, direct, doorBefore, directBefore;
  auto timeDirect = [&] {
    const TransferTime t =
        DirectTransfer(board.path() / "work" / "PLAIN.BIN", sent.size(), line, &plainSizes);
    direct.push_back(t.transfer);
    directBefore.push_back(t.before);
  };
  for (int r = 0; r < runs; ++r) {
    // Each goes first every other run.
    if (r % 2 == 0) timeDirect();
    const TransferTime t = DoorTransfer(board, sent.size(), line);
    door.push_back(t.transfer);
    doorBefore.push_back(t.before);
    if (r % 2 == 1) timeDirect();
  }
  const double mb = static_cast<double>(sent.size()) / (1 << 20);
  std::printf(
      "ZMODEM 10 MB over %s: through the door %.3f s (%.1f MB/s), sz through a plain relay -> rz %.3f s"
      " (%.1f MB/s): the door gets %.0f %% of the direct rate; before the greeting: the door"
      " %.1f ms from the caller's choice, sz %.1f ms from its start\n",
      line == Line::Telnet ? "a telnet socket" : "a pseudo-terminal", Median(door), mb / Median(door),
      Median(direct), mb / Median(direct), 100.0 * Median(direct) / Median(door), 1000 * Median(doorBefore),
      1000 * Median(directBefore));
  auto average = [](const WriteSizes& w) {
    return w.writes > 0 ? static_cast<double>(w.bytes) / w.writes : 0.0;
  };
  std::printf(
      "  line writes: dsz %.0f bytes a write (%llu writes, one transfer), the plain relay %.0f bytes a "
      "write\n",
      average(dszSizes), static_cast<unsigned long long>(dszSizes.writes), average(plainSizes));
  Figure(std::string("ZMODEM 10 MB, ") + reelhouse::bench::LineName(line) + ", sysop terminal",
         Format("%.1f MB/s", mb / Median(door)), Format("%.1f MB/s", mb / Median(direct)),
         Format("%.2fx", Median(direct) / Median(door)), ">= 0.90x");
}

void RestoreFigures(int runs) {
  TempDir board;
  const fs::path work = board.path() / "work";
  // Nine 10 MB fillers first, so the member is the volume's last 10 MB.
  for (int i = 0; i < 9; ++i)
    board.Write("work/FILL" + std::to_string(i) + ".BIN", RandomBytes(kVolumeSize / 10, 10 + i));
  board.Write("work/MEMBER.ZIP", RandomBytes(kTransferSize, 2));
  fs::create_directories(board.path() / "tapes");
  if (Run("cd " + work.string() + " && tar -cf ../tapes/001.tar FILL*.BIN MEMBER.ZIP") != 0) Fail("tar");
  fs::remove_all(work);
  fs::create_directories(board.path() / "DL");
  fs::create_directories(board.path() / "plain");
  const std::string tapeEnv = "REELHOUSE_DRIVES=C=" + board.path().string() +
                              " REELHOUSE_TAPES=" + (board.path() / "tapes").string() +
                              " FILENAM=MEMBER.ZIP RESTOREPATH='C:\\DL\\'";
  // The settings go before the command, as the shell's own assignments: one
  // program started for each side (an env in front cost 1.6 ms a run).
  const std::string tape = "cd " + board.path().string() + " && " + tapeEnv + " " + Bin("tape") +
                           " RESTORE +filenam+ +restorepath+ /O/P/V=001 > /dev/null";
  // tape reads its volumes in 1 MB records; tar is given the same (2048 x 512).
  const std::string tar =
      "cd " + (board.path() / "plain").string() + " && tar -b 2048 -xf ../tapes/001.tar MEMBER.ZIP";
  std::vector<double> ours, plain;
  auto timeTar = [&] {
    fs::remove(board.path() / "plain" / "MEMBER.ZIP");
    const auto start = Clock::now();
    if (Run(tar) != 0) Fail("tar -xf");
    plain.push_back(Seconds(Clock::now() - start));
  };
  auto timeTape = [&] {
    fs::remove(board.path() / "DL" / "MEMBER.ZIP");
    const auto start = Clock::now();
    if (Run(tape) != 0) Fail("tape restore");
    ours.push_back(Seconds(Clock::now() - start));
    if (fs::file_size(board.path() / "DL" / "MEMBER.ZIP") != kTransferSize)
      Fail("tape restored the wrong size");
  };
  // One of each first, so both start from a warm page cache; then they take
  // turns at going first.
  timeTar();
  timeTape();
  ours.clear();
  plain.clear();
  for (int r = 0; r < runs; ++r) {
    if (r % 2 == 0) {
      timeTar();
      timeTape();
    } else {
      timeTape();
      timeTar();
    }
  }
  std::printf("Restore of a 10 MB member, last in a 100 MB volume: tape %.3f s, tar -xf %.3f s: %.2fx\n",
              Median(ours), Median(plain), Median(ours) / Median(plain));
  Figure("restore 10 MB member of a 100 MB volume", Format("%.1f ms", 1000 * Median(ours)),
         Format("%.1f ms", 1000 * Median(plain)), Format("%.2fx", Median(ours) / Median(plain)), "<= 1.50x");
}

// The door's time from the Enter after the file name to "Filename found" on
// the caller's line.
double DoorSearch(const TempDir& board) {
  DoorSession door;
  StartDoor(door, board);
  std::size_t from = door.Seen().size();
  if (!door.Send("d") || !door.WaitFor("ENTER FILE", from, 30)) Fail("no file prompt");
  door.Settle(50);
  from = door.Seen().size();
  if (!door.Send("lastfile.zip") || !door.WaitFor("lastfile.zip", from, 30)) Fail("no echo of the name");
  door.Settle(50);
  from = door.Seen().size();
  const Clock::time_point entered = Clock::now();
  Clock::time_point found;
  if (!door.Send("\r") || !door.WaitFor("Filename found", from, 60, &found))
    Fail("the search did not finish");
  return Seconds(found - entered);
}

// The line's own round trip: a key to a trivial echo loop (a process of its
// own) on a pseudo-terminal and its answer back, as the search's Enter and
// "Filename found" travel. No program on such a line answers sooner; the
// median of a few keys, each after a pause so the loop is asleep, as the
// door is.
double LineRoundTrip() {
  reelhouse::bench::PlainLine line;
  if (!line.Open(Line::Uart)) Fail("no pseudo-terminal");
  const pid_t pid = fork();
  if (pid == 0) {
    char buffer[256];
    for (;;) {
      const ssize_t n = read(line.theirs, buffer, sizeof buffer);
      if (n <= 0 || write(line.theirs, buffer, static_cast<std::size_t>(n)) != n) _exit(0);
    }
  }
  std::vector<double> times;
  for (int i = 0; i < 9; ++i) {
    usleep(static_cast<useconds_t>(20000 + 3000 * i));
    const auto sent = Clock::now();
    if (write(line.ours, "\r", 1) != 1) Fail("round trip");
    char buffer[16];
    pollfd in{line.ours, POLLIN, 0};
    if (poll(&in, 1, 2000) != 1 || read(line.ours, buffer, sizeof buffer) <= 0) Fail("no echo");
    times.push_back(Seconds(Clock::now() - sent));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  line.Close();
  return Median(times);
}

// One sequential read of the catalogue in 64 KB reads, from the open to the close.
double ReadWhole(const fs::path& file) {
  const auto start = Clock::now();
  const int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) Fail("no catalogue to read");
  std::vector<char> buffer(1 << 16);
  std::size_t total = 0;
  for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
  close(fd);
  const double seconds = Seconds(Clock::now() - start);
  if (total != static_cast<std::size_t>(kCatalogueRecords) * reelhouse::kFileListRecordSize)
    Fail("short read");
  return seconds;
}

// The same read in a fresh process (this program again, told to read), timed
// inside it as the door's search is timed from the key it answers.
double ReadInFreshProcess(const fs::path& file) {
  int out[2];
  if (pipe(out) != 0) Fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<char*> argp = {const_cast<char*>(self.c_str()), const_cast<char*>("--read"),
                             const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argp.data(), environ) != 0) Fail("spawn");
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char text[64] = {};
  std::size_t got = 0;
  for (ssize_t n; got + 1 < sizeof text && (n = read(out[0], text + got, sizeof text - 1 - got)) > 0;)
    got += static_cast<std::size_t>(n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got == 0) Fail("the read in a fresh process");
  return std::atof(text);
}

void SearchFigures(int runs) {
  TempDir board;
  CommonBoard(board);
  board.Write("work/LASTFILE.ZIP", std::string(1000, 'x'));
  if (Run("cd " + (board.path() / "work").string() + " && tar -cf ../tapes/001.tar LASTFILE.ZIP") != 0)
    Fail("tar");
  const fs::path catalogue = board.path() / "FILELIST.DAT";
  std::vector<double> last, first, plain, writers, trip;
  for (int r = 0; r < runs; ++r) {
    CatalogueOf(board, {{"LASTFILE.ZIP", "001"}}, kCatalogueRecords);
    writers.push_back(ReadWhole(catalogue));
    // The door's search and the fresh process's read take turns at going first.
    if (r % 2 == 0) plain.push_back(ReadInFreshProcess(catalogue));
    last.push_back(DoorSearch(board));
    if (r % 2 == 1) plain.push_back(ReadInFreshProcess(catalogue));
    // The same door with the record first: what the screen and the found
    // branch cost by themselves.
    CatalogueOf(board, {{"LASTFILE.ZIP", "001"}}, 2);
    first.push_back(DoorSearch(board));
    trip.push_back(LineRoundTrip());
  }
  std::printf(
      "Search for the last of %d catalogue records: the door %.2f ms (%.2f ms for the first record,"
      " so %.2f ms scanning), one sequential read in a fresh process %.2f ms: %.2fx (scan alone %.2fx)\n",
      kCatalogueRecords, 1000 * Median(last), 1000 * Median(first), 1000 * (Median(last) - Median(first)),
      1000 * Median(plain), Median(last) / Median(plain), (Median(last) - Median(first)) / Median(plain));
  std::printf("  the same read in the process that had just written the catalogue %.2f ms: %.2fx\n",
              1000 * Median(writers), Median(last) / Median(writers));
  std::printf(
      "  the line's own round trip (a trivial echo on a pseudo-terminal) %.2f ms, %.2fx the read: no answer"
      " on this line comes sooner; the door's search beyond it %.2f ms\n",
      1000 * Median(trip), Median(trip) / Median(plain), 1000 * (Median(last) - Median(trip)));
  Figure("search, last of 32,767 records, UART", Format("%.2f ms", 1000 * Median(last)),
         Format("%.2f ms", 1000 * Median(plain)), Format("%.2fx", Median(last) / Median(plain)), "<= 2.00x");
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::string(argv[1]) == "--read") {
    std::printf("%.9f\n", ReadWhole(argv[2]));
    return 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string only = argc > 2 ? argv[2] : "";
  std::signal(SIGPIPE, SIG_IGN);
  if (only.empty() || only == "search") SearchFigures(runs);
  if (only.empty() || only == "restore") RestoreFigures(runs);
  if (only.empty() || only == "zmodem") {
    TransferFigures(runs, Line::Uart);
    TransferFigures(runs, Line::Telnet);
  }
  return 0;
}
