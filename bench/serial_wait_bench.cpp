// The door waiting for a caller, at the real tick rate: reelhous as a
// remote door on stdio (a pseudo-terminal), a telnet socket and the UART
// model over a pseudo-terminal, each with no sysop terminal and with one (a
// second pseudo-terminal drained by another process).
//   - idle: processor share and voluntary context switches of all the
//     door's threads while it waits in DoorReadKey at its main menu;
//   - echo: from a key the caller types to its echo coming back while the
//     door reads a line (the download prompt), beside a trivial echo loop
//     (read, write back) on the same kind of line, key by key in turn.
//
//   serial_wait_bench [idle seconds] [keys [sessions]]
//   serial_wait_bench --echo-loop FD     (the trivial loop itself)
//
// The keys of each line are spread over several door sessions (4 unless
// told), each beside a fresh loop, and pooled. The typing side runs on a CPU
// of its own, which the door and the loop stay off; the door's own thread and
// the loop answer on two CPUs of the rest, changing places every few keys.
#include <fcntl.h>
#include <sched.h>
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

using namespace reelhouse::bench;
namespace fs = std::filesystem;

// Drains what is still coming on fd (a few milliseconds of quiet).
bool Drain(int fd) {
  char buffer[4096];
  for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 5) > 0;)
    if (read(fd, buffer, sizeof buffer) <= 0) return false;
  return true;
}

// Key to the first byte of its echo on fd, in milliseconds; -1 when none came.
double EchoTime(int fd, int i) {
  char buffer[4096];
  const char key = (i / 2) % 2 == 0 ? 'a' : '\b';  // the field never fills
  const auto typed = Clock::now();
  if (write(fd, &key, 1) != 1) return -1;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 2000) <= 0 || read(fd, buffer, sizeof buffer) <= 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - typed).count();
}

// The door's echo and the trivial loop's, key by key in turn (which goes
// first alternates), so both see the same load on a shared machine: the
// caller waits between keys (a random point between ticks) so every key
// finds the other side asleep in its wait.
// The caller's CPU: one of its own, which neither the door nor the loop is
// let onto (see PlaceCaller); -1 on a machine of one CPU.
int callerCpu = -1;
cpu_set_t othersMask;
// The two CPUs the door's thread and the loop answer on (-1: wherever the
// scheduler puts them). Left to it, the two were placed afresh each session,
// and the kernel hands a pseudo-terminal's bytes on through a worker of the
// writer's group of CPUs: a side that landed in the caller's group found
// that worker awake from the key, one in another group woke one from idle.
// Traced, that alone moved a session's echo by 0.08 ms, for the door or the
// loop alike, and with four sessions a line the figure moved by +-0.05 ms
// from one run to the next.
int answerCpus[2] = {-1, -1};

// The caller stands for a program on another machine: a side that runs on
// the caller's own CPU would be woken there, already awake, and its answer
// read there, as no door's caller is. So the caller gets one CPU, and every
// process and thread started from here on (door, loop, drains) the rest.
void PlaceCaller() {
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) != 0 || CPU_COUNT(&mask) < 2) return;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (!CPU_ISSET(cpu, &mask)) continue;
    callerCpu = cpu;
    break;
  }
  othersMask = mask;
  CPU_CLR(callerCpu, &othersMask);
  sched_setaffinity(0, sizeof othersMask, &othersMask);
  if (CPU_COUNT(&othersMask) < 2) return;
  for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
    if (CPU_ISSET(cpu, &othersMask)) answerCpus[found++] = cpu;
}

// One thread (a process's main thread: its pid) on answering CPU 0 or 1.
void ToAnswerCpu(pid_t tid, int which) {
  if (answerCpus[which] < 0) return;
  cpu_set_t mine;
  CPU_ZERO(&mine);
  CPU_SET(answerCpus[which], &mine);
  sched_setaffinity(tid, sizeof mine, &mine);
}

