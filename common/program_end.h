#pragma once
// The one way out of every program: exit steps run once each, in reverse order
// of installation, then the program ends with its code. A run-time error is
// reported as "Runtime error NNN at PLACE." on standard output after the steps.

#include <cstdint>
#include <functional>
#include <string_view>

namespace reelhouse {

// Thrown by EndProgram and caught by RunProgram; never caught anywhere else.
struct ProgramEnd {
  int code;
};

void AddExitStep(std::function<void()> step);
// Runs every installed step once, newest first; later calls do nothing more.
void RunExitSteps();

[[noreturn]] void EndProgram(int code);
[[noreturn]] void RuntimeError(std::uint16_t error, std::string_view place);
// Ends with a run-time error when error is not 0.
inline void CheckIo(std::uint16_t error, std::string_view place) {
  if (error != 0) RuntimeError(error, place);
}

// Runs a program's body and turns its end into the exit code.
int RunProgram(const std::function<int()>& body);

// Forgets installed and run steps, for tests that start a program again.
void ResetExitSteps();

}  // namespace reelhouse
