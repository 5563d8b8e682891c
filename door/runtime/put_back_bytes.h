#pragma once
// What a child left of the bytes it was handed back to a line: read before
// anything the line itself has received, and dropped with its input.

#include <cstddef>
#include <cstdint>
#include <string>

namespace reelhouse::door {

class PutBackBytes {
 public:
  [[nodiscard]] bool Waiting() const { return read_ < bytes_.size(); }
  [[nodiscard]] std::size_t Count() const { return bytes_.size() - read_; }
  // Only when Waiting().
  std::uint8_t Take();
  // Goes before what is still waiting.
  void Prepend(std::string bytes);
  void Clear();

 private:
  std::string bytes_;
  std::size_t read_ = 0;
};

}  // namespace reelhouse::door
