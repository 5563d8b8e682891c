#pragma once
// What a child left of the bytes it was handed back to a line: read before
// anything the line itself has received, and dropped with its input. And the
// handing itself: the bytes the door took from the line and had not read when
// a child took the line over, which the child reads from a pipe before the
// line's own.

#include <cstddef>
#include <cstdint>
#include <string>

#include "door/runtime/caller_line.h"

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

// A kind of line that keeps what it takes in, and so gets back what a child
// left of it: those bytes are waiting, held and read before the line's own,
// and a purge drops them too. The line says only how its own bytes are
// looked at, read and thrown away.
class PutBackLine : public CallerLine {
 public:
  [[nodiscard]] bool ByteWaiting() final { return putBack_.Waiting() || OwnByteWaiting(); }
  [[nodiscard]] bool Holding() final { return putBack_.Waiting() || OwnHolding(); }
  [[nodiscard]] std::size_t KeysHeld() final { return putBack_.Count() + OwnKeysHeld(); }
  [[nodiscard]] std::uint8_t Receive() final { return putBack_.Waiting() ? putBack_.Take() : OwnReceive(); }
  void PurgeInput() final {
    putBack_.Clear();
    OwnPurge();
  }
  void PutBack(std::string bytes) final;

 protected:
  [[nodiscard]] bool PutBackWaiting() const { return putBack_.Waiting(); }

 private:
  [[nodiscard]] virtual bool OwnByteWaiting() = 0;
  [[nodiscard]] virtual bool OwnHolding() { return false; }
  [[nodiscard]] virtual std::size_t OwnKeysHeld() { return 0; }
  [[nodiscard]] virtual std::uint8_t OwnReceive() = 0;
  virtual void OwnPurge() = 0;
  // Bytes were put back: for a line whose wake descriptors would not show them.
  virtual void AfterPutBack() {}

  PutBackBytes putBack_;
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
