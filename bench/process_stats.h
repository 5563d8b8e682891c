#pragma once
// What a running process costs, read from /proc: processor time and
// voluntary context switches (wake-ups), for the whole process and per thread.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

namespace reelhouse::bench {

// Processor time of one thread, in seconds, from the scheduler's nanosecond count.
inline double ThreadCpuSeconds(const std::filesystem::path& task) {
  std::ifstream schedstat(task / "schedstat");
  double ns = 0;
  schedstat >> ns;
  return ns / 1e9;
}

// Voluntary context switches of one thread.
inline long ThreadWakeUps(const std::filesystem::path& task) {
  std::ifstream status(task / "status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return 0;
}

inline std::filesystem::directory_iterator Tasks(pid_t pid) {
  return std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task");
}

// Processor time of the whole process (all threads), in seconds.
inline double CpuSeconds(pid_t pid) {
  double total = 0;
  for (const auto& task : Tasks(pid)) total += ThreadCpuSeconds(task.path());
  return total;
}

// Voluntary context switches summed over every thread.
inline long WakeUps(pid_t pid) {
  long total = 0;
  for (const auto& task : Tasks(pid)) total += ThreadWakeUps(task.path());
  return total;
}

// Per thread: id -> (processor seconds, wake-ups), to show which thread pays.
inline std::map<std::string, std::pair<double, long>> PerThread(pid_t pid) {
  std::map<std::string, std::pair<double, long>> threads;
  for (const auto& task : Tasks(pid))
    threads[task.path().filename().string()] = {ThreadCpuSeconds(task.path()), ThreadWakeUps(task.path())};
  return threads;
}

}  // namespace reelhouse::bench
