#pragma once
// What every description the import keeps must be, whatever it was read from:
// at most three lines of at most 40 characters, no control characters, no
// blank at either end, and no line after an empty one.
#include <cstdlib>
#include <string_view>

#include "listedit/description_readers.h"

inline void CheckDescription(const reelhouse::listedit::Description& description) {
  bool ended = false;
  for (const std::string& line : description.lines) {
    if (line.size() > reelhouse::listedit::kDescriptionWidth) std::abort();
    if (ended && !line.empty()) std::abort();
    if (line.empty()) ended = true;
    for (const char c : line) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F) std::abort();
    }
    if (!line.empty() && (line.front() == ' ' || line.back() == ' ')) std::abort();
  }
}

// The entries a description file's reader gave for any bytes: each named,
// with none of badInName in the name and none of badInText in the text, and
// a text that shapes as above.
template <typename Entries>
void CheckEntries(const Entries& entries, std::string_view badInName, std::string_view badInText) {
  for (const auto& entry : entries) {
    if (entry.name.empty() || entry.name.find_first_of(badInName) != std::string::npos) std::abort();
    if (entry.text.find_first_of(badInText) != std::string::npos) std::abort();
    CheckDescription(reelhouse::listedit::ShapeDescription(entry.text));
  }
}
