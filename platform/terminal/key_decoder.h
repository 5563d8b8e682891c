#pragma once
// Turns what a terminal sends for a key press into BIOS keystrokes.
//
// Function and other extended keys become character 0 with the PC scan code:
// F1-F10 3Bh-44h, F11/F12 85h/86h (with Shift, Ctrl or Alt the BIOS's shifted
// codes: 54h-5Dh, 5Eh-67h, 68h-71h), Up 48h, Down 50h, Left 4Bh, Right 4Dh,
// Home 47h, End 4Fh, PgUp 49h, PgDn 51h, Ins 52h, Del 53h. Understood forms:
// xterm (ESC O P..S, ESC [ A.., ESC [ 1 ; m X), VT220 (ESC [ n ~) and the Linux
// console (ESC [ [ A..E). A character with modifiers as ESC [ 27 ; m ; c ~
// (xterm's modifyOtherKeys; reelview sends the Alt keys so) gives, with Alt,
// the BIOS's Alt key: character 0 and the letter's scan code, 78h-81h for
// the digits 1-9 and 0, 82h and 83h for - and =. Other escape sequences are
// swallowed whole.
//
// A lone ESC is the Esc key (27, scan 01h) once no byte follows it: the reader
// says so with Flush(). Enter gives 13 (1Ch), Backspace (127 or 8) gives 8
// (0Eh), Tab 9 (0Fh); other ASCII gives its byte with its US-layout scan code.
// UTF-8 characters that code page 437 has become that byte with scan 0; other
// UTF-8 characters are dropped.

#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/keyboard.h"

namespace reelhouse::platform {

class KeyDecoder {
 public:
  // Adds bytes and returns the keys they complete.
  std::vector<BiosKey> Feed(std::string_view bytes);
  // Whether a sequence is open that more bytes could still complete.
  [[nodiscard]] bool Pending() const { return !buffer_.empty(); }
  // No more bytes are coming for now: an open ESC is the Esc key, and an
  // unfinished sequence after it is taken as the keys it was typed as.
  std::vector<BiosKey> Flush();

 private:
  void Decode(std::vector<BiosKey>& keys, bool flushing);
  std::string buffer_;
};

// The keys of a complete recording of terminal input.
[[nodiscard]] std::vector<BiosKey> DecodeKeys(std::string_view bytes);

// An ordinary character's keystroke: the byte and a plausible scan code.
[[nodiscard]] BiosKey CharKey(std::uint8_t ch);

// The BIOS scan codes the door acts on.
namespace scan {
inline constexpr std::uint8_t kEsc = 0x01, kBackspace = 0x0E, kTab = 0x0F, kEnter = 0x1C;
inline constexpr std::uint8_t kF1 = 0x3B, kF2 = 0x3C, kF7 = 0x41, kF8 = 0x42, kF9 = 0x43, kF10 = 0x44;
inline constexpr std::uint8_t kF11 = 0x85, kF12 = 0x86;
inline constexpr std::uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D;
inline constexpr std::uint8_t kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;
}  // namespace scan

}  // namespace reelhouse::platform
