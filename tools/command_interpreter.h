#pragma once
// doscmd, the command interpreter the door starts through COMSPEC: runs DOS
// command lines with the built-ins CD/CHDIR, ECHO, ERASE/DEL, REM, EXIT and a
// drive change ("D:"), pipes, redirections and outside programs, which are
// started directly (never through a shell).

#include <string>
#include <string_view>
#include <vector>

namespace reelhouse::tools {

struct InterpreterIo {
  int in = 0;
  int out = 1;
};

struct InterpreterState {
  std::vector<std::string> searchFolders;  // host folders searched after the current directory
  bool exitRequested = false;              // EXIT was run
};

// Runs one command line; returns the exit code of its last command.
int RunDosLine(std::string_view line, const InterpreterIo& io, InterpreterState& state,
               const std::vector<std::string>& batchArguments = {});

// Runs a batch file line by line: %0 to %9 are its arguments, %% a percent
// sign, %NAME% an environment variable; "@" and labels are skipped.
int RunBatchFile(const std::string& hostPath, const std::vector<std::string>& arguments,
                 const InterpreterIo& io, InterpreterState& state);

// Replaces the batch parameters and variables in one batch line.
[[nodiscard]] std::string ExpandBatchLine(std::string_view line, const std::vector<std::string>& arguments);

// The command tail doscmd was given (its arguments joined by blanks) split
// into the command after "/C"; *interactive is set when there is no /C, and
// commands then come from standard input.
[[nodiscard]] std::string CommandAfterSwitches(std::string_view tail, bool* interactive);

// The whole program: arguments as main() got them.
int DoscmdMain(int argc, char** argv);

}  // namespace reelhouse::tools
