// Cursor-position reports and the character-set decision made from them.
#include "platform/terminal/charset_probe.h"

#include <cctype>

namespace reelhouse::platform {

namespace {

constexpr char kEsc = '\x1B';
// ESC [ and two numbers of a few digits each: anything longer is not a report.
constexpr std::size_t kLongestReport = 2 + 5 + 1 + 5 + 1;

}  // namespace

std::optional<CallerCharset> ParseCallerCharset(std::string_view text) {
  std::string lower;
  for (const char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "cp437") return CallerCharset::Cp437;
  if (lower == "utf8" || lower == "utf-8") return CallerCharset::Utf8;
  if (lower == "auto") return CallerCharset::Auto;
  return std::nullopt;
}

std::optional<CursorPosition> CursorReportReader::Parse() const {
  // held_ is ESC [ digits ; digits R.
  CursorPosition position;
  int* field = &position.row;
  bool digits = false;
  for (std::size_t i = 2; i + 1 < held_.size(); ++i) {
    const char c = held_[i];
    if (c == ';' && field == &position.row && digits) {
      field = &position.column;
      digits = false;
    } else if (c >= '0' && c <= '9' && *field < 10000) {
      *field = *field * 10 + (c - '0');
      digits = true;
    } else {
      return std::nullopt;
    }
  }
  if (field != &position.column || !digits || position.row < 1 || position.column < 1) return std::nullopt;
  return position;
}

void CursorReportReader::Release(std::string& keys) {
  keys += held_;
  held_.clear();
}

std::optional<CursorPosition> CursorReportReader::Put(std::uint8_t byte, std::string& keys) {
  const char c = static_cast<char>(byte);
  if (held_.empty()) {
    if (c == kEsc) {
      held_.push_back(c);
    } else {
      keys.push_back(c);
    }
    return std::nullopt;
  }
  if (held_.size() == 1) {
    if (c == '[') {
      held_.push_back(c);
      return std::nullopt;
    }
  } else if ((c >= '0' && c <= '9') || c == ';') {
    if (held_.size() < kLongestReport) {
      held_.push_back(c);
      return std::nullopt;
    }
  } else if (c == 'R') {
    held_.push_back(c);
    if (auto position = Parse()) {
      held_.clear();
      return position;
    }
    Release(keys);
    return std::nullopt;
  }
  // Not a report: what was held is the caller's, and this byte is read afresh
  // (it may be the ESC of the next one).
  Release(keys);
  return Put(byte, keys);
}

CallerCharset DecideCallerCharset(std::optional<CursorPosition> before, std::optional<CursorPosition> after) {
  if (!before || !after || before->row != after->row) return CallerCharset::Cp437;
  const int moved = after->column - before->column;
  return moved == 1 || moved == 2 ? CallerCharset::Utf8 : CallerCharset::Cp437;
}

}  // namespace reelhouse::platform
