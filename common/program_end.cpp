#include "common/program_end.h"

#include <cstdio>
#include <vector>

namespace reelhouse {

namespace {
std::vector<std::function<void()>>& Steps() {
  static std::vector<std::function<void()>> steps;
  return steps;
}
}  // namespace

void AddExitStep(std::function<void()> step) { Steps().push_back(std::move(step)); }

void RunExitSteps() {
  auto& steps = Steps();
  // Each step is taken off before it runs, so a step that ends the program
  // again does not run twice.
  while (!steps.empty()) {
    auto step = std::move(steps.back());
    steps.pop_back();
    step();
  }
}

void EndProgram(int code) {
  RunExitSteps();
  std::fflush(stdout);
  throw ProgramEnd{code};
}

void RuntimeError(std::uint16_t error, std::string_view place) {
  RunExitSteps();
  std::printf("Runtime error %03u at %.*s.\n", static_cast<unsigned>(error), static_cast<int>(place.size()),
              place.data());
  std::fflush(stdout);
  throw ProgramEnd{error};
}

int RunProgram(const std::function<int()>& body) {
  try {
    const int code = body();
    RunExitSteps();
    std::fflush(stdout);
    return code;
  } catch (const ProgramEnd& end) {
    return end.code;
  }
}

void ResetExitSteps() { Steps().clear(); }

}  // namespace reelhouse
