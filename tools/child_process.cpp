/*
 * Starts a program with posix_spawn and waits for it to end. RunChild and RunAndCapture both go
 * through Spawn, which applies the descriptors and the environment, and Wait, which turns the way
 * the child ended into one number; RunAndCapture reads a pipe to its end in between. A child that
 * could not be started gives -1.
 */
#include "tools/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace reelhouse::tools {

namespace {

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> ChildEnvironmentOf(const ChildSpec& launch) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = NameOf(entry);
    bool drop = false;
    for (const auto& n : launch.unsetEnv) drop = drop || n == name;
    // Old entries for a name in setEnv go out first, so the child sees one value; a name in both
    // lists ends up set.
    for (const auto& s : launch.setEnv) drop = drop || NameOf(s) == name;
    if (!drop) env.push_back(entry);
  }
  for (const auto& s : launch.setEnv) env.push_back(s);
  return env;
}

// The pointers refer into strings, which must outlive them unchanged; the closing null marks the
// end of the list for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int Spawn(const ChildSpec& launch, int inFd, int outFd, pid_t* pid, std::string* error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inFd >= 0 && inFd != 0) posix_spawn_file_actions_adddup2(&actions, inFd, 0);
  if (outFd >= 0 && outFd != 1) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  std::vector<std::string> args = launch.argv;
  if (args.empty()) args.push_back(launch.program);
  std::vector<std::string> env = ChildEnvironmentOf(launch);
  auto argp = Pointers(args);
  auto envp = Pointers(env);
  const int rc = posix_spawn(pid, launch.program.c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The error number is the return value itself; errno is not used.
  if (rc != 0) {
    if (error != nullptr) *error = std::strerror(rc);
    return -1;
  }
  return 0;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int RunChild(const ChildSpec& launch, std::string* error) {
  pid_t pid = 0;
  if (Spawn(launch, launch.inFd, launch.outFd, &pid, error) != 0) return -1;
  return Wait(pid);
}

int RunAndCapture(const ChildSpec& launch, std::string* output, std::string* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (error != nullptr) *error = std::strerror(errno);
    return -1;
  }
  const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = 0;
  const int started = Spawn(launch, nullFd, fds[1], &pid, error);
  // Our copy of the write end has to go, or the read loop would never see the end of the output.
  close(fds[1]);
  if (nullFd >= 0) close(nullFd);
  if (started != 0) {
    close(fds[0]);
    return -1;
  }
  output->clear();
  char buffer[16384];
  // Reading comes before waiting: a child that fills the pipe would block, and neither side would
  // move on.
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
  return Wait(pid);
}

std::string OwnProgramFolder() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  // "/usr/bin/arj" gives "/usr/bin", and "/arj" gives "/".
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace reelhouse::tools
