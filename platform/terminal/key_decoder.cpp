#include "platform/terminal/key_decoder.h"

#include <array>

#include "platform/terminal/cp437_utf8.h"

namespace reelhouse::platform {

namespace {
constexpr char kEscByte = 0x1B;
constexpr std::size_t kLongestSequence = 32;

constexpr BiosKey Extended(std::uint8_t scanCode) { return BiosKey{0, scanCode}; }

// US-layout scan codes of the printable ASCII characters 20h-7Eh.
constexpr std::array<std::uint8_t, 95> kPrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34,
    0x35,  //  !"#$%&'()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34,
    0x35,  // 0-9:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31,
    0x18,  // @A-O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07,
    0x0C,  // P-Z[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31,
    0x18,                                                                                      // `a-o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,  // p-z{|}~
};

// F1-F10 (index 0-9) and F11, F12 (10, 11): plain, Shift, Ctrl, Alt.
constexpr std::uint8_t FunctionScan(int index, int modifiers) {
  const bool shift = modifiers & 1, alt = modifiers & 2, ctrl = modifiers & 4;
  if (index >= 10) {
    const int k = index - 10;
    if (alt) return static_cast<std::uint8_t>(0x8B + k);
    if (ctrl) return static_cast<std::uint8_t>(0x89 + k);
    if (shift) return static_cast<std::uint8_t>(0x87 + k);
    return static_cast<std::uint8_t>(0x85 + k);
  }
  if (alt) return static_cast<std::uint8_t>(0x68 + index);
  if (ctrl) return static_cast<std::uint8_t>(0x5E + index);
  if (shift) return static_cast<std::uint8_t>(0x54 + index);
  return static_cast<std::uint8_t>(scan::kF1 + index);
}

// The key of a final letter of ESC [ ... or ESC O ...; 0 when none.
std::uint8_t LetterScan(char final, int modifiers) {
  switch (final) {
    case 'A':
      return scan::kUp;
    case 'B':
      return scan::kDown;
    case 'C':
      return scan::kRight;
    case 'D':
      return scan::kLeft;
    case 'H':
      return scan::kHome;
    case 'F':
      return scan::kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return FunctionScan(final - 'P', modifiers);
    default:
      return 0;
  }
}

// ESC [ n ~ of the VT220 and its followers.
std::uint8_t TildeScan(int n, int modifiers) {
  switch (n) {
    case 1:
    case 7:
      return scan::kHome;
    case 2:
      return scan::kIns;
    case 3:
      return scan::kDel;
    case 4:
    case 8:
      return scan::kEnd;
    case 5:
      return scan::kPgUp;
    case 6:
      return scan::kPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return FunctionScan(n - 11, modifiers);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return FunctionScan(n - 12, modifiers);
    case 23:
    case 24:
      return FunctionScan(n - 13, modifiers);
    default:
      return 0;
  }
}

// Alt with a letter gives the letter's scan code, with a digit or - =
// codes 78h-83h, the character 0; other characters come as they are.
BiosKey AltKey(int ch) {
  if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
  if (ch >= 'A' && ch <= 'Z') return Extended(kPrintableScan[static_cast<std::size_t>(ch - 0x20)]);
  if (ch >= '1' && ch <= '9') return Extended(static_cast<std::uint8_t>(0x78 + (ch - '1')));
  if (ch == '0') return Extended(0x81);
  if (ch == '-') return Extended(0x82);
  if (ch == '=') return Extended(0x83);
  return ch > 0 && ch < 0x80 ? CharKey(static_cast<std::uint8_t>(ch)) : BiosKey{};
}

// Each reader below takes one key from the front of the bytes and returns how
// many bytes it took, or 0 when the bytes so far are the start of something
// longer.

// ESC O x: the cursor and function keys in application mode.
std::size_t ParseSs3(std::string_view in, std::vector<BiosKey>& keys) {
  if (in.size() < 3) return 0;
  const char final = in[2];
  if (const std::uint8_t s = LetterScan(final, 0)) {
    keys.push_back(Extended(s));
  } else if (final == 'M') {
    keys.push_back(CharKey('\r'));
  } else if (final >= 'p' && final <= 'y') {  // keypad digits in application mode
    keys.push_back(CharKey(static_cast<std::uint8_t>('0' + (final - 'p'))));
  }
  return 3;
}

// The key a CSI sequence's final byte ends, from its parameters.
void CsiKey(char final, const std::array<int, 4>& params, std::size_t count, std::vector<BiosKey>& keys) {
  const int modifiers = count >= 2 && params[1] > 1 ? params[1] - 1 : 0;
  if (final == '~' && params[0] == 27 && count >= 3) {
    // CSI 27 ; m ; c ~: a character with modifiers (xterm's modifyOtherKeys,
    // and how reelview sends the Alt keys).
    keys.push_back((modifiers & 2) != 0 ? AltKey(params[2]) : CharKey(static_cast<std::uint8_t>(params[2])));
    return;
  }
  std::uint8_t s = 0;
  if (final == '~') {
    s = TildeScan(params[0], modifiers);
  } else if (final == 'Z') {
    s = scan::kTab;  // Shift-Tab
  } else {
    s = LetterScan(final, modifiers);
  }
  if (s != 0) keys.push_back(Extended(s));
}

// ESC [ parameters final.
std::size_t ParseCsi(std::string_view in, std::vector<BiosKey>& keys) {
  if (in.size() < 3) return 0;
  if (in[2] == '[') {  // the Linux console's F1-F5
    if (in.size() < 4) return 0;
    if (in[3] >= 'A' && in[3] <= 'E') keys.push_back(Extended(FunctionScan(in[3] - 'A', 0)));
    return 4;
  }
  std::array<int, 4> params{};
  std::size_t count = 0;
  for (std::size_t i = 2; i < in.size(); ++i) {
    const char c = in[i];
    if (c >= '0' && c <= '9') {
      if (count == 0) count = 1;
      if (count <= params.size()) {
        int& p = params[count - 1];
        p = p < 1000 ? p * 10 + (c - '0') : p;
      }
    } else if (c == ';') {
      ++count;
    } else if (c >= 0x20 && c <= 0x3F) {
      // private markers and intermediates: nothing of ours
    } else if (c >= 0x40 && c <= 0x7E) {
      CsiKey(c, params, count, keys);
      return i + 1;
    } else {
      return i;  // broken off: the sequence so far is swallowed
    }
    if (i + 1 >= kLongestSequence) return i + 1;
  }
  return 0;
}

std::size_t ParseEscape(std::string_view in, std::vector<BiosKey>& keys) {
  if (in.size() < 2) return 0;
  if (in[1] == 'O') return ParseSs3(in, keys);
  if (in[1] == '[') return ParseCsi(in, keys);
  keys.push_back(BiosKey{27, scan::kEsc});  // Esc, then whatever follows on its own
  return 1;
}

// A UTF-8 character, as code page 437 when it has a place there.
std::size_t ParseUtf8(std::string_view in, std::vector<BiosKey>& keys) {
  const auto lead = ReadUtf8Lead(static_cast<std::uint8_t>(in[0]));
  if (!lead) return 1;  // not a lead byte
  const std::size_t length = lead->length;
  char32_t u = lead->bits;
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= in.size()) return 0;
    const auto c = static_cast<std::uint8_t>(in[i]);
    if ((c & 0xC0) != 0x80) return i;  // a broken character is dropped
    u = (u << 6) | (c & 0x3F);
  }
  if (const auto cp = UnicodeToCp437(u)) keys.push_back(BiosKey{*cp, 0});
  return length;
}

