// Callers typing as fast as the door answers: N doors at once (12 unless
// told), each a remote session on a line of its own, at the download prompt
// (a line read that echoes every key), each typed at by a thread of its own
// key by key, "a" then Backspace, each key sent once the answer to the last
// has come back whole. On stdio (a pseudo-terminal), a telnet socket and the
// UART model over a pseudo-terminal, with no sysop terminal and with one.
//
// Beside each, N plain echo loops on the same kind of line, typed at the
// same way and answering each key with the door's own answer to it; with a
// sysop terminal, each loop also draws the door's own sysop-terminal bytes
// for each key on a drained pseudo-terminal of its own, as the door does.
// The doors and the loops take turns, the doors first in half the rounds.
// Figures: keys per second over all N (each caller's keys over its own
// time, summed over the callers), the median, 99th percentile and worst time from a key to its
// whole answer, and how many keys waited over 10 and over 50 ms; beside them
// the processor time and wake-ups a key cost the doors (all their threads)
// and the loops.
//
//   typing_bench [doors [keys a door [rounds]]]     (default 12, 12000, 2)
//   typing_bench --echo-loop FD ANSWER-a ANSWER-BS [SYSOP-FD DRAWN-a DRAWN-BS]
//                                                   (the plain loop itself)
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_board.h"
#include "bench/door_session.h"
#include "bench/process_stats.h"

namespace {

using namespace reelhouse::bench;
namespace fs = std::filesystem;

constexpr char kKeys[2] = {'a', '\b'};

// The plain loop: every key read is answered with what the door answers it
// with, all that one read brought in one write. With a sysop terminal
// (sysopFd) it also does the door's work for the sysop: once no more keys
// are waiting, it draws what they changed there -- the field with its "a" or
// without -- with the door's own bytes for that change, in one write, as the
// door draws its screen before it waits for the next key.
int EchoLoop(int fd, const std::string& answerA, const std::string& answerBackspace, int sysopFd = -1,
             const std::string& drawnA = {}, const std::string& drawnBackspace = {}) {
  if (sysopFd >= 0) (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  bool typed = false, shown = false;  // the "a" in the field, and on the sysop's terminal
  char buffer[256];
  std::string out;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EAGAIN) {
      const std::string& drawn = typed ? drawnA : drawnBackspace;
      if (typed != shown && write(sysopFd, drawn.data(), drawn.size()) != static_cast<ssize_t>(drawn.size()))
        return 0;
      shown = typed;
      pollfd p{fd, POLLIN, 0};
      (void)poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return 0;
    out.clear();
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == 'a') {
        out += answerA;
        typed = true;
      } else if (buffer[i] == '\b') {
        out += answerBackspace;
        typed = false;
      } else {
        out.push_back(buffer[i]);
      }
    }
    if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return 0;
  }
}

// One caller's end: a line and what each of the two keys brings back; and
// what the door draws for each on the sysop's terminal, when there is one.
struct Caller {
  int fd = -1;
  std::string answers[2];
  std::string drawn[2];
};

// Types keys at one caller's end, each once the last one's answer is in; the
// time of each, in milliseconds. False when an answer did not come or was
// not the expected one.
bool Type(const Caller& caller, int keys, std::vector<double>& times) {
  char buffer[256];
  for (int i = 0; i < keys; ++i) {
    const std::string& answer = caller.answers[i % 2];
    const auto typed = Clock::now();
    if (write(caller.fd, &kKeys[i % 2], 1) != 1) return false;
    std::size_t got = 0;
    while (got < answer.size()) {
      pollfd p{caller.fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return false;
      const ssize_t n = read(caller.fd, buffer, std::min(sizeof buffer, answer.size() - got));
      if (n <= 0 ||
          answer.compare(got, static_cast<std::size_t>(n), buffer, static_cast<std::size_t>(n)) != 0)
        return false;
      got += static_cast<std::size_t>(n);
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - typed).count());
  }
  return true;
}

struct Side {
  std::vector<double> times;  // every key of every caller and round
  std::vector<double> rates;  // each caller's keys a second, each round
  std::vector<pid_t> pids;    // the processes that answer
  double cpuSeconds = 0;      // theirs, while typed at
  long wakeUps = 0;
  bool failed = false;
  [[nodiscard]] double KeysPerSecond() const {
    // The callers type at once: their rates add up, a round's worth each.
    double sum = 0;
    for (const double r : rates) sum += r;
    return rates.empty() ? 0 : sum / static_cast<double>(rates.size()) * callers;
  }
  double callers = 0;
};

double CpuOf(const std::vector<pid_t>& pids) {
  double total = 0;
  for (const pid_t pid : pids) total += CpuSeconds(pid);
  return total;
}

long WakeUpsOf(const std::vector<pid_t>& pids) {
  long total = 0;
  for (const pid_t pid : pids) total += WakeUps(pid);
  return total;
}

