/*
 * Runs a command tail through an interpreter program and reports how it ended. RunComspec builds
 * the argument and environment lists, spawns the program with reset signals and waits for it.
 * CurrentInterpreter gives out either the built-in object that forwards to RunComspec or the one
 * set by SetInterpreter, which is kept as a bare pointer and so must outlive its use.
 */
#include "platform/child_process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

extern char** environ;

namespace reelhouse::platform {

namespace {

std::string NameOf(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

// Parent entries whose name also occurs in extra are left out first, so an old value cannot shadow
// the new one: with TERM=ansi in extra, the parent's TERM=xterm is dropped. Names are compared
// with case.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || NameOf(x) == NameOf(entry);
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The result points into the strings themselves, so the vector must stay alive and unchanged until
// the spawn is done. The closing null ends the list, as posix_spawn expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string CommandTailOf(std::string_view tail) {
  tail = tail.substr(0, kCommandTailLength);
  return std::string(tail.substr(0, tail.find('\r')));
}

std::string ComspecPath() {
  const char* value = std::getenv("COMSPEC");
  if (value == nullptr) return {};
  return std::string(std::string_view(value).substr(0, kComspecLength));
}

ChildResult RunComspec(std::string_view tail, const std::vector<std::string>& extraEnvironment) {
  ChildResult result;
  std::string program = ComspecPath();
  if (program.empty()) return result;
  std::vector<std::string> args{program, CommandTailOf(tail)};
  std::vector<std::string> env = EnvironmentWith(extraEnvironment);
  auto argp = Pointers(args);
  auto envp = Pointers(env);

  // The door's own handlers and blocked signals are not the child's business.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without these flags posix_spawn ignores the two signal sets stored above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argp.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return result;
  result.started = true;
  int status = 0;
  // A signal to the door (the caller hanging up) must not cut the wait short:
  // the child is still on the line.
  while (waitpid(pid, &status, 0) < 0) {
    // Any other failure returns with started true and exitCode still -1, as the child's end is not
    // known.
    if (errno != EINTR) return result;
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  return result;
}

namespace {

class ComspecInterpreter final : public CommandInterpreter {
 public:
  ChildResult Run(std::string_view tail, const std::vector<std::string>& extraEnvironment) override {
    return RunComspec(tail, extraEnvironment);
  }
};

CommandInterpreter* installedInterpreter = nullptr;

}  // namespace

CommandInterpreter& CurrentInterpreter() {
  static ComspecInterpreter comspec;
  return installedInterpreter != nullptr ? *installedInterpreter : comspec;
}

void SetInterpreter(CommandInterpreter* interpreter) { installedInterpreter = interpreter; }

}  // namespace reelhouse::platform
