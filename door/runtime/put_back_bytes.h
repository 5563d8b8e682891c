#pragma once
// What a child left of the bytes it was handed back to a line: read before
// anything the line itself has received, and dropped with its input. And the
// handing itself: the bytes the door took from the line and had not read when
// a child took the line over, which the child reads from a pipe before the
// line's own.

#include <cstddef>
#include <cstdint>
#include <string>

namespace reelhouse::door {

class PutBackBytes {
 public:
  [[nodiscard]] bool Waiting() const { return read_ < bytes_.size(); }
  // Only when Waiting().
  std::uint8_t Take();
  // Goes before what is still waiting.
  void Prepend(std::string bytes);
  void Clear();

 private:
  std::string bytes_;
  std::size_t read_ = 0;
};

class HandedBytes {
 public:
  HandedBytes() = default;
  ~HandedBytes();  // closes a pipe the child did not empty
  HandedBytes(const HandedBytes&) = delete;
  HandedBytes& operator=(const HandedBytes&) = delete;

  // At the hand-over: what the child is to read first.
  void Keep(std::string bytes);
  // The child's REELHOUSE_LINE_PENDING entry naming a pipe that holds what
  // was kept, kept open across exec; empty when nothing was kept, a pipe is
  // already there, or none could be made (the bytes then come back whole).
  [[nodiscard]] std::string PipeEntry();
  // After the child: what it left unread, the pipe closed.
  [[nodiscard]] std::string TakeBack();

 private:
  std::string bytes_;
  int fd_ = -1;
};

}  // namespace reelhouse::door
