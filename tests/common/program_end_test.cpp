/*
 * Checks the order in which a program ends: exit steps first, newest first, then any error report,
 * then the exit code. The steps are kept outside the tests, so every test resets them before
 * adding its own.
 */
#include "common/program_end.h"

#include <gtest/gtest.h>

#include <string>

namespace reelhouse {
namespace {

TEST(ProgramEnd, StepsRunOnceNewestFirstThenCode) {
  ResetExitSteps();
  std::string order;
  AddExitStep([&] { order += "a"; });
  AddExitStep([&] { order += "b"; });
  const int code = RunProgram([&]() -> int { EndProgram(255); });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(order, "ba");
  // A second run adds nothing, since the steps were used up when the program ended.
  RunExitSteps();
  EXPECT_EQ(order, "ba");
}

TEST(ProgramEnd, RuntimeErrorReportsAfterTheSteps) {
  ResetExitSteps();
  testing::internal::CaptureStdout();
  AddExitStep([] { std::printf("step\n"); });
  const int code = RunProgram([]() -> int { RuntimeError(2, "OpenControlFile"); });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "step\nRuntime error 002 at OpenControlFile.\n");
  EXPECT_EQ(code, 2);
}

TEST(ProgramEnd, NormalEndRunsStepsToo) {
  ResetExitSteps();
  int runs = 0;
  AddExitStep([&] { ++runs; });
  EXPECT_EQ(RunProgram([] { return 0; }), 0);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace reelhouse
