/*
 * Starts a program on a new pseudo-terminal and plays the person at its keyboard and screen. Bytes
 * read from the master go into output_ and into the emulator, whose answers are written back to
 * the master as if typed. Nothing reads in the background: output moves only while a caller is in
 * Pump or in a wait built on it. ReapNoWait collects the exit status once and keeps it in
 * exitCode_, so a pid that was already reaped is not signalled. Pty is just the pair of
 * descriptors, with no process behind it.
 */
#include "support/pty_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace reelhouse::testing_support {

namespace {

// Call it straight after the failing call: the text comes from errno, which a later call may
// overwrite.
std::runtime_error SystemError(const char* what) {
  return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The environment the program gets: ours with the options' changes.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  for (const std::string& change : changes) {
    // "TERM=vt100" gives "TERM"; with no '=' find returns npos and the whole entry is the name.
    const std::string name = change.substr(0, change.find('='));
    // The '=' is part of the comparison, so changing TERM leaves TERMINFO alone. Erasing before
    // adding means that the last change to a name wins.
    std::erase_if(env,
                  [&name](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// Async-signal-safe, so it may run between fork and exec of a threaded test.
void CloseOtherDescriptors(const std::vector<int>& sortedKeep) {
  // Needs ascending order. To keep 5 and 9 it closes 3-4, 6-8 and 10 upwards; a repeated number
  // closes nothing more.
  unsigned first = 3;
  for (int fd : sortedKeep) {
    if (fd < 3) continue;
    if (static_cast<unsigned>(fd) > first) close_range(first, static_cast<unsigned>(fd) - 1, 0);
    first = static_cast<unsigned>(fd) + 1;
  }
  close_range(first, ~0U, 0);
}

}  // namespace

Pty::Pty(int rows, int cols) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, &size) != 0) throw SystemError("openpty");
  slavePath_ = name;
  // Without close-on-exec a program started later would inherit both ends, and its copy of the
  // slave would hide the hang-up from the master.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

Pty::~Pty() {
  CloseSlave();
  CloseMaster();
}

void Pty::CloseMaster() {
  if (master_ >= 0) close(master_);
  // A second call, or the destructor, then does not close a number that may have been given out
  // again.
  master_ = -1;
}

void Pty::CloseSlave() {
  if (slave_ >= 0) close(slave_);
  slave_ = -1;
}

PtyProcess::PtyProcess(const PtyOptions& options) : screen_(options.rows, options.cols) {
  if (options.argv.empty()) throw std::invalid_argument("PtyProcess needs a program");
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.cols);
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) throw SystemError("openpty");

  // Everything the child needs is made before fork: it only calls async-signal-safe functions.
  std::vector<std::string> env = ChildEnvironment(options.env);
  // These pointers lead into env's strings, so env must stay unchanged until execve.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = options.argv;
  std::vector<char*> argv;
  for (std::string& a : argvCopy) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<int> keep = options.keepFds;
  std::sort(keep.begin(), keep.end());

  pid_ = fork();
  if (pid_ < 0) throw SystemError("fork");
  if (pid_ == 0) {
    // Only a session leader without a controlling terminal can take one with TIOCSCTTY.
    setsid();
    if (options.controllingTerminal) ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    CloseOtherDescriptors(keep);
    // A kept descriptor marked close-on-exec would otherwise be lost at execve.
    for (int fd : keep) fcntl(fd, F_SETFD, 0);
    // The child cannot throw into the test, so failures become exit codes: 126 for the folder, 127
    // when execve returns.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);
    if (options.signalsBlockedAndIgnored) {
      // Ignored signals and the blocked mask both survive execve, so the program starts with them.
      for (int number = 1; number < NSIG; ++number) {
        if (number != SIGKILL && number != SIGSTOP) signal(number, SIG_IGN);
      }
      sigset_t all;
      sigfillset(&all);
      sigprocmask(SIG_SETMASK, &all, nullptr);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a slave, the master would not see the program's side close.
  close(slave);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  // Pump reads until nothing is left, so the last read must fail with EAGAIN instead of waiting.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  screen_.SetAnswerSink([this](std::string_view answer) { Write(answer); });
}

PtyProcess::~PtyProcess() {
  if (Running()) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtyProcess::Write(std::string_view bytes) {
  if (master_ < 0) throw std::logic_error("the terminal was hung up");
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // The terminal takes no more input just now: wait for room, then try the same bytes again.
        pollfd out{master_, POLLOUT, 0};
        poll(&out, 1, 100);
        continue;
      }
      throw SystemError("write to pty");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtyProcess::Pump(std::chrono::milliseconds wait) {
  if (master_ < 0) {
    // Sleeping through the wait keeps the loops of WaitUntil and WaitExit from spinning after
    // HangUp.
    if (wait.count() > 0) poll(nullptr, 0, static_cast<int>(wait.count()));
    return;
  }
  pollfd in{master_, POLLIN, 0};
  if (poll(&in, 1, static_cast<int>(wait.count())) <= 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return;  // nothing more now, or the program closed its side (EIO)
    output_.append(buffer, static_cast<std::size_t>(n));
    screen_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

bool PtyProcess::WaitForText(std::string_view text, std::chrono::milliseconds wait) {
  return WaitUntil([text](const VtermScreen& screen) { return screen.Contains(text); }, wait);
}

bool PtyProcess::ReapNoWait() {
  if (exitCode_) return true;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return false;
  // A program killed by SIGKILL (9) gives 128 + 9 = 137.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool PtyProcess::Running() { return pid_ > 0 && !ReapNoWait(); }

std::optional<int> PtyProcess::WaitExit(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (!ReapNoWait()) {
    if (Clock::now() >= deadline) return std::nullopt;
    // Reading while waiting keeps a full terminal from blocking the program's last writes.
    Pump(std::chrono::milliseconds(20));
  }
  // Takes in what was written between the last pump and the exit.
  Pump();
  return exitCode_;
}

void PtyProcess::HangUp() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void PtyProcess::Signal(int signal) {
  if (Running()) kill(pid_, signal);
}

}  // namespace reelhouse::testing_support