// Every caller typing at once, each timed over its own keys.
void TypeAll(const std::vector<Caller>& callers, int keys, Side& side) {
  std::vector<std::vector<double>> times(callers.size());
  std::vector<double> seconds(callers.size(), 0);
  std::vector<char> ok(callers.size(), 0);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (std::size_t c = 0; c < callers.size(); ++c) {
    times[c].reserve(static_cast<std::size_t>(keys));
    threads.emplace_back([&, c] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      const auto start = Clock::now();
      ok[c] = Type(callers[c], keys, times[c]) ? 1 : 0;
      seconds[c] = std::chrono::duration<double>(Clock::now() - start).count();
    });
  }
  while (ready.load() < static_cast<int>(callers.size())) std::this_thread::yield();
  const double cpuBefore = CpuOf(side.pids);
  const long wakeUpsBefore = WakeUpsOf(side.pids);
  go = true;
  for (std::thread& t : threads) t.join();
  side.cpuSeconds += CpuOf(side.pids) - cpuBefore;
  side.wakeUps += WakeUpsOf(side.pids) - wakeUpsBefore;
  side.callers = static_cast<double>(callers.size());
  for (std::size_t c = 0; c < callers.size(); ++c) {
    if (!ok[c]) side.failed = true;
    side.rates.push_back(static_cast<double>(times[c].size()) / seconds[c]);
    side.times.insert(side.times.end(), times[c].begin(), times[c].end());
  }
}

// A door at its download prompt, and what it answers "a" and Backspace
// with; with a sysop terminal (started kept, see KeepConsole), what it draws
// there for each, which it draws in one write (one frame of what changed).
bool ToPrompt(DoorSession& door, Caller& caller) {
  if (!door.ToMainMenu()) return false;
  door.Settle(100);
  std::size_t from = door.Seen().size();
  if (!door.Send("d") || !door.WaitFor("ENTER FILE", from, 20)) return false;
  door.Settle(100);
  (void)door.ReadConsole(100);
  caller.fd = door.CallerFd();
  for (int k = 0; k < 2; ++k) {
    from = door.Seen().size();
    if (!door.Send(std::string_view(&kKeys[k], 1))) return false;
    door.Settle(100);
    caller.answers[k] = door.Seen().substr(from);
    caller.drawn[k] = door.ReadConsole(100);
    if (caller.answers[k].empty()) return false;
  }
  door.DrainConsole();
  return true;
}

// The loop on line; with sysop >= 0, drawing on that descriptor too.
pid_t StartLoop(PlainLine& line, const Caller& door, int sysop) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (int other = 3; other < 1024; ++other)
      if (other != line.theirs && other != sysop) close(other);
    fcntl(line.theirs, F_SETFD, 0);
    setsid();
    const std::string fd = std::to_string(line.theirs);
    if (sysop < 0) {
      execl("/proc/self/exe", "typing_bench", "--echo-loop", fd.c_str(), door.answers[0].c_str(),
            door.answers[1].c_str(), static_cast<char*>(nullptr));
    } else {
      fcntl(sysop, F_SETFD, 0);
      const std::string sysopFd = std::to_string(sysop);
      execl("/proc/self/exe", "typing_bench", "--echo-loop", fd.c_str(), door.answers[0].c_str(),
            door.answers[1].c_str(), sysopFd.c_str(), door.drawn[0].c_str(), door.drawn[1].c_str(),
            static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  return pid;
}

std::string Percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return "-";
  const std::size_t at =
      std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())));
  return Format("%.3f", sorted[at]);
}

long Over(const std::vector<double>& times, double ms) {
  return std::count_if(times.begin(), times.end(), [ms](double t) { return t > ms; });
}

void Report(const char* who, Side& side) {
  std::sort(side.times.begin(), side.times.end());
  const double keys = std::max<double>(1, static_cast<double>(side.times.size()));
  std::printf(
      "  %-6s %8.0f keys/s, p50 %s ms, p99 %s ms, p99.9 %s ms, worst %s ms; %ld keys > 10 ms, %ld > 50 ms "
      "(%zu keys); %.1f us of processor and %.2f wake-ups a key\n",
      who, side.KeysPerSecond(), Percentile(side.times, 0.5).c_str(), Percentile(side.times, 0.99).c_str(),
      Percentile(side.times, 0.999).c_str(),
      side.times.empty() ? "-" : Format("%.3f", side.times.back()).c_str(), Over(side.times, 10),
      Over(side.times, 50), side.times.size(), 1e6 * side.cpuSeconds / keys,
      static_cast<double>(side.wakeUps) / keys);
}

