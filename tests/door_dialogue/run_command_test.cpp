// RunCommand with real children: what COMSPEC receives, a COMSPEC that is
// not there, the tick hook out of force while the child runs, and the
// directory the child leaves becoming the door's.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dialogue_fixture.h"
#include "door/dialogue/found_file_steps.h"
#include "door/runtime/child_program.h"
#include "platform/dos/dos_path.h"
#include "platform/host/child_process.h"
#include "platform/pc/timer.h"

namespace reelhouse::door::testing {
namespace {

// Runs RunCommand against real child processes chosen through COMSPEC and reads back what the
// children leave behind. COMSPEC belongs to the whole test process, so SetUp saves it and TearDown
// puts it back, or unsets it if it was not set before. Small shell scripts record the argument or
// the environment they were given; the last test uses doscmd instead, because it needs a change of
// directory to come back from the child.
class RunCommandTest : public DialogueFixture {
 protected:
  void SetUp() override {
    DialogueFixture::SetUp();
    const char* old = std::getenv("COMSPEC");
    savedComspec = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  }
  void TearDown() override {
    if (savedComspec) {
      setenv("COMSPEC", savedComspec->c_str(), 1);
    } else {
      unsetenv("COMSPEC");
    }
    // The hand-over may hold lambdas that refer to a finished test's locals, so it is emptied
    // here.
    SetChildLineHandOver({});
    DialogueFixture::TearDown();
  }
  // A COMSPEC that writes its argument count and its first argument into args.
  std::string RecordingInterpreter(const std::string& name = "cmd.sh") {
    // The script finds its folder from $0, so args lands beside it whatever directory the child
    // starts in.
    const auto path =
        board->Write(name, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/args\"\n");
    chmod(path.c_str(), 0755);
    return path.string();
  }
  std::optional<std::string> savedComspec;
};

TEST_F(RunCommandTest, TailIsOneArgumentCutTo126AndEndedByACr) {
  setenv("COMSPEC", RecordingInterpreter().c_str(), 1);
  // " /C " is 4 characters, so 122 of the 200 A's fill the 126. An empty tail still arrives as one
  // empty argument.
  const struct {
    std::string tail, received;
  } cases[] = {
      {" /C ECHO Y | ERASE X> NULL", "1| /C ECHO Y | ERASE X> NULL"},
      {" /C " + std::string(200, 'A'), "1| /C " + std::string(122, 'A')},
      {" /C FIRST\r SECOND", "1| /C FIRST"},
      {"", "1|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail.substr(0, 20));
    // A file left by the previous case could otherwise pass for this one's.
    std::filesystem::remove(board->path() / "args");
    RunCommand(c.tail);
    EXPECT_EQ(board->Read("args"), c.received);
  }
}

TEST_F(RunCommandTest, ComspecCutTo79AndAMissingOneChangesNothing) {
  // A path of exactly 79 characters runs even with more after it.
  const std::string dir = board->path().string() + "/";
  // Keeps the unsigned subtraction below from wrapping when the temporary folder's path is long.
  ASSERT_LT(dir.size() + 8, platform::kComspecLength);
  const std::string name = std::string(platform::kComspecLength - dir.size(), 'c');
  const std::string path = RecordingInterpreter(name);
  ASSERT_EQ(path.size(), platform::kComspecLength);
  // Without the cut this path would name no file and args would not be written.
  setenv("COMSPEC", (path + "garbage").c_str(), 1);
  RunCommand(" /C X");
  EXPECT_EQ(board->Read("args"), "1| /C X");

  std::filesystem::remove(board->path() / "args");
  unsetenv("COMSPEC");
  RunCommand(" /C X");
  setenv("COMSPEC", (board->path() / "none.sh").c_str(), 1);
  RunCommand(" /C X");
  EXPECT_FALSE(std::filesystem::exists(board->path() / "args"));
}

TEST_F(RunCommandTest, TickHookHandedBackAndTheLineGetsItsEnvironment) {
  const auto script =
      board->Write("env.sh", "#!/bin/sh\nprintf '%s' \"$REELHOUSE_LINE\" > \"$(dirname \"$0\")/line\"\n");
  chmod(script.c_str(), 0755);
  setenv("COMSPEC", script.c_str(), 1);
  const platform::InterruptHandler before = platform::SetTimerVector(TickHook);
  platform::InterruptHandler during = nullptr;
  int retaken = 0;
  // The first function looks at the timer vector when the line is handed over: the tick hook must
  // be out by then, and back once RunCommand returns.
  SetChildLineHandOver({[&] { during = platform::TimerVector(); },
                        [] { return std::vector<std::string>{"REELHOUSE_LINE=fd:7:telnet"}; },
                        [&] { ++retaken; },
                        {}});
  RunCommand(" /C DSZ");
  EXPECT_EQ(during, &platform::BiosTimerHandler);
  EXPECT_EQ(platform::TimerVector(), &TickHook);
  EXPECT_EQ(retaken, 1);
  EXPECT_EQ(board->Read("line"), "fd:7:telnet");
  (void)platform::SetTimerVector(before);
}

TEST_F(RunCommandTest, DirectoryTheInterpreterLeavesIsTheDoors) {
  setenv("COMSPEC", REELHOUSE_BIN_DIR "/doscmd", 1);
  std::filesystem::create_directories(board->path() / "Sub" / "Deeper");
  RunCommand(" /C CD SUB\\deeper");
  // canonical resolves links in the temporary path, as the current directory is reported without
  // them.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(board->path() / "Sub" / "Deeper"));
  RunCommand(" /C CD\\");
  EXPECT_EQ(platform::CurrentDosDir(), "C:\\");
}

}  // namespace
}  // namespace reelhouse::door::testing