// The timing thread on the caller's CPU while it types, back with the rest after.
struct OnCallerCpu {
  OnCallerCpu() {
    if (callerCpu < 0) return;
    cpu_set_t mine;
    CPU_ZERO(&mine);
    CPU_SET(callerCpu, &mine);
    sched_setaffinity(0, sizeof mine, &mine);
  }
  ~OnCallerCpu() {
    if (callerCpu >= 0) sched_setaffinity(0, sizeof othersMask, &othersMask);
  }
};

// The door's thread and the loop change CPUs every kKeysPerPlace keys (half
// the door's, half the loop's): two CPUs of one machine answer a wake-up
// differently from one second to the next (the host's own load on each), and
// a session that left each side on one CPU throughout moved the figure by
// up to 0.2 ms either way, for the door or the loop alike.
constexpr int kKeysPerPlace = 8;

void EchoTimes(int doorFd, int loopFd, pid_t doorPid, pid_t loopPid, int firstPlace, int keys,
               std::vector<double>& door, std::vector<double>& loop) {
  const OnCallerCpu placed;
  for (int i = 0; i < 2 * keys; ++i) {
    const bool doorTurn = (i % 2 == 0) == ((i / 2) % 2 == 0);
    const int fd = doorTurn ? doorFd : loopFd;
    if (!Drain(doorFd) || !Drain(loopFd)) return;
    if (i % kKeysPerPlace == 0) {
      const int which = (i / kKeysPerPlace + firstPlace) % 2;
      ToAnswerCpu(doorPid, which);  // its other threads stay where they are
      ToAnswerCpu(loopPid, 1 - which);
    }
    usleep(static_cast<useconds_t>(20000 + (i * 7919) % 40000));
    const double t = EchoTime(fd, i);
    if (t < 0) return;
    (doorTurn ? door : loop).push_back(t);
  }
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

// The trivial echo loop: read, write back, on fd until the other side goes.
int EchoLoop(int fd) {
  char buffer[256];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return 0;
    if (write(fd, buffer, static_cast<std::size_t>(n)) != n) return 0;
  }
}

