#pragma once
// The description texts an import finds on a tape: a FILE_ID.DIZ, and the
// board file lists FILES.BBS and DESCRIPT.ION. All three are code page 437
// text (one that is well-formed UTF-8 beyond ASCII is turned into code page
// 437 first); what the catalogue keeps of them is at most three lines of at
// most 40 characters each.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace reelhouse::listedit {

inline constexpr std::size_t kDescriptionLines = 3;
inline constexpr std::size_t kDescriptionWidth = 40;

struct Description {
  std::array<std::string, kDescriptionLines> lines;
  [[nodiscard]] bool empty() const { return lines[0].empty() && lines[1].empty() && lines[2].empty(); }
};

// Text to description lines. Source lines end at CR or LF; a Ctrl-Z ends the
// text. ANSI sequences, PCBoard @X colour codes and control characters are
// dropped, a tab is a blank. Lines without a letter or digit (borders,
// rulers) and empty lines are left out; a line longer than 40 characters is
// cut at word boundaries onto the next lines (a word longer than a line is
// cut). Only the first three lines are kept.
[[nodiscard]] Description ShapeDescription(std::string_view text);

struct DizReading {
  Description description;
  bool text = true;  // false: the bytes are not text (NULs, mostly control bytes)
};

// A FILE_ID.DIZ's bytes.
[[nodiscard]] DizReading ReadDiz(std::string_view bytes);

// One entry of a board file list: the name as listed (upper-cased) and its
// description text, continuation lines after line ends.
struct ListedDescription {
  std::string name;
  std::string text;
};

// FILES.BBS: "NAME.EXT  description" lines; a line beginning with a blank
// continues the entry above it (a leading "|" or "+" after the blanks is the
// continuation mark of some boards and is dropped). Other lines (headers,
// comments) are entries whose names match no member.
[[nodiscard]] std::vector<ListedDescription> ReadFilesBbs(std::string_view bytes);

// DESCRIPT.ION: one line per file, "name description" or "\"name\"
// description" for names with blanks; a Ctrl-D ends the description (what
// follows is another program's data), and "\n" written out inside it breaks
// lines.
[[nodiscard]] std::vector<ListedDescription> ReadDescriptIon(std::string_view bytes);

// The plain upper-case rule: a to z become A to Z.
[[nodiscard]] std::string UpperName(std::string_view name);

}  // namespace reelhouse::listedit
