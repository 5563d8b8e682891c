// The interpreter in force and the watch its waits keep are the machine's:
// COMSPEC's interpreter waits under the watch, and a fresh machine has
// COMSPEC's and no watch whatever the one before was given.
#include "platform/pc/command_interpreter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pc/machine.h"

namespace reelhouse::platform {
namespace {

using namespace std::chrono_literals;

class AnswersAtOnce final : public CommandInterpreter {
 public:
  ChildResult Run(std::string_view, const std::vector<std::string>&) override { return {true, 7}; }
};

TEST(CommandInterpreter, TheOneInForceAndItsWatchAreTheMachines) {
  ScopedMachine machine;
  AnswersAtOnce standIn;
  SetInterpreter(&standIn);
  EXPECT_EQ(&CurrentInterpreter(), &standIn);
  {
    ScopedMachine fresh;
    EXPECT_NE(&CurrentInterpreter(), &standIn);
  }
  EXPECT_EQ(CurrentInterpreter().Run("", {}).exitCode, 7);
  SetInterpreter(nullptr);
  EXPECT_NE(&CurrentInterpreter(), &standIn);
}

TEST(CommandInterpreter, ComspecWaitsUnderTheMachinesWatch) {
  const char* before = std::getenv("COMSPEC");
  const std::string saved = before != nullptr ? before : "";
  ASSERT_EQ(setenv("COMSPEC", "/bin/sleep", 1), 0);
  ScopedMachine machine;
  ChildWatch endAtOnce;
  endAtOnce.stop = [] { return true; };
  endAtOnce.period = 10ms;
  SetChildWatch(&endAtOnce);
  const ChildResult stopped = CurrentInterpreter().Run("30", {});
  EXPECT_TRUE(stopped.started);
  EXPECT_TRUE(stopped.stopped);
  {
    ScopedMachine fresh;
    const ChildResult ran = CurrentInterpreter().Run("0", {});
    EXPECT_TRUE(ran.started);
    EXPECT_FALSE(ran.stopped);
    EXPECT_EQ(ran.exitCode, 0);
  }
  SetChildWatch(nullptr);
  if (before != nullptr) {
    setenv("COMSPEC", saved.c_str(), 1);
  } else {
    unsetenv("COMSPEC");
  }
}

}  // namespace
}  // namespace reelhouse::platform
