#pragma once
// A program run on a pseudo-terminal, the way a sysop or a caller would run
// it: the pty's slave is its standard input, output and error and its
// controlling terminal. What it writes is fed to a terminal emulator, so a test
// reads the screen it drew; keys are written to the master.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/vterm_screen.h"

namespace reelhouse::testing_support {

// A master/slave pair on its own, for a second terminal (a local screen named
// by a path, a caller's line) that a program opens itself.
class Pty {
 public:
  Pty(int rows = 25, int cols = 80);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  [[nodiscard]] int Master() const { return master_; }
  [[nodiscard]] int Slave() const { return slave_; }
  [[nodiscard]] const std::string& SlavePath() const { return slavePath_; }
  // Closes the parent's slave end, so the master sees the other side go away.
  void CloseSlave();
  // Closes the master, as a terminal window that is shut: the slave's user sees a hang-up.
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

struct PtyOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // "NAME=value" entries added to (or replacing in) the test's environment;
  // "NAME" alone removes the variable.
  std::vector<std::string> env;
  std::string cwd;  // empty: the test's own
  int rows = 25;
  int cols = 80;
  // Descriptors the program inherits as they are; every other one is closed.
  std::vector<int> keepFds;
  // The terminal is the program's controlling terminal (its hang-up a
  // SIGHUP to it and its foreground); false: only its standard input and
  // output, as for a program a board starts in the background.
  bool controllingTerminal = true;
  // Started as a board that blocks and ignores every signal before exec
  // starts it: every signal that can be is ignored and all are blocked.
  bool signalsBlockedAndIgnored = false;
};

class PtyProcess {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  explicit PtyProcess(const PtyOptions& options);
  // Kills the program if it is still running.
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Types bytes on the terminal (escape sequences for extended keys included).
  void Write(std::string_view bytes);
  // Takes in what the program wrote, waiting at most the given time for the first byte.
  void Pump(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Pumps until the screen shows the text somewhere, or the time is up.
  [[nodiscard]] bool WaitForText(std::string_view text, std::chrono::milliseconds wait = kDefaultWait);
  // Pumps until the predicate holds on the screen, or the time is up.
  template <typename Predicate>
  [[nodiscard]] bool WaitUntil(Predicate holds, std::chrono::milliseconds wait = kDefaultWait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      Pump();
      if (holds(screen_)) return true;
      const auto now = Clock::now();
      if (now >= deadline) return false;
      Pump(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                    std::chrono::milliseconds(50)));
    }
  }
  // The exit code (128 + the signal for a program killed by one), or nothing
  // if it has not ended in time. Output up to the end is pumped in.
  [[nodiscard]] std::optional<int> WaitExit(std::chrono::milliseconds wait = kDefaultWait);
  void Signal(int signal);
  // Closes the terminal's master side, as a terminal window that is shut.
  void HangUp();

  [[nodiscard]] const VtermScreen& screen() const { return screen_; }
  // Every byte the program wrote so far.
  [[nodiscard]] const std::string& Output() const { return output_; }
  [[nodiscard]] pid_t Pid() const { return pid_; }
  [[nodiscard]] int Master() const { return master_; }
  [[nodiscard]] bool Running();

 private:
  bool ReapNoWait();
  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  std::string output_;
  VtermScreen screen_;
};

}  // namespace reelhouse::testing_support
