#include "platform/host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace reelhouse::platform {

namespace {

std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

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

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The terminal whose foreground a child was given (see ChildSpec), to be
// taken back when that child has ended. One child at a time holds it.
// Process-wide, as the kernel keeps it: a process has one controlling
// terminal, and that terminal one foreground group.
struct HandedTerminal {
  pid_t child = -1;
  int tty = -1;
};
HandedTerminal handedTerminal;

// The parent's controlling terminal when its process group is in the
// foreground there, else -1.
int ForegroundTerminal() {
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return -1;
  if (tcgetpgrp(tty) == getpgrp()) return tty;
  close(tty);
  return -1;
}

void TakeTerminalBack(pid_t child) {
  if (handedTerminal.child != child || handedTerminal.tty < 0) return;
  // From the background a change of the foreground is refused with SIGTTOU
  // unless that is held off.
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  (void)tcsetpgrp(handedTerminal.tty, getpgrp());
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(handedTerminal.tty);
  handedTerminal = {};
}

// Everything the child does between fork and exec, prepared by the parent:
// only async-signal-safe calls happen in the child.
struct ExecPlan {
  const char* program = nullptr;
  bool searchPath = false;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int fds[3] = {-1, -1, -1};
  bool onlyStandardFds = false;
  bool ownProcessGroup = false;
  int foregroundTty = -1;
  pid_t parent = -1;
  int reportFd = -1;  // the exec's errno goes here when it fails
};

[[noreturn]] void ExecChild(const ExecPlan& plan) {
  // Whatever way the parent ends, the child ends with it; a parent that ended
  // before this took hold has left it to someone else already.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != plan.parent) _exit(127);
  if (plan.ownProcessGroup) {
    (void)setpgid(0, 0);
    // Every signal is still blocked here, SIGTTOU with them.
    if (plan.foregroundTty >= 0) (void)tcsetpgrp(plan.foregroundTty, getpid());
  }
  for (int target = 0; target < 3; ++target) {
    const int fd = plan.fds[target];
    if (fd < 0) continue;
    // A descriptor already in its place only loses its close-on-exec flag,
    // so a pipe that came out as descriptor 0 still reaches the child.
    if (fd == target) {
      (void)fcntl(fd, F_SETFD, 0);
    } else if (dup2(fd, target) < 0) {
      _exit(127);
    }
  }
  if (plan.onlyStandardFds) {
    const unsigned report = static_cast<unsigned>(plan.reportFd);
    if (report > 3) (void)close_range(3, report - 1, 0);
    (void)close_range(report + 1, ~0U, 0);
  }
  // The parent's handlers and blocked signals are not the child's business.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) (void)sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan.searchPath) {
    execvpe(plan.program, plan.argv, plan.envp);
  } else {
    execve(plan.program, plan.argv, plan.envp);
  }
  const int error = errno;
  (void)!write(plan.reportFd, &error, sizeof error);
  _exit(127);
}

bool Reaped(pid_t pid, int options, int* status) {
  for (;;) {
    const pid_t got = waitpid(pid, status, options);
    if (got == pid) return true;
    if (got == 0) return false;
    if (errno != EINTR) {
      *status = -1;
      return true;
    }
  }
}

int ExitCodeOf(int status) {
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int PidDescriptor(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Whether the child ended within the time, waiting on its descriptor (or in
// short steps where there is none).
bool EndsWithin(pid_t pid, int pidFd, std::chrono::milliseconds limit, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (Reaped(pid, WNOHANG, status)) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{pidFd, POLLIN, 0};
    (void)poll(&p, pidFd >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(left.count(), 20)));
  }
}

}  // namespace

