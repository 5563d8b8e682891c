/*
 * Builds line input and whole-number entry out of single keystrokes for the catalogue editor. Each
 * key read draws the screen, takes a key, and ends the program if the terminal has gone. The line
 * reader keeps its string and the echo on the screen in step, and the number reader parses its
 * finished lines.
 */
#include "listedit/editor_console.h"

#include <poll.h>

#include <limits>

#include "common/program_end.h"
#include "platform/host/clock.h"

namespace reelhouse::listedit {

namespace {

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kDelete = 127;  // what many terminals send for Backspace

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Takes the last echoed character off the screen. The echo may have wrapped
// onto the next row, so stepping back can cross to the end of the row above.
void EraseLastEcho(platform::Screen& screen) {
  const platform::Rect window = screen.WindowRect();
  int column = screen.CursorColumn();
  int row = screen.CursorRow();
  if (column > window.left) {
    --column;
  } else if (row > window.top) {
    --row;
    column = window.right;
  } else {
    return;
  }
  // The blank takes the current text attribute, so the erased cell keeps the colour of the input
  // field.
  screen.Put(column, row, platform::Cell{' ', screen.TextAttr()});
  screen.SetCursorAbsolute(column, row);
}

void EndIfTerminalGone(EditorConsole& io) {
  if (io.terminalGone && io.terminalGone()) EndProgram(0);
}

}  // namespace

std::uint8_t ReadKeyChar(EditorConsole& io) {
  io.present();
  const platform::BiosKey key = io.keyboard.ReadKey();
  // Checked before the key is used, so nothing read from a closed terminal reaches the line being
  // typed.
  EndIfTerminalGone(io);
  return key.ch;
}

void WaitForKeyWaiting(EditorConsole& io) {
  io.present();
  while (!io.keyboard.KeyAvailable()) {
    EndIfTerminalGone(io);
    const int fd = io.keyboard.WaitDescriptor();
    if (fd >= 0) {
      // The 100 ms limit brings the loop back to the terminal check even when the descriptor stays
      // silent.
      pollfd waitFor{fd, POLLIN, 0};
      (void)poll(&waitFor, 1, 100);
    } else {
      platform::CurrentClock().SleepMs(20);
    }
  }
}

std::string ReadConsoleLine(EditorConsole& io) {
  std::string line;
  for (;;) {
    const std::uint8_t ch = ReadKeyChar(io);
    if (ch == kEnter) break;
    if (ch == kBackspace || ch == kDelete) {
      if (!line.empty()) {
        line.pop_back();
        EraseLastEcho(io.screen);
      }
    } else if (ch == kEsc) {
      for (; !line.empty(); line.pop_back()) EraseLastEcho(io.screen);
    } else if (ch >= 32 && line.size() < kLineInputMax) {
      // Extended keys (character 0) and other control keys are not text.
      line.push_back(static_cast<char>(ch));
      io.screen.Write(line.substr(line.size() - 1));
    }
  }
  io.screen.Write("\r\n");
  return line;
}

NumberWord ParseNumberWord(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  if (start == line.size()) return {};
  std::size_t end = start;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  std::string_view word = line.substr(start, end - start);

  // From here the line counts as not blank, so a word such as "12x" ends ReadWholeNumber with no
  // value instead of making it read another line.
  NumberWord result{false, std::nullopt};
  bool negative = false;
  if (word.front() == '+' || word.front() == '-') {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  if (word.empty()) return result;
  std::int64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return result;
    value = value * 10 + (c - '0');
    // Stopping here keeps long digit strings from overflowing. One past the maximum may pass,
    // because -2147483648 needs it; without the minus sign, 2147483648 is refused after the loop.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return result;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return result;
  result.value = static_cast<std::int32_t>(value);
  return result;
}

std::optional<std::int32_t> ReadWholeNumber(EditorConsole& io) {
  for (;;) {
    const NumberWord word = ParseNumberWord(ReadConsoleLine(io));
    if (!word.blank) return word.value;
  }
}

}  // namespace reelhouse::listedit
