#pragma once
// The processes a program has started, read from /proc, for tests that see
// whether they end with it.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace reelhouse::testing_support {

struct ProcessEntry {
  pid_t pid = 0;
  std::string name;  // the kernel's short name (comm)
};

// Every live process below root, children before theirs.
[[nodiscard]] std::vector<ProcessEntry> Descendants(pid_t root);

// True once the process has ended (gone, or a zombie nobody reaped yet).
[[nodiscard]] bool ProcessEnded(pid_t pid);

// Waits until every one has ended; those still running when the time is up.
[[nodiscard]] std::vector<ProcessEntry> StillRunningAfter(const std::vector<ProcessEntry>& processes,
                                                          std::chrono::milliseconds wait);

}  // namespace reelhouse::testing_support
