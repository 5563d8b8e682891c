#pragma once
// What the receiver has taken of the file, followed from the bytes dsz
// relays both ways. The sender's own exit code says too little: a sender
// whose receiver took the whole file but lost the batch-end exchange (a
// terminal program that flushes its tty as its receiver ends) keeps waiting,
// and a cancelled sender may still end well.
//   XMODEM, YMODEM: the sender's EOT after the receiver's ACK of the last
//     block (the sender ends the file only once every block is acknowledged;
//     the EOT's own ACK is what a receiver on a tty loses as it ends);
//   YMODEM-G (the receiver asked with G and acknowledges no block): the
//     receiver's ACK of the EOT;
//   ZMODEM: the receiver's ZRINIT after the sender's ZEOF at the file's size.
// It also hears the receiver's cancel: five CAN in a row, the sequence every
// one of the three protocols ends a transfer on. The file's data is never
// looked at for it: in the sender's stream CAN is ZMODEM's escape byte.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "tools/dsz_protocol.h"

namespace reelhouse::tools {

class TransferWatch {
 public:
  TransferWatch(DszProtocol protocol, std::uint64_t fileSize);

  void FromSender(std::string_view bytes);
  void FromReceiver(std::string_view bytes);

  [[nodiscard]] bool FileAcknowledged() const { return acknowledged_; }
  // YMODEM: the sender's empty block 0 that ends the batch has gone out
  // after the file was acknowledged; the receiver's ACK is all that is left.
  [[nodiscard]] bool BatchEndSent() const { return batchEndSent_; }
  // The file itself is under way: ZMODEM's first ZDATA, XMODEM's and
  // YMODEM's first block. From here on the receiver answers what it is sent.
  [[nodiscard]] bool Started() const { return started_; }
  // The receiver has sent five CAN in a row.
  [[nodiscard]] bool ReceiverCancelled() const { return cancelled_; }

 private:
  // ZMODEM headers in either stream: ZPAD ZDLE then A or C (binary, its
  // bytes ZDLE-escaped) or B (hex); type and four position bytes.
  class HeaderScanner {
   public:
    // True when a header ends with this byte; its type and position then.
    bool Feed(unsigned char c, unsigned char& type, std::uint32_t& position);

    // Calls found(type, position) for each header that ends in the bytes.
    // Between headers only ZPAD counts, so the file's data (nearly all that
    // passes) is skipped to the next one without a look at each byte.
    template <typename Found>
    void Follow(std::string_view bytes, Found found) {
      const char* at = bytes.data();
      const char* const end = at + bytes.size();
      while (at < end) {
        if (state_ == State::kScan) {
          at = static_cast<const char*>(std::memchr(at, kPadByte, static_cast<std::size_t>(end - at)));
          if (at == nullptr) return;
        }
        unsigned char type = 0;
        std::uint32_t position = 0;
        if (Feed(static_cast<unsigned char>(*at++), type, position)) found(type, position);
      }
    }

   private:
    static constexpr char kPadByte = '*';  // ZPAD
    enum class State : std::uint8_t { kScan, kPad, kZdle, kBinary, kHex };
    State state_ = State::kScan;
    bool escaped_ = false;
    int count_ = 0;  // header bytes (binary) or hex digits so far
    unsigned char bytes_[5] = {};
  };

  void BlockByte(unsigned char c);

  DszProtocol protocol_;
  std::uint32_t fileSize_;  // as a ZMODEM position holds it
  bool acknowledged_ = false;
  bool started_ = false;  // ZMODEM: ZDATA; XMODEM, YMODEM: a block has been sent
  int cansInRow_ = 0;     // from the receiver, so far
  bool cancelled_ = false;

  // XMODEM and YMODEM: where the sender's stream is.
  bool crc_ = true;        // the receiver asked with C or G, not NAK
  bool streamed_ = false;  // the receiver asked with G
  std::size_t blockLeft_ = 0;
  std::size_t blockAt_ = 0;   // bytes of the current frame so far
  bool emptyBlock0_ = false;  // the current frame is block 0 with no name, so far
  bool batchEndSent_ = false;
  bool eotSent_ = false;  // the sender's last frame was EOT
  // The receiver's last byte was ACK, and the sender has sent nothing since.
  bool afterAck_ = false;

  // ZMODEM.
  HeaderScanner senderHeaders_, receiverHeaders_;
  bool endAtSize_ = false;  // the sender's last ZEOF was at the file's size
};

}  // namespace reelhouse::tools
