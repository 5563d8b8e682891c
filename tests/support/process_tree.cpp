/*
 * Finds the processes below a given one and tells which of them outlive a time limit, all from
 * /proc and process descriptors. Descendants takes the list, which StillRunningAfter can later
 * wait on. The list has to be taken while the root still runs, since children of an ended process
 * get another parent.
 */
#include "support/process_tree.h"

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace reelhouse::testing_support {

namespace {

// Fields of /proc/PID/stat after the name, which may itself hold blanks.
bool ReadStat(pid_t pid, std::string* name, char* state, pid_t* parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The name runs from the first opening to the last closing parenthesis, as it may hold some
  // itself: 12 (a) b) S 1 gives the name a) b, state S and parent 1.
  const std::size_t open = line.find('(');
  const std::size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  if (name != nullptr) *name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  long ppid = 0;
  rest >> *state >> ppid;
  *parent = static_cast<pid_t>(ppid);
  return static_cast<bool>(rest);
}

}  // namespace

std::vector<ProcessEntry> Descendants(pid_t root) {
  std::multimap<pid_t, ProcessEntry> byParent;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      // Only entries that are numbers throughout are processes.
      if (end == entry->d_name || *end != '\0') continue;
      ProcessEntry process{static_cast<pid_t>(pid), {}};
      char state = 0;
      pid_t parent = 0;
      if (ReadStat(process.pid, &process.name, &state, &parent) && state != 'Z') {
        byParent.emplace(parent, process);
      }
    }
    closedir(proc);
  }
  // Walks down from root with a stack; root itself is not in the result, and a parent comes before
  // its own children.
  std::vector<ProcessEntry> found;
  std::vector<pid_t> next{root};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    const auto [first, last] = byParent.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      next.push_back(it->second.pid);
    }
  }
  return found;
}

bool ProcessEnded(pid_t pid) {
  char state = 0;
  pid_t parent = 0;
  // A zombie keeps its /proc entry until its parent reaps it, so it must be counted as ended by
  // its state.
  return !ReadStat(pid, nullptr, &state, &parent) || state == 'Z' || state == 'X';
}

std::vector<ProcessEntry> StillRunningAfter(const std::vector<ProcessEntry>& processes,
                                            std::chrono::milliseconds wait) {
  // One deadline for the whole list, so the wait does not grow with the number of processes.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::vector<ProcessEntry> running;
  for (const ProcessEntry& process : processes) {
    // A process descriptor is readable once the process has ended.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, process.pid, 0));
    if (fd < 0) continue;  // gone already
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (ProcessEnded(process.pid) ||
          poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) > 0)
        break;
      if (left.count() <= 0) {
        running.push_back(process);
        break;
      }
    }
    close(fd);
  }
  return running;
}

}  // namespace reelhouse::testing_support
