#pragma once
// Starting child programs. Every child of every program of ours is started
// here, so each gets the default action for every signal and an empty signal
// mask, whatever its parent has installed: a sender that inherited an ignored
// SIGPIPE would not end when its reader went away.
//
// Running a child through the command interpreter named by COMSPEC, the way
// DOS's EXEC did: the interpreter's path is taken from the environment (at
// most 79 characters of it), the command tail is cut to 126 characters and a
// CR ends it, and the parent waits until the child has ended.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace reelhouse::platform {

// A program to start directly (no shell ever sees the command line).
struct ChildSpec {
  std::string program;                // host path of the program file
  bool searchPath = false;            // a bare program name is looked for in PATH
  std::vector<std::string> argv;      // argv[0] included; empty: the program alone
  int inFd = -1;                      // -1: the parent's standard input
  int outFd = -1;                     // -1: the parent's standard output
  int errFd = -1;                     // -1: the parent's standard error
  bool onlyStandardFds = false;       // every descriptor above 2 closed in the child
  std::vector<std::string> setEnv;    // "NAME=VALUE" entries added or replaced
  std::vector<std::string> unsetEnv;  // names taken out
};

// Starts the child and gives its process id, or -1 with the reason in *error.
[[nodiscard]] pid_t StartChild(const ChildSpec& launch, std::string* error);

// Waits for a started child, a signal to the parent notwithstanding: its exit
// code, 128 + the signal when one ended it, -1 when it cannot be waited for.
int WaitForChild(pid_t pid);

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
  int exitCode = -1;  // 128 + the signal when one ended the child
};

// Starts COMSPEC with the tail and waits for it. extraEnvironment entries
// ("NAME=VALUE") are added to the child's environment, replacing a variable
// of the same name. Descriptors without close-on-exec are inherited.
ChildResult RunComspec(std::string_view tail, const std::vector<std::string>& extraEnvironment);

// The machine's command interpreter behind a small interface, so that a test
// can stand in one that answers each tail without starting a program. The
// tail it gets is the one the child would get (CommandTailOf).
class CommandInterpreter {
 public:
  virtual ~CommandInterpreter() = default;
  virtual ChildResult Run(std::string_view tail, const std::vector<std::string>& extraEnvironment) = 0;
};

// The interpreter in force: COMSPEC's (RunComspec), unless a test put its own in place.
[[nodiscard]] CommandInterpreter& CurrentInterpreter();
void SetInterpreter(CommandInterpreter* interpreter);  // nullptr puts COMSPEC's back

}  // namespace reelhouse::platform
