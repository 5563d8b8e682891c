#pragma once
// Finding out whether the caller's terminal reads UTF-8, from what it says
// rather than from how long it takes: the door asks for the cursor position,
// writes one character that is three bytes in UTF-8, and asks again. A UTF-8
// terminal moves the cursor by the character's width; a terminal that shows
// bytes (code page 437, Latin-1) moves it by three.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelhouse::platform {

enum class CallerCharset : std::uint8_t { Cp437, Utf8, Auto };

// REELHOUSE_CALLER_CHARSET's value (any case); nullopt for anything else.
[[nodiscard]] std::optional<CallerCharset> ParseCallerCharset(std::string_view text);

// U+4E2D: wide in every UTF-8 terminal (two columns, never an ambiguous
// width), and each of its bytes is a printable character of code page 437
// and Latin-1 alike (none falls among the C1 controls).
inline constexpr std::string_view kCharsetProbe = "\xE4\xB8\xAD";
// Put the cursor at the line's start, ask, draw the probe, ask again.
inline constexpr std::string_view kCharsetQuestion = "\r\x1B[6n\xE4\xB8\xAD\x1B[6n";
// Blanks what the probe drew (and what a terminal without ANSI showed of the
// questions), in a way any terminal understands.
inline constexpr std::string_view kCharsetErase = "\r            \r";

struct CursorPosition {
  int row = 0;
  int column = 0;
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

// Takes cursor-position reports (ESC [ row ; column R) out of what the caller
// sends; every other byte is handed on as typed, in order.
class CursorReportReader {
 public:
  // One byte from the line. Returns the report this byte completed; bytes
  // that turned out not to be a report are appended to keys.
  std::optional<CursorPosition> Put(std::uint8_t byte, std::string& keys);
  // True while the bytes of a report begun are held back.
  [[nodiscard]] bool Holding() const { return !held_.empty(); }
  // Hands what is held back on as keys (a report that never finished).
  void Release(std::string& keys);

 private:
  std::optional<CursorPosition> Parse() const;
  std::string held_;
};

// The decision from the two reports: UTF-8 when the probe moved the cursor by
// one or two columns on the same row, code page 437 for three (a terminal
// that shows bytes) and for anything else or a missing report.
[[nodiscard]] CallerCharset DecideCallerCharset(std::optional<CursorPosition> before,
                                                std::optional<CursorPosition> after);

}  // namespace reelhouse::platform
