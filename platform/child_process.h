#pragma once
// Running a child through the command interpreter named by COMSPEC, the way
// DOS's EXEC did: the interpreter's path is taken from the environment (at
// most 79 characters of it), the command tail is cut to 126 characters and a
// CR ends it, and the parent waits until the child has ended.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace reelhouse::platform {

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
// of the same name. Descriptors without close-on-exec are inherited. The
// child gets the default action for every signal and an empty signal mask,
// whatever the parent has installed.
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
