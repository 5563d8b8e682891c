#pragma once
// DOS text as every program of the system reads it: a line ends at CR (an LF
// right after it is skipped) or at a bare LF, which Linux editors and boards
// write; a long line is cut and the rest of it skipped; Ctrl-Z or the physical
// end ends the text, and lines read beyond it are empty without an error.

#include <cstddef>
#include <string>
#include <string_view>

namespace reelhouse {

class DosTextReader {
 public:
  DosTextReader() = default;
  explicit DosTextReader(std::string bytes);

  // The next line, at most maxLength characters of it.
  [[nodiscard]] std::string ReadLine(std::size_t maxLength = 255);
  // Skips one line, as a read that keeps nothing.
  void SkipLine() { (void)ReadLine(0); }
  // True once the text has ended (at Ctrl-Z or the physical end).
  [[nodiscard]] bool Eof() const { return position_ >= end_; }
  void Rewind() { position_ = 0; }

 private:
  std::string bytes_;
  std::size_t end_ = 0;
  std::size_t position_ = 0;
};

}  // namespace reelhouse
