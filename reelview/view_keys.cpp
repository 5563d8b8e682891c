#include "reelview/view_keys.h"

namespace reelhouse::reelview {

std::string ViewKeys::Feed(std::string_view typed) {
  std::string out;
  for (std::size_t i = 0; i < typed.size() && !detach_; ++i) {
    const char c = typed[i];
    if (command_) {
      command_ = false;
      if (c == 'q' || c == 'Q') {
        detach_ = true;
      } else if (c == kCommandKey) {
        out.push_back(c);
      }
      continue;
    }
    if (c == kCommandKey) {
      command_ = true;
      continue;
    }
    // ESC and a printable character other than the introducers of the
    // terminal's own sequences: Alt held down.
    const bool alt = c == 0x1B && i + 1 < typed.size() && typed[i + 1] > 0x20 && typed[i + 1] < 0x7F &&
                     typed[i + 1] != '[' && typed[i + 1] != 'O';
    if (alt) {
      out += "\x1b[27;3;" + std::to_string(static_cast<int>(typed[i + 1])) + "~";
      ++i;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace reelhouse::reelview
