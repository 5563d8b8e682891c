#pragma once
// Starting child programs. Every child of every program of ours is started
// here, so each gets the default action for every signal and an empty signal
// mask, whatever its parent has installed: a sender that inherited an ignored
// SIGPIPE would not end when its reader went away. And each is killed when
// the thread that started it ends, however that ends (kill -9, a crash):
// nothing of ours goes on sending to a caller whose door is gone. So a child
// meant to outlive the call that started it is started from a thread that
// lives as long as it does (the main thread, in our programs).
//
// Running a child through the command interpreter named by COMSPEC, the way
// DOS's EXEC did: the interpreter's path is taken from the environment (at
// most 79 characters of it), the command tail is cut to 126 characters and a
// CR ends it, and the parent waits until the child has ended.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace reelhouse::platform {

// A program to start directly (no shell ever sees the command line).
struct ChildSpec {
  std::string program;            // host path of the program file
  bool searchPath = false;        // a bare program name is looked for in PATH
  std::vector<std::string> argv;  // argv[0] included; empty: the program alone
  int inFd = -1;                  // -1: the parent's standard input
  int outFd = -1;                 // -1: the parent's standard output
  int errFd = -1;                 // -1: the parent's standard error
  bool onlyStandardFds = false;   // every descriptor above 2 closed in the child
  // The child leads a process group of its own, so that it and whatever it
  // starts can be ended together (EndChildGroup). When the parent's group
  // has its terminal's foreground, the child's group gets it for as long as
  // the child runs, so that it reads and sets that terminal as the parent did.
  bool ownProcessGroup = false;
  std::vector<std::string> setEnv;    // "NAME=VALUE" entries added or replaced
  std::vector<std::string> unsetEnv;  // names taken out
};

// Starts the child and gives its process id, or -1 with the reason in *error.
[[nodiscard]] pid_t StartChild(const ChildSpec& launch, std::string* error);

// Waits for a started child, a signal to the parent notwithstanding: its exit
// code, 128 + the signal when one ended it, -1 when it cannot be waited for.
int WaitForChild(pid_t pid);

// How long a child asked to end with SIGTERM has before SIGKILL.
inline constexpr std::chrono::milliseconds kChildEndGrace{1000};

// What a wait for a child watches besides the child: descriptors whose
// hang-up ends the child (the caller's line: only a hang-up is looked for,
// what comes in is the child's to read), and a question asked at least once
// a period (whether the parent was asked to end).
struct ChildWatch {
  std::vector<int> hangupFds;
  std::function<bool()> stop;
  std::chrono::milliseconds period{100};
};

struct WatchedEnd {
  int exitCode = -1;     // as WaitForChild gives it
  bool stopped = false;  // the watch ended the child
  bool hungUp = false;   // ... because a watched descriptor hung up
};

// Waits for the child as WaitForChild does, until the watch says stop: then
// the child is ended (EndChildGroup) and reaped.
WatchedEnd WaitForChildWatched(pid_t pid, const ChildWatch& watch);

// SIGTERM to the child's process group (to the child alone when it leads
// none), SIGKILL when it has not ended kChildEndGrace later; then it is
// reaped into *status. pidFd: the child's process descriptor, or -1.
void EndChildGroup(pid_t pid, int pidFd, int* status);

// Runs the child and waits for it. Returns its exit code (128 + the signal
// when one ended it), or -1 when it could not be started, with the reason in
// *error.
int RunChild(const ChildSpec& launch, std::string* error);

// Runs the child with its standard input empty and collects its standard
// output into *output.
int RunAndCapture(const ChildSpec& launch, std::string* output, std::string* error);

inline constexpr std::size_t kComspecLength = 79;
inline constexpr std::size_t kCommandTailLength = 126;

// The tail as the child receives it: its first 126 characters, ended at the
// first CR inside them. The child gets it as its one argument, whose end
// stands where DOS put the CR.
[[nodiscard]] std::string CommandTailOf(std::string_view tail);

// COMSPEC's value cut to 79 characters; empty when it is not set.
[[nodiscard]] std::string ComspecPath();

struct ChildResult {
  bool started = false;
  int exitCode = -1;     // 128 + the signal when one ended the child
  bool stopped = false;  // the watch ended it
  bool hungUp = false;   // ... on a hang-up of a watched descriptor
};

// Starts COMSPEC with the tail and waits for it. extraEnvironment entries
// ("NAME=VALUE") are added to the child's environment, replacing a variable
// of the same name. Descriptors without close-on-exec are inherited. The
// interpreter leads a process group of its own; with a watch the wait is
// WaitForChildWatched's.
ChildResult RunComspec(std::string_view tail, const std::vector<std::string>& extraEnvironment,
                       const ChildWatch* watch = nullptr);

// The machine's command interpreter behind a small interface, so that a test
// can stand in one that answers each tail without starting a program. The
// tail it gets is the one the child would get (CommandTailOf). The one in
// force, and the watch, are the machine's (platform/pc/command_interpreter.h).
class CommandInterpreter {
 public:
  virtual ~CommandInterpreter() = default;
  virtual ChildResult Run(std::string_view tail, const std::vector<std::string>& extraEnvironment) = 0;
};

}  // namespace reelhouse::platform
