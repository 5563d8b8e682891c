#include "listedit/description_readers.h"

#include <algorithm>
#include <optional>

#include "platform/terminal/cp437_utf8.h"

namespace reelhouse::listedit {

namespace {

constexpr char kEscape = '\x1B';
constexpr char kEndOfText = '\x1A';  // Ctrl-Z, the DOS end of a text file
constexpr char kEndOfDescription = '\x04';

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Letters and digits, the accented letters of code page 437 (128 to 165) included.
bool IsWordCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (u >= 0x80 && u <= 0xA5);
}

// Lines separated by '\n', without colour codes or control characters.
std::string CleanText(std::string_view text) {
  std::string out;
  out.reserve(std::min<std::size_t>(text.size(), 4096));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == kEndOfText) break;
    if (c == '\r' || c == '\n') {
      // CR LF, LF CR and lone CR or LF each end one line.
      if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c) ++i;
      out.push_back('\n');
    } else if (c == kEscape) {
      if (i + 1 < text.size() && text[i + 1] == '[') {
        // CSI: parameters and intermediates up to the final byte.
        i += 2;
        while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
               static_cast<unsigned char>(text[i]) <= 0x3F)
          ++i;
        // i is now on the final byte (or past the end); the loop's ++i steps over it.
      } else {
        ++i;  // a two-byte escape
      }
    } else if (c == '@' && i + 3 < text.size() && (text[i + 1] == 'X' || text[i + 1] == 'x') &&
               IsHex(text[i + 2]) && IsHex(text[i + 3])) {
      i += 3;
    } else if (c == '\t') {
      out.push_back(' ');
    } else if (u < 0x20 || u == 0x7F) {
      // other control characters are dropped
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string_view Trim(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return line;
}

// Appends one source line to the kept lines, cut at word boundaries.
void WrapLine(std::string_view line, std::vector<std::string>& lines) {
  if (line.size() <= kDescriptionWidth) {
    lines.emplace_back(line);
    return;
  }
  std::string current;
  while (!line.empty() && lines.size() < kDescriptionLines) {
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (line.empty()) break;
    std::size_t end = 0;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    std::string_view word = line.substr(0, end);
    line.remove_prefix(end);
    while (!word.empty()) {
      const std::size_t need = current.empty() ? word.size() : current.size() + 1 + word.size();
      if (need <= kDescriptionWidth) {
        if (!current.empty()) current.push_back(' ');
        current.append(word);
        word = {};
      } else if (current.empty()) {
        // A word longer than a whole line is cut.
        lines.emplace_back(word.substr(0, kDescriptionWidth));
        word.remove_prefix(kDescriptionWidth);
      } else {
        lines.push_back(std::move(current));
        current.clear();
      }
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    std::size_t next = end + 1;
    if (next < text.size() && (text[next] == '\r' || text[next] == '\n') && text[next] != text[end]) ++next;
    text.remove_prefix(next);
  }
  return lines;
}

// The characters of well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF), or nothing when the bytes are not that.
std::optional<std::u32string> DecodeUtf8(std::string_view bytes) {
  std::u32string characters;
  bool beyondAscii = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      characters.push_back(lead);
      ++i;
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > bytes.size()) return std::nullopt;
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto more = static_cast<unsigned char>(bytes[i + k]);
      if ((more & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (more & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    characters.push_back(c);
    beyondAscii = true;
    i += length;
  }
  if (!beyondAscii) return std::nullopt;
  return characters;
}

// Description texts are code page 437. A text that is well-formed UTF-8 with
// characters beyond ASCII was written on a newer system: its characters
// become their code page 437 bytes, "?" where there is none. (Code page 437
// text is almost never well-formed UTF-8: its box and block characters do not
// follow each other in that pattern.)
std::string AsCp437(std::string_view bytes) {
  const std::optional<std::u32string> characters = DecodeUtf8(bytes);
  if (!characters) return std::string(bytes);
  std::string out;
  out.reserve(characters->size());
  for (const char32_t c : *characters) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(platform::UnicodeToCp437(c).value_or('?')));
    }
  }
  return out;
}

std::string_view BeforeEndOfText(std::string_view bytes) {
  const std::size_t end = bytes.find(kEndOfText);
  return end == std::string_view::npos ? bytes : bytes.substr(0, end);
}

}  // namespace

std::string UpperName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

Description ShapeDescription(std::string_view text) {
  const std::string clean = CleanText(text);
  std::vector<std::string> lines;
  std::string_view rest = clean;
  while (!rest.empty() && lines.size() < kDescriptionLines) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (std::any_of(line.begin(), line.end(), IsWordCharacter)) WrapLine(line, lines);
  }
  Description description;
  for (std::size_t i = 0; i < kDescriptionLines && i < lines.size(); ++i) description.lines[i] = lines[i];
  return description;
}

DizReading ReadDiz(std::string_view bytes) {
  const std::string converted = AsCp437(BeforeEndOfText(bytes));
  const std::string_view text = converted;
  // Text has no NULs and few control bytes besides line ends, tabs and escapes.
  std::size_t controls = 0;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 0) return {{}, false};
    if ((u < 0x20 && c != '\r' && c != '\n' && c != '\t' && c != kEscape) || u == 0x7F) ++controls;
  }
  if (controls * 8 > text.size()) return {{}, false};
  return {ShapeDescription(text), true};
}

std::vector<ListedDescription> ReadFilesBbs(std::string_view bytes) {
  std::vector<ListedDescription> entries;
  bool continues = false;  // the line above was an entry that can go on
  const std::string text = AsCp437(BeforeEndOfText(bytes));
  for (const std::string_view line : SplitLines(text)) {
    if (line.empty()) {
      continues = false;
      continue;
    }
    if (IsBlank(line.front())) {
      if (!continues) continue;
      std::string_view more = Trim(line);
      if (!more.empty() && (more.front() == '|' || more.front() == '+')) more = Trim(more.substr(1));
      if (more.empty()) continue;
      std::string& text = entries.back().text;
      text.push_back('\n');
      text.append(more);
      continue;
    }
    std::size_t end = 0;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    entries.push_back({UpperName(line.substr(0, end)), std::string(Trim(line.substr(end)))});
    continues = true;
  }
  return entries;
}

std::vector<ListedDescription> ReadDescriptIon(std::string_view bytes) {
  std::vector<ListedDescription> entries;
  const std::string converted = AsCp437(BeforeEndOfText(bytes));
  for (std::string_view line : SplitLines(converted)) {
    line = Trim(line);
    if (line.empty()) continue;
    std::string_view name;
    if (line.front() == '"') {
      const std::size_t close = line.find('"', 1);
      if (close == std::string_view::npos) continue;
      name = line.substr(1, close - 1);
      line.remove_prefix(close + 1);
    } else {
      std::size_t end = 0;
      while (end < line.size() && !IsBlank(line[end])) ++end;
      name = line.substr(0, end);
      line.remove_prefix(end);
    }
    const std::size_t stop = line.find(kEndOfDescription);
    if (stop != std::string_view::npos) line = line.substr(0, stop);
    std::string text;
    for (std::string_view rest = Trim(line);;) {
      const std::size_t mark = rest.find("\\n");
      text.append(rest.substr(0, mark));
      if (mark == std::string_view::npos) break;
      text.push_back('\n');
      rest.remove_prefix(mark + 2);
    }
    if (!name.empty()) entries.push_back({UpperName(name), std::move(text)});
  }
  return entries;
}

}  // namespace reelhouse::listedit
