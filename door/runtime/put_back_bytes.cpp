#include "door/runtime/put_back_bytes.h"

#include <utility>

namespace reelhouse::door {

std::uint8_t PutBackBytes::Take() {
  const auto byte = static_cast<std::uint8_t>(bytes_[read_++]);
  // Emptied: the next hand-back starts a fresh string, not a longer one.
  if (read_ == bytes_.size()) Clear();
  return byte;
}

void PutBackBytes::Prepend(std::string bytes) {
  bytes_ = std::move(bytes) + bytes_.substr(read_);
  read_ = 0;
}

void PutBackBytes::Clear() {
  bytes_.clear();
  read_ = 0;
}

void PutBackLine::PutBack(std::string bytes) {
  if (bytes.empty()) return;
  putBack_.Prepend(std::move(bytes));
  AfterPutBack();
}

}  // namespace reelhouse::door
