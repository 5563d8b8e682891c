#pragma once
// Code page 437 <-> UTF-8 for a caller whose terminal speaks UTF-8. The door
// and its files think in code page 437; only the bytes on the caller's line
// change, one byte at a time, so a character or an escape sequence split
// across sends or reads comes out the same as a whole one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelhouse::platform {

// The code page 437 byte 80h-FFh that shows this character; none for the
// rest (the C0 glyphs included: a typed glyph must never become a control
// key, and 7Fh's house would be read as Backspace).
[[nodiscard]] std::optional<std::uint8_t> UnicodeToCp437(char32_t character);
void AppendUtf8(char32_t character, std::string& out);

// What the first byte of a UTF-8 sequence says: how many bytes the sequence
// has, the bits of the character it carries, and the smallest character a
// sequence that long may hold (below it the form is overlong). Nothing for a
// byte that starts no sequence: ASCII, a continuation byte, C0, C1, F5h-FFh.
struct Utf8Lead {
  std::uint8_t length;
  char32_t bits;
  char32_t smallest;
};
[[nodiscard]] constexpr std::optional<Utf8Lead> ReadUtf8Lead(std::uint8_t byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return Utf8Lead{2, byte & 0x1Fu, 0x80};
  if (byte >= 0xE0 && byte <= 0xEF) return Utf8Lead{3, byte & 0x0Fu, 0x800};
  if (byte >= 0xF0 && byte <= 0xF4) return Utf8Lead{4, byte & 0x07u, 0x10000};
  return std::nullopt;
}
// A character decoded from a sequence that began with lead, as well-formed
// UTF-8 may carry it: not overlong, no surrogate, nothing past U+10FFFF.
[[nodiscard]] constexpr bool WellFormedUtf8(char32_t character, const Utf8Lead& lead) {
  return character >= lead.smallest && character <= 0x10FFFF && !(character >= 0xD800 && character <= 0xDFFF);
}

// What the door sends, as a UTF-8 terminal shows it. Every byte is its code
// page 437 character, the C0 glyphs included (10h is the door's arrow),
// except the controls a terminal acts on: NUL, BEL, BS, TAB, LF, FF, CR and
// ESC. ANSI escape sequences pass untouched, and ESC[2J gets ESC[H after it:
// a PC's ANSI driver homes the cursor on a clear, a UTF-8 terminal does not.
class Cp437ToUtf8Stream {
 public:
  // AVATAR commands (^V ..., ^Y char count) carry numbers, not characters:
  // with AVATAR on, they pass untouched as well.
  void SetAvatar(bool avatar) { avatar_ = avatar; }
  void Put(std::uint8_t byte, std::string& out);
  void Put(std::string_view bytes, std::string& out);
  // Forgets a sequence begun, as after a child program had the line.
  void Reset();

 private:
  enum class State : std::uint8_t { Text, Escape, Csi, AvatarCommand, AvatarParameters };
  void Text(std::uint8_t byte, std::string& out);
  State state_ = State::Text;
  bool avatar_ = false;
  // Of the CSI sequence so far: its parameter bytes are exactly "2".
  std::uint8_t csiLength_ = 0;
  bool csiIsTwo_ = false;
  std::uint8_t parametersLeft_ = 0;
};

// What a UTF-8 caller types, as the code page 437 bytes the door reads. ASCII
// (and with it every escape sequence a key sends) passes untouched; a
// character with no code page 437 byte, a malformed or overlong sequence and
// a sequence cut short by another byte are dropped.
class Utf8ToCp437Stream {
 public:
  void Put(std::uint8_t byte, std::string& out);
  void Put(std::string_view bytes, std::string& out);
  void Reset() { left_ = 0; }
  // True while a character begun waits for its remaining bytes.
  [[nodiscard]] bool Pending() const { return left_ != 0; }

 private:
  char32_t character_ = 0;
  Utf8Lead lead_{};  // of the character begun
  std::uint8_t left_ = 0;
};

}  // namespace reelhouse::platform
