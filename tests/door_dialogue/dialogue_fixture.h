#pragma once
// The dialogue on a local console with a scripted keyboard, a board folder
// made current for the test, and the local output kept as it is written.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/file_list_record.h"
#include "common/program_end.h"
#include "door/dialogue/dialogue_data.h"
#include "door/dialogue/main_flow.h"
#include "door/runtime/current_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/terminal.h"
#include "door_runtime/fake_caller_line.h"
#include "door_runtime/fake_dos.h"
#include "platform/dos/change_directory.h"
#include "platform/dos/current_dir.h"
#include "platform/pc/command_interpreter.h"
#include "platform/terminal/console.h"
#include "support/catalogue.h"
#include "support/fresh_platform.h"
#include "support/scripted_keyboard.h"
#include "support/temp_dir.h"

namespace reelhouse::door::testing {

using testing_support::ScriptedKeyboard;

struct NoMoreKeys : std::runtime_error {
  NoMoreKeys() : std::runtime_error("the dialogue waited for a key the script does not have") {}
};

using testing_support::CatalogueBytes;
using testing_support::Entry;

// A command interpreter that starts nothing: it keeps every tail as the child
// would get it, lets the test act for the child, and ends with the code the
// test gives (0 unless said).
class RecordingInterpreter final : public platform::CommandInterpreter {
 public:
  platform::ChildResult Run(std::string_view tail, const std::vector<std::string>&) override {
    tails.emplace_back(tail);
    return {true, onRun ? onRun(tail) : 0};
  }
  std::vector<std::string> tails;
  std::function<int(std::string_view tail)> onRun;
};

class DialogueFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Table tests run SetUp again per case: every case starts afresh.
    board = std::make_unique<testing_support::TempDir>();
    keys.clear();
    capture.Clear();
    stdoutText.clear();
    releases = 0;
    idlePasses = 0;
    onRelease = nullptr;
    ResetDoorState();
    ResetExitSteps();
    ResetDialogue();
    // The platform is the test's own; a table's next case blanks its screen.
    platform::LocalConsole().screen() = platform::Screen{};
    platform::LocalConsole().SetKeyboard(std::make_unique<ScriptedKeyboard>(keys));
    // Every time-slice release is one tick of the door's clock: with a
    // caller on the line the watch on the call ends every wait in time.
    dos.emplace();
    dos->onIdle = [this] {
      ++releases;
      if (onRelease) onRelease();
      // Local key waits release on every pass: many passes with an empty
      // script means the dialogue waits for a key the test never gives.
      if (Runtime().LocalMode && keys.empty() && ++idlePasses > 1000) throw NoMoreKeys();
      // With a caller, a wait the watch did not end by three minutes never ends.
      if (!Runtime().LocalMode && Runtime().IdleTicks.load() > 3 * kTicksPerMinute) throw NoMoreKeys();
      if (!keys.empty()) idlePasses = 0;
    };
    TerminalStartup();
    previousDir = platform::CurrentDosDir();
    ASSERT_EQ(platform::ChangeDirectory(board->path().string()), 0);
  }

  void TearDown() override {
    ResetDoorState();
    (void)platform::ChangeDirectory(previousDir);
    dos.reset();
    static std::deque<platform::BiosKey> none;
    platform::LocalConsole().SetKeyboard(std::make_unique<ScriptedKeyboard>(none));
    ResetExitSteps();
    ResetDialogue();
  }

  // A control file whose first line is the catalogue's folder prefix.
  void WriteControl(std::string_view fileListDir = "") {
    board->Write("reelhous.ctl",
                 std::string(fileListDir) +
                     "\r\nDL\\\r\nTAPE\\\r\nDSZ\\\r\n1\r\n\r\nUSERS.DAT\r\nDOOR.SYS\r\nC:\\\r\nC:\\\r\n");
  }
  void WriteCatalogue(const std::vector<FileListRecord>& records, const std::string& name = "FILELIST.DAT") {
    board->Write(name, CatalogueBytes(records));
  }

  // A caller on a fake line (what it is sent kept in sent, carrier as the
  // test sets it), the local screen mirroring the dialogue; the caller's
  // keys still come from the script.
  void CallerOnLine() {
    sent.clear();
    carrier = true;
    Runtime().LocalMode = false;
    Runtime().LocalEcho = true;
    UseLine(std::make_unique<FakeCallerLine>(sent, noCallerBytes, carrier));
  }

  // Keys as typed; Enter is "\r".
  void Type(std::string_view text) {
    for (const char c : text) keys.push_back({static_cast<std::uint8_t>(c), 0});
  }
  // Past the title's display-mode menu, keeping the local screen on direct video.
  void PickDirectVideo() { Type("C"); }

  // Runs the dialogue to its end; gives the exit code and keeps what it wrote
  // on the standard output (the run-time error report).
  int Run() {
    ::testing::internal::CaptureStdout();
    int code = -1;
    try {
      code = RunDialogue();
    } catch (const ProgramEnd& end) {
      code = end.code;
    } catch (...) {
      stdoutText = ::testing::internal::GetCapturedStdout();
      throw;
    }
    stdoutText = ::testing::internal::GetCapturedStdout();
    return code;
  }

  [[nodiscard]] std::size_t Count(std::string_view text) const {
    std::size_t count = 0;
    for (std::size_t at = local.find(text); at != std::string::npos; at = local.find(text, at + 1)) ++count;
    return count;
  }

  static platform::Screen& Screen() { return platform::LocalConsole().screen(); }

  std::unique_ptr<testing_support::TempDir> board;
  std::string previousDir;
  std::deque<platform::BiosKey> keys;
  // Before the capture, which copies what its console takes.
  testing_support::FreshPlatform freshPlatform;
  platform::ConsoleCapture capture{platform::LocalConsole()};
  std::string& local = capture.all;  // everything written to the local screen
  std::string stdoutText;
  std::string sent;  // what the caller's line got
  bool carrier = true;
  std::deque<std::uint8_t> noCallerBytes;  // the caller types through the script instead
  std::optional<FakeDos> dos;
  unsigned releases = 0;
  unsigned idlePasses = 0;
  std::function<void()> onRelease;
};

}  // namespace reelhouse::door::testing