pid_t StartChild(const ChildSpec& launch, std::string* error) {
  std::vector<std::string> args = launch.argv;
  if (args.empty()) args.push_back(launch.program);
  std::vector<std::string> env = ChildEnvironmentOf(launch);
  auto argp = Pointers(args);
  auto envp = Pointers(env);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    if (error != nullptr) *error = std::strerror(errno);
    return -1;
  }
  ExecPlan plan;
  plan.program = launch.program.c_str();
  plan.searchPath = launch.searchPath;
  plan.argv = argp.data();
  plan.envp = envp.data();
  plan.fds[0] = launch.inFd;
  plan.fds[1] = launch.outFd;
  plan.fds[2] = launch.errFd;
  plan.onlyStandardFds = launch.onlyStandardFds;
  plan.ownProcessGroup = launch.ownProcessGroup;
  plan.foregroundTty = launch.ownProcessGroup ? ForegroundTerminal() : -1;
  plan.parent = getpid();
  plan.reportFd = report[1];

  // No handler of ours may run in the child before exec has replaced it.
  sigset_t all;
  sigfillset(&all);
  sigset_t old;
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) ExecChild(plan);
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    if (plan.foregroundTty >= 0) close(plan.foregroundTty);
    if (error != nullptr) *error = std::strerror(forkError);
    return -1;
  }
  // Set on both sides, so that the group exists whichever runs first.
  if (launch.ownProcessGroup) (void)setpgid(pid, pid);
  int execError = 0;
  ssize_t got = 0;
  while ((got = read(report[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got > 0) {
    int status = 0;
    (void)Reaped(pid, 0, &status);
    if (plan.foregroundTty >= 0) {
      handedTerminal = {pid, plan.foregroundTty};
      TakeTerminalBack(pid);
    }
    if (error != nullptr) *error = std::strerror(execError);
    return -1;
  }
  if (plan.foregroundTty >= 0) {
    if (handedTerminal.tty >= 0) close(handedTerminal.tty);
    handedTerminal = {pid, plan.foregroundTty};
  }
  return pid;
}

int WaitForChild(pid_t pid) {
  int status = 0;
  // A signal to the parent (the caller hanging up) must not cut the wait
  // short: the child is still on the line.
  (void)Reaped(pid, 0, &status);
  TakeTerminalBack(pid);
  return ExitCodeOf(status);
}

void EndChildGroup(pid_t pid, int pidFd, int* status) {
  // The group is the child's whole tree; a child of its own group is the
  // only one sent the signal otherwise.
  const pid_t target = getpgid(pid) == pid ? -pid : pid;
  (void)kill(target, SIGTERM);
  if (!EndsWithin(pid, pidFd, kChildEndGrace, status)) {
    (void)kill(target, SIGKILL);
    (void)Reaped(pid, 0, status);
  }
  // What the child started and that outlived it goes too.
  if (target < 0) (void)kill(target, SIGKILL);
}

WatchedEnd WaitForChildWatched(pid_t pid, const ChildWatch& watch) {
  WatchedEnd end;
  const int pidFd = PidDescriptor(pid);
  std::vector<pollfd> fds;
  if (pidFd >= 0) fds.push_back({pidFd, POLLIN, 0});
  // Only a hang-up is asked for: what the caller sends is the child's.
  for (const int fd : watch.hangupFds) {
    if (fd >= 0) fds.push_back({fd, POLLRDHUP, 0});
  }
  const int periodMs = static_cast<int>(watch.period.count());
  int status = 0;
  for (;;) {
    if (Reaped(pid, WNOHANG, &status)) break;
    const int ready = poll(fds.data(), fds.size(), periodMs);
    if (ready > 0) {
      for (const pollfd& p : fds) {
        if (p.fd != pidFd && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) end.hungUp = true;
      }
    }
    if (Reaped(pid, WNOHANG, &status)) break;
    if (end.hungUp || (watch.stop && watch.stop())) {
      end.stopped = true;
      EndChildGroup(pid, pidFd, &status);
      break;
    }
  }
  if (pidFd >= 0) close(pidFd);
  TakeTerminalBack(pid);
  end.exitCode = ExitCodeOf(status);
  return end;
}

int RunChild(const ChildSpec& launch, std::string* error) {
  const pid_t pid = StartChild(launch, error);
  return pid < 0 ? -1 : WaitForChild(pid);
}

int RunAndCapture(const ChildSpec& launch, std::string* output, std::string* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (error != nullptr) *error = std::strerror(errno);
    return -1;
  }
  ChildSpec captured = launch;
  const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  captured.inFd = nullFd;
  captured.outFd = fds[1];
  const pid_t pid = StartChild(captured, error);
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
  return WaitForChild(pid);
}

std::string CommandTailOf(std::string_view tail) {
  tail = tail.substr(0, kCommandTailLength);
  return std::string(tail.substr(0, tail.find('\r')));
}

std::string ComspecPath() {
  const char* value = std::getenv("COMSPEC");
  if (value == nullptr) return {};
  return std::string(std::string_view(value).substr(0, kComspecLength));
}

ChildResult RunComspec(std::string_view tail, const std::vector<std::string>& extraEnvironment,
                       const ChildWatch* watch) {
  ChildResult result;
  ChildSpec launch;
  launch.program = ComspecPath();
  if (launch.program.empty()) return result;
  launch.argv = {launch.program, CommandTailOf(tail)};
  launch.setEnv = extraEnvironment;
  // The interpreter and everything it starts are one group, ended together.
  launch.ownProcessGroup = true;
  const pid_t pid = StartChild(launch, nullptr);
  if (pid < 0) return result;
  result.started = true;
  if (watch == nullptr) {
    result.exitCode = WaitForChild(pid);
    return result;
  }
  const WatchedEnd end = WaitForChildWatched(pid, *watch);
  result.exitCode = end.exitCode;
  result.stopped = end.stopped;
  result.hungUp = end.hungUp;
  return result;
}

}  // namespace reelhouse::platform
