#pragma once
// What the editor needs of the local console: the screen it draws on, the
// keyboard, and a way to put the screen in front of the sysop before each wait.
// The console itself has no line input, so the editor brings its own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal/console.h"
#include "platform/terminal/screen.h"

namespace reelhouse::listedit {

struct EditorConsole {
  platform::Screen& screen;
  platform::Keyboard& keyboard;
  std::function<void()> present;
  // True once the sysop's terminal has gone and no key will ever come; the
  // editor then ends at once, as after Q, dropping a change being typed.
  std::function<bool()> terminalGone = {};
};

// The console's line input holds at most this many characters.
inline constexpr std::size_t kLineInputMax = 126;

// Waits for one key (without echo) and returns its character; 0 for extended keys.
[[nodiscard]] std::uint8_t ReadKeyChar(EditorConsole& io);
// Waits until a key is waiting; the key stays waiting.
void WaitForKeyWaiting(EditorConsole& io);

// Reads a line with echo at the cursor: Backspace deletes the last character,
// Esc the whole line, Enter ends it and moves to the start of the next line.
[[nodiscard]] std::string ReadConsoleLine(EditorConsole& io);

// The first blank-separated word of a line as a whole number (an optional
// sign and decimal digits, within the 32-bit range the number reading holds);
// nothing when the line is blank.
struct NumberWord {
  bool blank = true;                  // the line held nothing but blanks
  std::optional<std::int32_t> value;  // empty when the word is not a whole number
};
[[nodiscard]] NumberWord ParseNumberWord(std::string_view line);

// Reads lines until one holds a word: blank lines are skipped, the rest of the
// number's line is dropped. Nothing when that word is not a whole number.
[[nodiscard]] std::optional<std::int32_t> ReadWholeNumber(EditorConsole& io);

}  // namespace reelhouse::listedit
