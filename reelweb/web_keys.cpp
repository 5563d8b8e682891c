#include "reelweb/web_keys.h"

#include <array>

namespace reelhouse::reelweb {

namespace {

struct NamedKey {
  std::string_view name;
  char final;  // the sequence's last byte
  int number;  // ESC [ number ~ when not 0
  bool ss3;    // ESC O final without modifiers
};

constexpr std::array<NamedKey, 22> kNamedKeys{{
    {"F1", 'P', 0, true},         {"F2", 'Q', 0, true},         {"F3", 'R', 0, true},
    {"F4", 'S', 0, true},         {"F5", '~', 15, false},       {"F6", '~', 17, false},
    {"F7", '~', 18, false},       {"F8", '~', 19, false},       {"F9", '~', 20, false},
    {"F10", '~', 21, false},      {"F11", '~', 23, false},      {"F12", '~', 24, false},
    {"ArrowUp", 'A', 0, false},   {"ArrowDown", 'B', 0, false}, {"ArrowRight", 'C', 0, false},
    {"ArrowLeft", 'D', 0, false}, {"Home", 'H', 0, false},      {"End", 'F', 0, false},
    {"Insert", '~', 2, false},    {"Delete", '~', 3, false},    {"PageUp", '~', 5, false},
    {"PageDown", '~', 6, false},
}};

int ModifierNumber(KeyModifiers m) { return 1 + (m.shift ? 1 : 0) + (m.alt ? 2 : 0) + (m.ctrl ? 4 : 0); }

// The length of the UTF-8 character text begins with (1 for a stray byte).
std::size_t FirstCharacter(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(size, text.size());
}

}  // namespace

std::string NamedKeyBytes(std::string_view name, KeyModifiers modifiers) {
  if (name == "Enter") return "\r";
  if (name == "Backspace") return "\x7f";
  if (name == "Tab") return "\t";
  if (name == "Escape") return "\x1b";
  for (const NamedKey& key : kNamedKeys) {
    if (key.name != name) continue;
    const int m = ModifierNumber(modifiers);
    std::string out = "\x1b";
    if (key.number != 0) {
      out += "[" + std::to_string(key.number);
      if (m > 1) out += ";" + std::to_string(m);
    } else if (m > 1) {
      out += "[1;" + std::to_string(m);
    } else {
      out += key.ss3 ? "O" : "[";
    }
    out.push_back(key.final);
    return out;
  }
  return {};
}

std::string TextKeyBytes(std::string_view text, KeyModifiers modifiers) {
  if (text.empty()) return {};
  if (!modifiers.alt && !modifiers.ctrl) return std::string(text);
  const std::string_view first = text.substr(0, FirstCharacter(text));
  const char c = first[0];
  if (modifiers.ctrl && !modifiers.alt) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '@' && c <= '_'))
      return std::string(1, static_cast<char>(c & 0x1F));
    return std::string(first);
  }
  // Alt: a printable ASCII character in the form the door's decoder reads as
  // the BIOS Alt key; anything else goes as it was typed.
  if (first.size() == 1 && c > 0x20 && c < 0x7F)
    return "\x1b[27;3;" + std::to_string(static_cast<int>(c)) + "~";
  return std::string(first);
}

}  // namespace reelhouse::reelweb
