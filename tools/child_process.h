#pragma once
// Starting outside programs directly (no shell ever sees the command line).

#include <string>
#include <vector>

namespace reelhouse::tools {

struct ChildSpec {
  std::string program;                // host path of the program file
  std::vector<std::string> argv;      // argv[0] included
  int inFd = -1;                      // -1: the caller's standard input
  int outFd = -1;                     // -1: the caller's standard output
  std::vector<std::string> setEnv;    // "NAME=VALUE" entries added or replaced
  std::vector<std::string> unsetEnv;  // names taken out
};

// Runs the child and waits for it. Returns its exit code (128 + the signal
// when one ended it), or -1 when it could not be started, with the reason in
// *error.
int RunChild(const ChildSpec& launch, std::string* error);

// Runs the child with its standard input empty and collects its standard
// output into *output.
int RunAndCapture(const ChildSpec& launch, std::string* output, std::string* error);

// The folder this program's own file lives in.
[[nodiscard]] std::string OwnProgramFolder();

}  // namespace reelhouse::tools
