/*
 * Cuts a byte buffer into lines by moving one position forward to an end fixed at construction.
 */
#include "common/dos_text.h"

#include <algorithm>

namespace reelhouse {

namespace {
constexpr char kCtrlZ = 26;
}

DosTextReader::DosTextReader(std::string bytes) : bytes_(std::move(bytes)) {
  // Without a Ctrl-Z, find gives npos and min falls back to the full size.
  end_ = std::min(bytes_.find(kCtrlZ), bytes_.size());
}

std::string DosTextReader::ReadLine(std::size_t maxLength) {
  std::string line;
  while (position_ < end_) {
    const char c = bytes_[position_++];
    if (c == '\r') {
      if (position_ < end_ && bytes_[position_] == '\n') ++position_;
      break;
    }
    if (c == '\n') break;
    if (line.size() < maxLength) line.push_back(c);
  }
  return line;
}

}  // namespace reelhouse
