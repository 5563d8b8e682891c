#pragma once
// Drives the editor with a scripted keyboard on an in-memory screen, in a
// fresh folder that holds the catalogue. Every screen the editor puts in front
// of the sysop (before each wait for a key) is kept, in order.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/file_list_record.h"
#include "listedit/editor.h"
#include "platform/terminal/console.h"
#include "platform/terminal/screen.h"
#include "support/temp_dir.h"

namespace reelhouse::listedit::testing {

// Thrown when the editor wants a key the script does not have, so a test that
// forgets its Q fails instead of hanging.
struct ScriptExhausted {};

class ScriptKeyboard final : public platform::Keyboard {
 public:
  // Each character of text is one keystroke ('\r' is Enter, '\b' Backspace, '\x1b' Esc).
  void Type(std::string_view text) {
    for (char c : text) script_.emplace_back(platform::BiosKey{static_cast<std::uint8_t>(c), 0});
  }
  void Key(platform::BiosKey key) { script_.emplace_back(key); }
  // Runs when the editor next asks for a key, before that key is given.
  void Then(std::function<void()> action) { script_.emplace_back(std::move(action)); }

  bool KeyAvailable() override {
    RunActions();
    return !script_.empty();
  }
  platform::BiosKey PeekKey() override {
    RunActions();
    if (script_.empty()) throw ScriptExhausted{};
    return std::get<platform::BiosKey>(script_.front());
  }
  platform::BiosKey ReadKey() override {
    const platform::BiosKey key = PeekKey();
    script_.pop_front();
    return key;
  }
  [[nodiscard]] bool Empty() const { return script_.empty(); }

 private:
  void RunActions() {
    while (!script_.empty() && std::holds_alternative<std::function<void()>>(script_.front())) {
      auto action = std::get<std::function<void()>>(std::move(script_.front()));
      script_.pop_front();
      action();
    }
  }
  std::deque<std::variant<platform::BiosKey, std::function<void()>>> script_;
};

// A record given field by field, for building catalogues.
struct Entry {
  std::string name, volume, line1, line2, line3;
};

std::string CatalogueBytes(const std::vector<Entry>& entries);
// n records, record i named "FILE<i>.ZIP" on volume "<i mod 1000>".
std::string NumberedCatalogue(int records);
// The characters of row (1-based) from column to column, as code page 437 bytes.
std::string Cells(const platform::Screen& screen, int row, int from = 1, int to = platform::kScreenColumns);
// The row with trailing blanks cut.
std::string Trimmed(const platform::Screen& screen, int row);

class ListEditTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the editor to its end; the exit code.
  int Run();
  [[nodiscard]] std::string FileBytes(const std::string& name = "Filelist.dat") const {
    return dir.Read(name);
  }
  // The "Current Record [n]" shown on a kept screen, or -1.
  [[nodiscard]] static int ShownNumber(const platform::Screen& screen);
  // A screen kept while the menu waits for a command: the cursor behind " (Q)uit".
  [[nodiscard]] static bool AtCommandWait(const platform::Screen& screen);
  // The record number of every screen that waited for a command, in order.
  [[nodiscard]] std::vector<int> ShownNumbers() const;

  testing_support::TempDir dir;
  std::filesystem::path previousDir;
  platform::Screen screen;
  ScriptKeyboard keys;
  std::vector<platform::Screen> shown;
  EditorConsole io{screen, keys, [this] { shown.push_back(screen); }};
};

}  // namespace reelhouse::listedit::testing
