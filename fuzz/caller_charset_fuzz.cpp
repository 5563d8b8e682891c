// What a UTF-8 caller sends: the decoder and the cursor-report reader give
// the same result wherever the reads split, never make bytes up, and what the
// door sends comes back as itself (its C0 glyphs aside).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/terminal/charset_probe.h"
#include "platform/terminal/cp437_utf8.h"

namespace {

using reelhouse::platform::CursorReportReader;
using reelhouse::platform::Utf8ToCp437Stream;

// Both calls go to one stream object, so a character whose bytes fall on either side of the cut
// can still be put together.
std::string Decode(std::string_view first, std::string_view second) {
  Utf8ToCp437Stream stream;
  std::string out;
  stream.Put(first, out);
  stream.Put(second, out);
  return out;
}

// Writes each report as row;column and a space, so row 3, column 10 becomes "3;10 " and two runs
// compare as plain strings. Rows and columns count from 1, so a zero is a fault.
std::string Reports(std::string_view first, std::string_view second, std::string& keys) {
  CursorReportReader reader;
  std::string reports;
  for (std::string_view part : {first, second}) {
    for (const char c : part) {
      if (auto r = reader.Put(static_cast<std::uint8_t>(c), keys)) {
        if (r->row < 1 || r->column < 1) std::abort();
        reports += std::to_string(r->row) + ";" + std::to_string(r->column) + " ";
      }
    }
  }
  // Must come after the last byte: what the reader gives up here joins keys before the caller
  // compares them.
  reader.Release(keys);
  return reports;
}

// Greedy match in order, gaps allowed: "ac" is found in "abc" because i stays at 1 while b passes.
// An empty part always matches.
bool Subsequence(std::string_view part, std::string_view whole) {
  std::size_t i = 0;
  for (const char c : whole)
    if (i < part.size() && part[i] == c) ++i;
  return i == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // The extra 1 lets the cut fall after the last byte too: 4 bytes and a first byte of 7 give 7 %
  // 5 = 2.
  const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  const std::string_view first = bytes.substr(0, cut), second = bytes.substr(cut);

  const std::string decoded = Decode(bytes, {});
  if (decoded != Decode(first, second)) std::abort();
  // A CP437 character is one byte and its UTF-8 form at least one, so decoding can never lengthen
  // the input.
  if (decoded.size() > bytes.size()) std::abort();

  std::string keysWhole, keysSplit;
  if (Reports(bytes, {}, keysWhole) != Reports(first, second, keysSplit) || keysWhole != keysSplit)
    std::abort();
  if (!Subsequence(keysWhole, bytes)) std::abort();

  // The door's own bytes, out as UTF-8 and back.
  if (bytes.find('\x1B') == std::string_view::npos) {
    reelhouse::platform::Cp437ToUtf8Stream out;
    std::string utf8;
    out.Put(bytes, utf8);
    std::string expected;
    for (const char c : bytes) {
      const auto b = static_cast<std::uint8_t>(c);
      // Other control codes and 0x7F are left out of expected, so 41 01 07 must come back as 41
      // 07.
      const bool control = b == 0 || b == 7 || b == 8 || b == 9 || b == 10 || b == 12 || b == 13;
      if (b >= 0x80 || (b >= 0x20 && b < 0x7F) || control) expected.push_back(c);
    }
    if (Decode(utf8, {}) != expected) std::abort();
  }
  return 0;
}
