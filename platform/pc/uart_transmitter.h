#pragma once
// The UART model's transmitter: a FIFO like a 16550's, only deeper, and the
// writer thread that drains it to the device at once and in order, so the
// door's byte-by-byte send costs no system call per byte and nothing sits in
// it while the door waits. While bytes keep coming the writer gathers a few
// hundred per write; the first pause in them sends what is there. A byte on
// a quiet line, the first bytes sent after bytes came in (the answer to a
// key), and a short answer behind either, are written by the sending thread
// itself: an echo costs no wake-up of the writer, however fast the keys come.
//
// Locking: none on the door's side. The FIFO is a ring filled at head by the
// one sending thread and emptied at tail by the writer; the door wakes the
// writer only when it went to sleep on an empty ring; whoever writes to the
// device holds `writing`, so bytes keep their order.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

namespace reelhouse::platform {

inline constexpr std::size_t kTransmitFifoSize = 16384;
// The most the writer puts in one write to the device.
inline constexpr std::size_t kTransmitWriteChunk = 4096;

class UartTransmitter {
 public:
  // What the writer tells its UART, on the writer's thread: the FIFO has
  // just emptied; the device's output has gone (EIO: the other side of a
  // pseudo-terminal is gone); the write it is about to make takes the last
  // bytes held (at most one write's worth), so a door waiting for room can
  // refill the FIFO while that write is under way and the device never
  // waits for the door's wake-up.
  struct Events {
    std::function<void()> emptied;
    std::function<void()> outputGone;
    std::function<void()> lastWrite;
  };
  // Writes to fd; drops what it is given while carrierLost is set (nobody
  // is there to read it).
  UartTransmitter(int fd, const std::atomic<bool>& carrierLost, Events events);
  ~UartTransmitter();
  UartTransmitter(const UartTransmitter&) = delete;
  UartTransmitter& operator=(const UartTransmitter&) = delete;

  // One byte from the door's side; false when the FIFO is full.
  bool Send(std::uint8_t value);
  // As many of the bytes as the FIFO has room for, with one wake-up at most;
  // how many that was.
  std::size_t SendBlock(std::span<const std::uint8_t> bytes);
  // Bytes came in from the line (any thread): what is sent next answers them.
  void InputCame() { inputCame_.store(true, std::memory_order_release); }
  // Bytes handed over and not yet written.
  [[nodiscard]] std::size_t Held() const {
    return head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire);
  }
  // The writer asleep on an empty ring: once the line has been quiet a
  // while, the next byte sent is written by the sending thread itself.
  [[nodiscard]] bool WriterAsleep() const { return writerAsleep_.load(std::memory_order_acquire) != 0; }
  [[nodiscard]] bool Empty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
  }

  // Stops the writer (what is still held on a hung-up line is dropped).
  void Stop();

 private:
  std::size_t SendAlone(std::span<const std::uint8_t> bytes, bool block);
  bool Push(std::uint8_t value);
  std::size_t Gather(std::size_t from, std::size_t to) const;
  bool Linger(std::size_t from) const;
  void WriteLoop();
  void WakeWriter();

  static_assert((kTransmitFifoSize & (kTransmitFifoSize - 1)) == 0);
  static constexpr std::size_t kMask = kTransmitFifoSize - 1;

  const int fd_;
  const std::atomic<bool>& carrierLost_;
  const Events events_;
  // Both ends count bytes for ever and wrap by the mask. Each end on a cache
  // line of its own, so neither side's stores stall the other's.
  std::unique_ptr<std::uint8_t[]> fifo_ = std::make_unique<std::uint8_t[]>(kTransmitFifoSize);
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
  alignas(64) std::atomic<int> writerAsleep_{0};
  // The device's output: held by whoever writes to it.
  alignas(64) std::atomic<bool> writing_{false};
  std::atomic<std::int64_t> nappedAtNs_{0};  // when the writer last went to sleep
  std::int64_t directAtNs_ = 0;              // the door's last byte written itself
  std::size_t directBytes_ = 0;              // written itself since the line was quiet
  std::atomic<bool> inputCame_{false};       // since the door last wrote itself
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

}  // namespace reelhouse::platform
