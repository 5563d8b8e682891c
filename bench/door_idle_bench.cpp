// The door waiting for a key: reelhous /L on a pseudo-terminal at the real
// tick rate, idle at its main menu for ten seconds (processor time and
// wake-ups of all its threads), then how soon a typed key brings its answer
// (the browse's next entry) back on the terminal.
//
//   door_idle_bench [seconds]
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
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

// Grows for the whole run and is not trimmed, so an offset taken from its size stays valid for
// later searches.
std::string output;

// Reads what the door wrote, waiting at most timeoutMs for the first byte.
bool Pump(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  // A pseudo-terminal master reports an error once the other side is gone, so false means either a
  // quiet line or an ended one.
  if (n <= 0) return false;
  output.append(buffer, static_cast<std::size_t>(n));
  return true;
}

// Searches all the output gathered since offset from, so a text split over two reads is still
// found, and one that has already arrived returns at once. The 50 ms waits bound how late the
// deadline is noticed.
bool WaitFor(int fd, const std::string& text, std::size_t from, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (output.find(text, from) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    Pump(fd, 50);
  }
  return true;
}

void MakeBoard(const fs::path& dir, int entries) {
  std::ofstream(dir / "reelhous.ctl", std::ios::binary)
      << "\r\nDOWNLOAD\\\r\n\r\n\r\n1\r\n\r\n\r\n\r\n\r\n\r\n";
  std::ofstream catalogue(dir / "FILELIST.DAT", std::ios::binary);
  // Record 0 keeps its default fields and entry i sits at record i, so 62 entries make 63 records.
  for (int i = 0; i <= entries; ++i) {
    reelhouse::FileListRecord record;
    if (i > 0) {
      record.FileName = "FILE" + std::to_string(i) + ".ZIP";
      record.Description1 = "Entry " + std::to_string(i);
    }
    reelhouse::FileListBytes bytes{};
    reelhouse::EncodeFileListRecord(record, bytes);
    catalogue.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  constexpr int kKeys = 60;
  const fs::path dir = fs::temp_directory_path() / ("door_idle_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  MakeBoard(dir, kKeys + 2);

  winsize size{25, 80, 0, 0};
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    // The child leaves with _exit, so it does not run the parent's exit handlers or flush its
    // copied stdio buffers.
    if (chdir(dir.c_str()) != 0) _exit(127);
    unsetenv("REELHOUSE_TICK_HZ");
    unsetenv("REELHOUSE_CONSOLE");
    setenv("TERM", "xterm", 1);
    const std::string door = std::string(REELHOUSE_BIN_DIR) + "/reelhous";
    execl(door.c_str(), "reelhous", "/L", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 1;
  // Keys are sent inside this chain's conditions: the 'c' goes out only after the display-mode
  // menu has shown. Status stays 1 unless the last branch runs to its end, and the clean-up below
  // runs in all cases.
  if (!WaitFor(master, "Monochrome", 0, 20)) {
    std::fprintf(stderr, "the door did not show its display-mode menu\n");
  } else if ((void)write(master, "c", 1), !WaitFor(master, "Download", 0, 20)) {
    std::fprintf(stderr, "the door did not show its main menu\n");
  } else {
    // Idle: nothing typed, the door waits in DoorReadKey.
    while (Pump(master, 300)) {
    }
    // The baselines are taken after 300 ms without output, so drawing the menu is not charged to
    // the idle time.
    const auto threadsBefore = PerThread(pid);
    const double cpuBefore = CpuSeconds(pid);
    const long wakeBefore = WakeUps(pid);
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(idleSeconds)) Pump(master, 200);
    // The last Pump can run up to 200 ms past the requested time, so rates are divided by the time
    // really spent. 2 ms of processor time in 10 s gives 0.020 %.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds(pid) - cpuBefore;
    const long wakes = WakeUps(pid) - wakeBefore;
    std::printf("idle %.1f s: %.3f%% of one core, %.1f wake-ups/s (all threads)\n", elapsed,
                100.0 * cpu / elapsed, static_cast<double>(wakes) / elapsed);
    std::printf("figure\tidle share of a core, local (/L)\t%.3f %%\t-\t-\t<= 0.020 %%\n",
                100.0 * cpu / elapsed);
    std::printf("figure\tidle wake-ups, local (/L)\t%.1f /s\t-\t-\t<= 2 /s\n",
                static_cast<double>(wakes) / elapsed);
    for (const auto& [tid, after] : PerThread(pid)) {
      // A thread that started after the baseline has no earlier entry and counts from zero.
      const auto before = threadsBefore.count(tid) ? threadsBefore.at(tid) : std::pair<double, long>{};
      std::printf("  thread %s%s: %.3f%%, %.1f wake-ups/s\n", tid.c_str(),
                  tid == std::to_string(pid) ? " (main)" : "", 100.0 * (after.first - before.first) / elapsed,
                  static_cast<double>(after.second - before.second) / elapsed);
    }

    // Key latency: each 'c' in the browse brings the next entry.
    (void)write(master, "l", 1);
    WaitFor(master, "[C]ontinue", 0, 20);
    std::vector<double> latencies;
    // The keys run from FILE2 to FILE61, 60 in all, and the board holds 62 entries, so the browse
    // does not run out.
    for (int i = 2; i <= kKeys + 1; ++i) {
      while (Pump(master, 20)) {
      }
      // Let the door settle into its wait, at a random point between ticks.
      usleep(static_cast<useconds_t>(30000 + (i * 7919) % 40000));
      // Taken before the key is sent, so an earlier showing of the name cannot satisfy the wait.
      const std::size_t from = output.size();
      const std::string next = "FILE" + std::to_string(i) + ".ZIP";
      const auto typed = Clock::now();
      (void)write(master, "c", 1);
      while (!Pump(master, 2000)) {
      }
      // The time stops at the first byte of the answer. The wait after it only makes sure the
      // whole name has come before the next key.
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - typed).count());
      WaitFor(master, next, from, 20);
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("key to first answer byte, %zu keys: median %.3f ms, 90th %.3f ms, max %.3f ms\n",
                latencies.size(), latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10],
                latencies.back());
    status = 0;
  }
  kill(pid, SIGTERM);
  int wstatus = 0;
  // Waiting for the door to end comes before its working folder is removed.
  waitpid(pid, &wstatus, 0);
  close(master);
  fs::remove_all(dir);
  return status;
}