std::size_t ParseOne(std::string_view in, std::vector<BiosKey>& keys) {
  const auto b = static_cast<std::uint8_t>(in[0]);
  if (b == 0x1B) return ParseEscape(in, keys);
  if (b < 0x80) {
    keys.push_back(CharKey(b));
    return 1;
  }
  return ParseUtf8(in, keys);
}

}  // namespace

BiosKey CharKey(std::uint8_t ch) {
  switch (ch) {
    case 27:
      return {27, scan::kEsc};
    case '\r':
      return {13, scan::kEnter};
    case '\n':
      return {10, scan::kEnter};
    case 8:
    case 127:
      return {8, scan::kBackspace};
    case '\t':
      return {9, scan::kTab};
    case 0:
      return {0, 0x03};  // Ctrl-@, as the BIOS gives Ctrl-2
    default:
      break;
  }
  if (ch >= 0x20 && ch <= 0x7E) return {ch, kPrintableScan[ch - 0x20]};
  if (ch >= 1 && ch <= 26) return {ch, kPrintableScan['a' + ch - 1 - 0x20]};  // Ctrl and a letter
  return {ch, 0};
}

std::vector<BiosKey> KeyDecoder::Feed(std::string_view bytes) {
  buffer_.append(bytes);
  std::vector<BiosKey> keys;
  Decode(keys, false);
  return keys;
}

std::vector<BiosKey> KeyDecoder::Flush() {
  std::vector<BiosKey> keys;
  Decode(keys, true);
  return keys;
}

void KeyDecoder::Decode(std::vector<BiosKey>& keys, bool flushing) {
  std::size_t start = 0;
  while (start < buffer_.size()) {
    const std::string_view rest(buffer_.data() + start, buffer_.size() - start);
    const std::size_t used = ParseOne(rest, keys);
    if (used > 0) {
      start += used;
    } else if (!flushing) {
      break;
    } else if (rest[0] == kEscByte) {
      keys.push_back(BiosKey{27, scan::kEsc});
      ++start;
    } else {
      start = buffer_.size();  // the start of a UTF-8 character that never came
    }
  }
  buffer_.erase(0, start);
}

std::vector<BiosKey> DecodeKeys(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<BiosKey> keys = decoder.Feed(bytes);
  for (const BiosKey& key : decoder.Flush()) keys.push_back(key);
  return keys;
}

}  // namespace reelhouse::platform
