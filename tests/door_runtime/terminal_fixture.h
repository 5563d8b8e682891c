#pragma once
// A door with a fake caller's line (bytes captured, bytes to receive, a
// carrier switch), a fake local keyboard, ticks advanced by every time-slice
// release, and what the door writes to the local console captured as the
// console takes it.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/program_end.h"
#include "door/runtime/current_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/terminal.h"
#include "fake_caller_line.h"
#include "fake_dos.h"
#include "platform/terminal/console.h"
#include "support/fresh_platform.h"
#include "support/scripted_keyboard.h"

namespace reelhouse::door::testing {

using FakeKeyboard = testing_support::ScriptedKeyboard;

class DoorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorState();
    ResetExitSteps();
    // The screen stays in memory even when the tests run on a terminal.
    platform::SetConsoleDefaultAllowed(false);
    platform::LocalConsole().SetKeyboard(std::make_unique<FakeKeyboard>(keys));
    UseLine(std::make_unique<FakeCallerLine>(sent, incoming, carrier));
    // Every time-slice release is one tick of the door's clock.
    dos.emplace();
    dos->onIdle = [this] {
      ++releases;
      if (onTick) onTick(Runtime().IdleTicks.load());
    };
    TerminalStartup();
  }

  void TearDown() override {
    ResetDoorState();
    dos.reset();
    static std::deque<platform::BiosKey> none;
    platform::LocalConsole().SetKeyboard(std::make_unique<FakeKeyboard>(none));
    ResetExitSteps();
  }

  // A fresh record within a test, as each case of a table wants: the fake
  // line goes with the record, so it is put back, and the terminal starts again.
  void Afresh() {
    ResetDoorState();
    UseLine(std::make_unique<FakeCallerLine>(sent, incoming, carrier));
    TerminalStartup();
  }

  // A caller on the line, the local screen mirroring it.
  static void Remote() {
    Runtime().LocalMode = false;
    Runtime().LocalEcho = true;
  }
  // A caller on the line and nothing on the local screen.
  static void RemoteOnly() {
    Runtime().LocalMode = false;
    Runtime().LocalEcho = false;
  }

  void Clear() {
    sent.clear();
    capture.Clear();
  }

  // Runs code that should end the program; gives its exit code, or -1.
  static int ExitCode(const std::function<void()>& body) {
    try {
      body();
    } catch (const ProgramEnd& end) {
      return end.code;
    }
    return -1;
  }

  static platform::Screen& Screen() { return platform::LocalConsole().screen(); }
  static void Key(std::deque<platform::BiosKey>& to, char c) {
    to.push_back({static_cast<std::uint8_t>(c), 0});
  }

  std::string sent;  // what the caller's line got
  // Before the capture, which copies what its console takes.
  testing_support::FreshPlatform freshPlatform;
  platform::ConsoleCapture capture{platform::LocalConsole()};
  std::string& localStdout = capture.stdoutBytes;  // the local copy written to the DOS standard output
  std::string& localDirect = capture.direct;       // the local copy written through the direct-video writer
  std::deque<std::uint8_t> incoming;
  std::deque<platform::BiosKey> keys;
  bool carrier = true;
  std::optional<FakeDos> dos;
  unsigned releases = 0;
  std::function<void(std::uint32_t)> onTick;
};

}  // namespace reelhouse::door::testing