// The trivial echo loop on the same kind of line, started as the door is (a
// program of its own, exec'd in a session of its own) on the given answering
// CPU: its pid; caller.ours is the caller's end.
pid_t TrivialEcho(PlainLine& caller, int cpu) {
  const pid_t pid = fork();
  if (pid == 0) {
    ToAnswerCpu(0, cpu);
    for (int other = 3; other < 1024; ++other)
      if (other != caller.theirs) close(other);
    fcntl(caller.theirs, F_SETFD, 0);
    setsid();
    const std::string fd = std::to_string(caller.theirs);
    execl("/proc/self/exe", "serial_wait_bench", "--echo-loop", fd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// One line with or without a sysop terminal: its echo times, pooled over
// every session of it.
struct EchoFigures {
  Line line;
  Sysop sysop;
  std::vector<double> door, loop;
  [[nodiscard]] std::string Name() const { return std::string(LineName(line)) + ", " + SysopName(sysop); }
};

// The idle figures of a door waiting at its main menu.
void MeasureIdle(DoorSession& door, const std::string& what, int idleSeconds) {
  const pid_t pid = door.Pid();
  const auto threadsBefore = PerThread(pid);
  const double cpuBefore = CpuSeconds(pid);
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(idleSeconds)) door.Pump(200);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds(pid) - cpuBefore;
  long wakes = 0;
  const auto threadsAfter = PerThread(pid);
  for (const auto& [tid, after] : threadsAfter) {
    const auto it = threadsBefore.find(tid);
    wakes += after.second - (it != threadsBefore.end() ? it->second.second : 0);
  }
  const double share = 100.0 * cpu / elapsed, rate = static_cast<double>(wakes) / elapsed;
  std::printf("  idle %.1f s at the menu: %.3f%% of one core, %.1f wake-ups/s (all %zu threads)\n", elapsed,
              share, rate, threadsAfter.size());
  for (const auto& [tid, after] : threadsAfter) {
    const auto it = threadsBefore.find(tid);
    const auto before = it != threadsBefore.end() ? it->second : std::pair<double, long>{};
    std::printf("    thread %s%s: %.3f%%, %.1f wake-ups/s\n", tid.c_str(),
                tid == std::to_string(pid) ? " (main)" : "", 100.0 * (after.first - before.first) / elapsed,
                static_cast<double>(after.second - before.second) / elapsed);
  }
  Figure("idle share of a core, " + what, Format("%.3f %%", share), "-", "-", "<= 0.020 %");
  Figure("idle wake-ups, " + what, Format("%.1f /s", rate), "-", "-", "<= 2 /s");
}

// One session of a door: the idle figures first when asked for, then keys
// echoed beside a fresh trivial loop.
int RunSession(EchoFigures& figures, const fs::path& dir, int session, int idleSeconds, int keys) {
  const std::string what = figures.Name();
  DoorSession door;
  if (!door.Start(figures.line, figures.sysop, dir) || !door.ToMainMenu()) {
    std::fprintf(stderr, "%s: the door did not reach its main menu\n", what.c_str());
    return 1;
  }
  std::printf("%s\n", what.c_str());
  door.Settle(300);
  if (idleSeconds > 0) MeasureIdle(door, what, idleSeconds);
  // The download prompt reads a line, echoing each key.
  const std::size_t from = door.Seen().size();
  if (!door.Send("d") || !door.WaitFor("ENTER FILE", from, 20)) {
    std::fprintf(stderr, "%s: the door did not ask for a file name\n", what.c_str());
    return 1;
  }
  PlainLine caller;
  if (!caller.Open(figures.line)) return 1;
  const pid_t loopPid = TrivialEcho(caller, 1 - session % 2);
  std::vector<double> doorTimes, loopTimes;
  EchoTimes(door.CallerFd(), caller.ours, door.Pid(), loopPid, session % 2, keys, doorTimes, loopTimes);
  kill(loopPid, SIGTERM);
  waitpid(loopPid, nullptr, 0);
  caller.Close();
  ReportEcho("door, DoorReadLine", doorTimes);
  ReportEcho("trivial echo loop", loopTimes);
  if (doorTimes.empty() || loopTimes.empty()) return 1;
  figures.door.insert(figures.door.end(), doorTimes.begin(), doorTimes.end());
  figures.loop.insert(figures.loop.end(), loopTimes.begin(), loopTimes.end());
  return 0;
}

void ReportEchoFigure(const EchoFigures& figures) {
  const std::string what = figures.Name();
  std::printf("%s, every session:\n", what.c_str());
  ReportEcho("door, DoorReadLine", figures.door);
  ReportEcho("trivial echo loop", figures.loop);
  const double d = Median(figures.door), t = Median(figures.loop);
  Figure("echo, " + what, Format("%.3f ms", d), Format("%.3f ms", t), Format("%+.3f ms", d - t),
         "<= +0.050 ms");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--echo-loop") return EchoLoop(std::atoi(argv[2]));
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int keys = argc > 2 ? std::max(2, std::atoi(argv[2])) : 60;
  const int sessions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
  signal(SIGPIPE, SIG_IGN);
  PlaceCaller();
  const fs::path dir = fs::temp_directory_path() / ("serial_wait_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  MakeOneEntryBoard(dir);
  std::vector<EchoFigures> all;
  for (const Line line : {Line::Stdio, Line::Telnet, Line::Uart})
    for (const Sysop sysop : {Sysop::None, Sysop::Terminal}) all.push_back({line, sysop, {}, {}});
  // Each line's keys are spread over several sessions, taken in turn with
  // the other lines': where the door and the loop happen to run differs
  // from one process to the next, and one session alone gave figures 0.1 ms
  // apart from one run to the next.
  int status = 0;
  const int perSession = std::max(2, (keys + sessions - 1) / sessions);
  for (int session = 0; session < sessions; ++session)
    for (EchoFigures& figures : all)
      status |= RunSession(figures, dir, session, session == 0 ? idleSeconds : 0, perSession);
  for (const EchoFigures& figures : all)
    if (!figures.door.empty() && !figures.loop.empty()) ReportEchoFigure(figures);
  fs::remove_all(dir);
  return status;
}
