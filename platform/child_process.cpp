/*
 * Starts child programs with posix_spawn and turns the way they end into one exit code. StartChild
 * does every launch; the other run functions fill in a ChildSpec, call it and then wait for the
 * process id it gave. RunAndCapture puts a pipe between the two steps, and RunComspec builds its
 * launch from COMSPEC. The interpreter in force is a shared pointer that falls back to COMSPEC's.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace reelhouse::platform {

namespace {

std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Inherited entries are left out when their name is in either list, and the setEnv entries follow
// at the end. A name in both unsetEnv and setEnv therefore reaches the child with its new value,
// and a replaced variable does not appear twice.
std::vector<std::string> ChildEnvironmentOf(const ChildSpec& launch) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = NameOf(entry);
    bool drop = false;
    for (const std::string& n : launch.unsetEnv) drop = drop || n == name;
    for (const std::string& s : launch.setEnv) drop = drop || NameOf(s) == name;
    if (!drop) env.emplace_back(entry);
  }
  env.insert(env.end(), launch.setEnv.begin(), launch.setEnv.end());
  return env;
}

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn
// has returned. The closing null ends the list, as the spawn call requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Also for a descriptor already in its place: there the spawn clears its
// close-on-exec flag, so a pipe that came out as descriptor 0 still reaches
// the child.
void Place(posix_spawn_file_actions_t& actions, int fd, int target) {
  if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, target);
}

}  // namespace

pid_t StartChild(const ChildSpec& launch, std::string* error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Place(actions, launch.inFd, 0);
  Place(actions, launch.outFd, 1);
  Place(actions, launch.errFd, 2);
  // File actions run in the order they were added, so the descriptors are already copied to 0, 1
  // and 2 when the rest are closed.
  if (launch.onlyStandardFds) posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The parent's handlers and blocked signals are not the child's business.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without these flags the spawn ignores the signal sets stored above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = launch.argv;
  if (args.empty()) args.push_back(launch.program);
  std::vector<std::string> env = ChildEnvironmentOf(launch);
  auto argp = Pointers(args);
  auto envp = Pointers(env);
  pid_t pid = -1;
  const int rc = launch.searchPath
                     ? posix_spawnp(&pid, launch.program.c_str(), &actions, &attr, argp.data(), envp.data())
                     : posix_spawn(&pid, launch.program.c_str(), &actions, &attr, argp.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn calls return the error number itself, so the reason comes from rc and not from
  // errno.
  if (rc != 0) {
    if (error != nullptr) *error = std::strerror(rc);
    return -1;
  }
  return pid;
}

int WaitForChild(pid_t pid) {
  int status = 0;
  // A signal to the parent (the caller hanging up) must not cut the wait
  // short: the child is still on the line.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by signal 9 gives 137, the convention shells use.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int RunChild(const ChildSpec& launch, std::string* error) {
  const pid_t pid = StartChild(launch, error);
  return pid < 0 ? -1 : WaitForChild(pid);
}

int RunAndCapture(const ChildSpec& launch, std::string* output, std::string* error) {
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copy placed on its
  // standard output does not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (error != nullptr) *error = std::strerror(errno);
    return -1;
  }
  ChildSpec captured = launch;
  const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  captured.inFd = nullFd;
  captured.outFd = fds[1];
  const pid_t pid = StartChild(captured, error);
  // The parent's write end must go before the reading starts, or the read would never see the end
  // of the output.
  close(fds[1]);
  if (nullFd >= 0) close(nullFd);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  output->clear();
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got > 0) {
      output->append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  close(fds[0]);
  // The wait comes after the pipe is drained: a child with more output than the pipe holds would
  // otherwise block while the parent waited for it.
  return WaitForChild(pid);
}

std::string CommandTailOf(std::string_view tail) {
  // The cut comes before the search, so a CR beyond the first 126 characters has no effect. With
  // no CR the whole cut tail is kept.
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
  ChildSpec launch;
  launch.program = ComspecPath();
  if (launch.program.empty()) return result;
  // The tail stays one argument even when it holds spaces; nothing here splits it into words.
  launch.argv = {launch.program, CommandTailOf(tail)};
  launch.setEnv = extraEnvironment;
  const pid_t pid = StartChild(launch, nullptr);
  if (pid < 0) return result;
  result.started = true;
  result.exitCode = WaitForChild(pid);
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

// The pointer is only kept, not owned, so the interpreter must outlive its use here.
void SetInterpreter(CommandInterpreter* interpreter) { installedInterpreter = interpreter; }

}  // namespace reelhouse::platform
