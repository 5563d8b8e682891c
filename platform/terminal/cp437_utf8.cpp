// Code page 437 <-> UTF-8 on the caller's line, one byte at a time.
#include "platform/terminal/cp437_utf8.h"

#include <algorithm>
#include <array>

#include "platform/terminal/screen.h"

namespace reelhouse::platform {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kAvatarCommand = 0x16;  // ^V
constexpr std::uint8_t kAvatarRepeat = 0x19;   // ^Y char count
constexpr std::uint8_t kCsiLongest = 32;       // a longer "sequence" is text after all

// Controls a terminal acts on; every other byte below 20h is a glyph.
bool TerminalControl(std::uint8_t byte) {
  switch (byte) {
    case 0x00:  // padding
    case 0x07:  // bell
    case 0x08:  // backspace
    case 0x09:  // tab
    case 0x0A:  // line feed
    case 0x0C:  // form feed: the plain-text clear
    case 0x0D:  // carriage return
    case kEsc:
      return true;
    default:
      return false;
  }
}

// The bytes after ^V and its command byte, by command (AVATAR/0+).
std::uint8_t AvatarParameterCount(std::uint8_t command) {
  switch (command) {
    case 0x01:  // attribute
      return 1;
    case 0x08:  // row, column
      return 2;
    case 0x0A:  // scroll up, down: lines, top, left, bottom, right
    case 0x0B:
      return 5;
    case 0x0C:  // clear area: attribute, rows, columns
      return 3;
    case 0x0D:  // fill area: attribute, character, rows, columns
      return 4;
    default:  // blink, cursor moves, clear to end of line, insert mode ...
      return 0;
  }
}

// 80h-FFh by character, sorted, for the way back.
struct HighEntry {
  char32_t character;
  std::uint8_t byte;
};
std::array<HighEntry, 128> SortedHighTable() {
  std::array<HighEntry, 128> table{};
  for (int i = 0; i < 128; ++i) {
    const auto byte = static_cast<std::uint8_t>(0x80 + i);
    table[i] = {Cp437ToUnicode(byte), byte};
  }
  std::sort(table.begin(), table.end(),
            [](const HighEntry& a, const HighEntry& b) { return a.character < b.character; });
  return table;
}

}  // namespace

std::optional<std::uint8_t> UnicodeToCp437(char32_t character) {
  static const std::array<HighEntry, 128> table = SortedHighTable();
  const auto* found = std::lower_bound(table.begin(), table.end(), character,
                                       [](const HighEntry& e, char32_t c) { return e.character < c; });
  if (found == table.end() || found->character != character) return std::nullopt;
  return found->byte;
}

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void Cp437ToUtf8Stream::Reset() {
  state_ = State::Text;
  parametersLeft_ = 0;
}

void Cp437ToUtf8Stream::Put(std::string_view bytes, std::string& out) {
  for (const char c : bytes) Put(static_cast<std::uint8_t>(c), out);
}

void Cp437ToUtf8Stream::Text(std::uint8_t byte, std::string& out) {
  if (byte == kEsc) {
    out.push_back(static_cast<char>(byte));
    state_ = State::Escape;
  } else if (avatar_ && byte == kAvatarCommand) {
    out.push_back(static_cast<char>(byte));
    state_ = State::AvatarCommand;
  } else if (avatar_ && byte == kAvatarRepeat) {
    out.push_back(static_cast<char>(byte));
    parametersLeft_ = 2;
    state_ = State::AvatarParameters;
  } else if (TerminalControl(byte)) {
    out.push_back(static_cast<char>(byte));
  } else {
    AppendUtf8(Cp437ToUnicode(byte), out);
  }
}

void Cp437ToUtf8Stream::Put(std::uint8_t byte, std::string& out) {
  switch (state_) {
    case State::Text:
      Text(byte, out);
      return;
    case State::Escape:
      if (byte == '[') {
        out.push_back('[');
        csiLength_ = 0;
        csiIsTwo_ = false;
        state_ = State::Csi;
      } else if (byte >= 0x20 && byte < 0x7F) {
        out.push_back(static_cast<char>(byte));  // a two-byte escape
        state_ = State::Text;
      } else {
        state_ = State::Text;
        Text(byte, out);
      }
      return;
    case State::Csi:
      if (byte >= 0x20 && byte <= 0x3F && csiLength_ < kCsiLongest) {
        out.push_back(static_cast<char>(byte));
        csiIsTwo_ = csiLength_ == 0 && byte == '2';
        ++csiLength_;
      } else if (byte >= 0x40 && byte <= 0x7E) {
        out.push_back(static_cast<char>(byte));
        state_ = State::Text;
        if (byte == 'J' && csiIsTwo_ && csiLength_ == 1) out.append("\x1B[H");
      } else {
        // Not a sequence after all: the byte is text again.
        state_ = State::Text;
        Text(byte, out);
      }
      return;
    case State::AvatarCommand:
      out.push_back(static_cast<char>(byte));
      parametersLeft_ = AvatarParameterCount(byte);
      state_ = parametersLeft_ == 0 ? State::Text : State::AvatarParameters;
      return;
    case State::AvatarParameters:
      out.push_back(static_cast<char>(byte));
      if (--parametersLeft_ == 0) state_ = State::Text;
      return;
  }
}

void Utf8ToCp437Stream::Put(std::string_view bytes, std::string& out) {
  for (const char c : bytes) Put(static_cast<std::uint8_t>(c), out);
}

void Utf8ToCp437Stream::Put(std::uint8_t byte, std::string& out) {
  if (left_ != 0 && (byte & 0xC0) == 0x80) {
    character_ = (character_ << 6) | (byte & 0x3F);
    if (--left_ != 0) return;
    if (!WellFormedUtf8(character_, lead_)) return;
    if (const auto mapped = UnicodeToCp437(character_)) out.push_back(static_cast<char>(*mapped));
    return;
  }
  // Anything else ends a character begun: it is dropped, and this byte read afresh.
  left_ = 0;
  if (byte < 0x80) {
    out.push_back(static_cast<char>(byte));
  } else if (const auto lead = ReadUtf8Lead(byte)) {
    lead_ = *lead;
    character_ = lead->bits;
    left_ = static_cast<std::uint8_t>(lead->length - 1);
  }
  // A stray continuation byte, C0, C1 and F5h-FFh start nothing: dropped.
}

}  // namespace reelhouse::platform