int RunLine(Line line, Sysop sysop, const fs::path& dir, int doors, int keys, int rounds) {
  const std::string what =
      std::string(LineName(line)) + ", " + SysopName(sysop) + ", " + std::to_string(doors) + " doors";
  std::vector<std::unique_ptr<DoorSession>> sessions;
  std::vector<Caller> doorCallers(static_cast<std::size_t>(doors));
  for (int d = 0; d < doors; ++d) {
    // A node's folder each: a door holds its node's folder while it runs.
    const fs::path node = dir / ("node" + std::to_string(d + 1));
    fs::create_directories(node);
    MakeOneEntryBoard(node);
    sessions.push_back(std::make_unique<DoorSession>());
    sessions.back()->KeepConsole();
    if (!sessions.back()->Start(line, sysop, node) || !ToPrompt(*sessions.back(), doorCallers[d])) {
      std::fprintf(stderr, "%s: door %d did not reach its download prompt\n", what.c_str(), d + 1);
      return 1;
    }
  }
  std::vector<PlainLine> lines(static_cast<std::size_t>(doors));
  std::vector<Caller> loopCallers(static_cast<std::size_t>(doors));
  std::vector<pid_t> loops, drains;
  for (int d = 0; d < doors; ++d) {
    if (!lines[d].Open(line)) return 1;
    // The loop's own sysop terminal, drained as the door's is.
    int sysopFd = -1;
    if (sysop == Sysop::Terminal) {
      int master = -1;
      if (!RawPty(master, sysopFd, nullptr)) return 1;
      drains.push_back(DrainProcess(master));
      close(master);
    }
    loops.push_back(StartLoop(lines[d], doorCallers[d], sysopFd));
    if (sysopFd >= 0) close(sysopFd);
    loopCallers[d] = {lines[d].ours, {doorCallers[d].answers[0], doorCallers[d].answers[1]}, {}};
  }
  Side door, loop;
  for (const auto& session : sessions) door.pids.push_back(session->Pid());
  loop.pids = loops;
  const int perRound = std::max(2, keys / rounds) & ~1;  // whole pairs, the field left empty
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) TypeAll(doorCallers, perRound, door);
    TypeAll(loopCallers, perRound, loop);
    if (r % 2 == 1) TypeAll(doorCallers, perRound, door);
  }
  for (std::size_t d = 0; d < loops.size(); ++d) {
    kill(loops[d], SIGTERM);
    waitpid(loops[d], nullptr, 0);
    lines[d].Close();
  }
  for (const pid_t drain : drains) {
    kill(drain, SIGKILL);
    waitpid(drain, nullptr, 0);
  }
  sessions.clear();
  std::printf(
      "%s, %d keys a caller in %d rounds (answers %zu and %zu bytes, drawn for the sysop %zu and %zu):\n",
      what.c_str(), perRound * rounds, rounds, doorCallers[0].answers[0].size(),
      doorCallers[0].answers[1].size(), doorCallers[0].drawn[0].size(), doorCallers[0].drawn[1].size());
  Report("door", door);
  Report("loop", loop);
  if (door.failed || loop.failed || door.times.empty() || loop.times.empty()) {
    std::fprintf(stderr, "%s: a key went unanswered (or answered wrongly) for 5 s\n", what.c_str());
    return 1;
  }
  const double doorRate = door.KeysPerSecond(), loopRate = loop.KeysPerSecond();
  Figure("typing keys/s, " + what, Format("%.0f /s", doorRate), Format("%.0f /s", loopRate),
         Format("%.2fx", doorRate / loopRate), ">= 0.80x");
  Figure("typing p50 / p99, " + what,
         Percentile(door.times, 0.5) + " / " + Percentile(door.times, 0.99) + " ms",
         Percentile(loop.times, 0.5) + " / " + Percentile(loop.times, 0.99) + " ms", "-", "p99 <= 0.500 ms");
  Figure("typing worst key, " + what,
         Format("%.1f ms", door.times.back()) + " (" + std::to_string(Over(door.times, 50)) + " > 50)",
         Format("%.1f ms", loop.times.back()), std::to_string(Over(door.times, 10)) + " > 10 ms", "<= 10 ms");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--echo-loop")
    return EchoLoop(std::atoi(argv[2]), argv[3], argv[4]);
  if (argc == 8 && std::string(argv[1]) == "--echo-loop")
    return EchoLoop(std::atoi(argv[2]), argv[3], argv[4], std::atoi(argv[5]), argv[6], argv[7]);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const int doors = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
  const int keys = argc > 2 ? std::max(2, std::atoi(argv[2])) : 12000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  signal(SIGPIPE, SIG_IGN);
  const fs::path dir = fs::temp_directory_path() / ("typing_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  int status = 0;
  for (const Line line : {Line::Stdio, Line::Telnet, Line::Uart})
    for (const Sysop sysop : {Sysop::None, Sysop::Terminal})
      status |= RunLine(line, sysop, dir, doors, keys, rounds);
  fs::remove_all(dir);
  return status;
}
