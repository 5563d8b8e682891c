// The download road's three costs, each beside what it is built on, in the
// same run on the same machine:
//   ZMODEM of a 10 MB file through the door (a caller on the UART model over
//   a pseudo-terminal, the door handing its line to dsz) beside sz -> rz
//   straight on the same kind of line; judged by the received file.
//   tape restoring a 10 MB member, the last of a 100 MB volume, beside
//   tar -xf of the same member.
//   The door's search for the last record of a 32,767-record catalogue
//   (from "Searching..." to "Filename found" on its screen) beside one
//   sequential read of the catalogue.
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

#include "common/file_list_record.h"
#include "support/line_receiver.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using reelhouse::testing_support::LineReceiver;
using reelhouse::testing_support::Pty;
using reelhouse::testing_support::PtyOptions;
using reelhouse::testing_support::PtyProcess;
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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Raw(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) Fail("tcgetattr");
  cfmakeraw(&mode);
  tcsetattr(fd, TCSANOW, &mode);
}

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

// Reads a terminal's master and throws it away, so a screen nobody looks at
// never holds the door up.
class Drain {
 public:
  explicit Drain(int fd) : fd_(fd), thread_([this] { Loop(); }) {}
  ~Drain() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Loop() {
    char buffer[16384];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && read(fd_, buffer, sizeof buffer) <= 0) usleep(20000);
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The caller's side of the line before the transfer: bytes read until a text shows.
bool WaitOnLine(int fd, std::string& seen, const std::string& text, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  while (seen.find(text) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return true;
}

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
  return {"REELHOUSE_DOSDIRS",
          "REELHOUSE_DIR_HANDOVER",
          "REELHOUSE_LINE",
          "REELHOUSE_FOSSIL",
          "TERM=xterm-256color",
          "COMSPEC=" + Bin("doscmd"),
          "REELHOUSE_DRIVES=C=" + board.path().string(),
          "REELHOUSE_TAPES=" + (board.path() / "tapes").string()};
}

// One ZMODEM download through the door: the seconds from the caller's
// choice to the whole file at the caller's side.
double DoorTransfer(const TempDir& board, std::uintmax_t size) {
  Pty line, local;
  Raw(line.Slave());
  PtyOptions options;
  options.argv = {Bin("reelhous"), "/C:1", "/6"};
  options.env = DoorEnvironment(board);
  options.env.push_back("REELHOUSE_COM1=" + line.SlavePath());
  options.env.push_back("REELHOUSE_CONSOLE=" + local.SlavePath());
  options.cwd = board.path().string();
  PtyProcess door(options);
  line.CloseSlave();
  Drain localScreen(local.Master());
  std::string seen;
  auto step = [&](const std::string& keys, const std::string& text) {
    if (!keys.empty() && write(line.Master(), keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      Fail("write to the line");
    if (!WaitOnLine(line.Master(), seen, text, 30s)) Fail("the door never showed \"" + text + "\"");
  };
  step("", "\"2\" ANSI Monochrome");
  step("1", "Enter [L]");
  step("d", "ENTER FILE");
  step("plain.bin\r", "**Note [S]");
  step("D", "PROTOCOL CHOICE");
  door.Pump();
  TempDir inbox;
  const auto start = Clock::now();
  if (write(line.Master(), "1\r", 2) != 2) Fail("write to the line");
  // The caller starts the receiver at once; rz answers sz's greeting.
  LineReceiver rz({{"rz", "-b", "-y"}, line.Master(), false, inbox.path()});
  std::atomic<bool> finished{false};
  std::thread pump([&] {
    while (!finished) door.Pump(std::chrono::milliseconds(20));
  });
  const auto end = WhenComplete(inbox.path() / "PLAIN.BIN", size, 300s);
  finished = true;
  pump.join();
  if (!end) Fail("the door's transfer did not complete");
  return Seconds(*end - start);
}

// sz straight on the line (in raw mode), rz on the caller's side as above.
double DirectTransfer(const fs::path& file, std::uintmax_t size) {
  Pty line;
  Raw(line.Slave());
  TempDir inbox;
  const auto start = Clock::now();
  LineReceiver rz({{"rz", "-b", "-y"}, line.Master(), false, inbox.path()});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, line.Slave(), 0);
  posix_spawn_file_actions_adddup2(&actions, line.Slave(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"sz", "-b", file.string()};
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "sz", &actions, nullptr, argp.data(), environ) != 0) Fail("sz");
  posix_spawn_file_actions_destroy(&actions);
  const auto end = WhenComplete(inbox.path() / file.filename(), size, 300s);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  if (!end) Fail("sz -> rz did not complete");
  return Seconds(*end - start);
}

void TransferFigures(int runs) {
  TempDir board;
  CommonBoard(board);
  const std::string sent = RandomBytes(kTransferSize, 1);
  board.Write("work/PLAIN.BIN", sent);
  CatalogueOf(board, {{"PLAIN.BIN", "001"}}, 3);
  if (Run("cd " + (board.path() / "work").string() + " && tar -cf ../tapes/001.tar PLAIN.BIN") != 0)
    Fail("tar");
  std::vector<double> door, direct;
  for (int r = 0; r < runs; ++r) {
    direct.push_back(DirectTransfer(board.path() / "work" / "PLAIN.BIN", sent.size()));
    door.push_back(DoorTransfer(board, sent.size()));
  }
  const double mb = static_cast<double>(sent.size()) / (1 << 20);
  std::printf(
      "ZMODEM 10 MB over a pseudo-terminal: through the door %.2f s (%.1f MB/s), sz->rz %.2f s"
      " (%.1f MB/s): the door gets %.0f %% of the direct rate\n",
      Median(door), mb / Median(door), Median(direct), mb / Median(direct),
      100.0 * Median(direct) / Median(door));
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
  const std::string tape = "cd " + board.path().string() + " && env " + tapeEnv + " " + Bin("tape") +
                           " RESTORE +filenam+ +restorepath+ /O/P/V=001 > /dev/null";
  const std::string tar =
      "cd " + (board.path() / "plain").string() + " && tar -xf ../tapes/001.tar MEMBER.ZIP";
  std::vector<double> ours, plain;
  for (int r = 0; r < runs; ++r) {
    fs::remove(board.path() / "DL" / "MEMBER.ZIP");
    fs::remove(board.path() / "plain" / "MEMBER.ZIP");
    auto start = Clock::now();
    if (Run(tar) != 0) Fail("tar -xf");
    plain.push_back(Seconds(Clock::now() - start));
    start = Clock::now();
    if (Run(tape) != 0) Fail("tape restore");
    ours.push_back(Seconds(Clock::now() - start));
    if (fs::file_size(board.path() / "DL" / "MEMBER.ZIP") != kTransferSize)
      Fail("tape restored the wrong size");
  }
  std::printf("Restore of a 10 MB member, last in a 100 MB volume: tape %.3f s, tar -xf %.3f s: %.2fx\n",
              Median(ours), Median(plain), Median(ours) / Median(plain));
}

// The door's time from the Enter after the file name to "Filename found" on
// its screen.
double DoorSearch(const TempDir& board) {
  PtyOptions options;
  options.argv = {Bin("reelhous"), "/L"};
  options.env = DoorEnvironment(board);
  options.env.push_back("REELHOUSE_CONSOLE");
  options.cwd = board.path().string();
  PtyProcess door(options);
  if (!door.WaitForText("\"M\" Direct Video Monochrome", 30s)) Fail("no display menu");
  door.Write("c");
  if (!door.WaitForText("Enter [L]", 30s)) Fail("no main menu");
  door.Write("d");
  if (!door.WaitForText("ENTER FILE", 30s)) Fail("no file prompt");
  door.WaitForQuiet();
  door.Write("lastfile.zip");
  door.WaitForQuiet();
  // Timed from Enter to the found line on the door's output: the same door
  // with the record first gives what the screen and the found branch cost.
  const std::size_t from = door.Output().size();
  const Clock::time_point entered = Clock::now();
  door.Write("\r");
  std::optional<Clock::time_point> found;
  const auto deadline = Clock::now() + 60s;
  while (!found && Clock::now() < deadline) {
    door.Pump(std::chrono::milliseconds(1));
    if (std::string_view(door.Output()).substr(from).find("Filename found") != std::string_view::npos)
      found = Clock::now();
  }
  if (!found) Fail("the search did not finish");
  door.Signal(SIGKILL);
  (void)door.WaitExit(5s);
  return Seconds(*found - entered);
}

void SearchFigures(int runs) {
  TempDir board;
  CommonBoard(board);
  board.Write("work/LASTFILE.ZIP", std::string(1000, 'x'));
  if (Run("cd " + (board.path() / "work").string() + " && tar -cf ../tapes/001.tar LASTFILE.ZIP") != 0)
    Fail("tar");
  const fs::path catalogue = board.path() / "FILELIST.DAT";
  std::vector<double> last, first, plain;
  for (int r = 0; r < runs; ++r) {
    CatalogueOf(board, {{"LASTFILE.ZIP", "001"}}, kCatalogueRecords);
    const auto start = Clock::now();
    const int fd = open(catalogue.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 16);
    std::size_t total = 0;
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
    close(fd);
    plain.push_back(Seconds(Clock::now() - start));
    if (total != static_cast<std::size_t>(kCatalogueRecords) * reelhouse::kFileListRecordSize)
      Fail("short read");
    last.push_back(DoorSearch(board));
    // The same door with the record first: what the screen and the found
    // branch cost by themselves.
    CatalogueOf(board, {{"LASTFILE.ZIP", "001"}}, 2);
    first.push_back(DoorSearch(board));
  }
  std::printf(
      "Search for the last of %d catalogue records: the door %.2f ms (%.2f ms for the first record,"
      " so %.2f ms scanning), one sequential read %.2f ms: %.2fx (scan alone %.2fx)\n",
      kCatalogueRecords, 1000 * Median(last), 1000 * Median(first), 1000 * (Median(last) - Median(first)),
      1000 * Median(plain), Median(last) / Median(plain), (Median(last) - Median(first)) / Median(plain));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string only = argc > 2 ? argv[2] : "";
  std::signal(SIGPIPE, SIG_IGN);
  if (only.empty() || only == "search") SearchFigures(runs);
  if (only.empty() || only == "restore") RestoreFigures(runs);
  if (only.empty() || only == "zmodem") TransferFigures(runs);
  return 0;
}
