#include "tools/transfer_watch.h"

namespace reelhouse::tools {

namespace {

constexpr unsigned char kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15;
constexpr unsigned char kZpad = '*', kZdle = 0x18;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kZrinit = 1, kZdata = 10, kZeof = 11;
// Five CAN in a row end a transfer, in each protocol.
constexpr int kCancelRun = 5;

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool TransferWatch::HeaderScanner::Feed(unsigned char c, unsigned char& type, std::uint32_t& position) {
  switch (state_) {
    case State::kScan:
      if (c == kZpad) state_ = State::kPad;
      return false;
    case State::kPad:
      if (c == kZdle) {
        state_ = State::kZdle;
      } else if (c != kZpad) {
        state_ = State::kScan;
      }
      return false;
    case State::kZdle:
      count_ = 0;
      escaped_ = false;
      state_ = c == 'A' || c == 'C' ? State::kBinary : c == 'B' ? State::kHex : State::kScan;
      if (state_ == State::kScan && c == kZpad) state_ = State::kPad;
      return false;
    case State::kBinary:
      if (!escaped_ && c == kZdle) {
        escaped_ = true;
        return false;
      }
      if (escaped_) {
        // ZRUB0 and ZRUB1 stand for 7Fh and FFh; every other escape is the
        // byte with bit 6 flipped.
        c = c == 'l' ? 0x7F : c == 'm' ? 0xFF : static_cast<unsigned char>(c ^ 0x40);
        escaped_ = false;
      }
      bytes_[count_++] = c;
      break;
    case State::kHex: {
      const int value = HexValue(c);
      if (value < 0) {
        state_ = c == kZpad ? State::kPad : State::kScan;
        return false;
      }
      if (count_ % 2 == 0) {
        bytes_[count_ / 2] = static_cast<unsigned char>(value << 4);
      } else {
        bytes_[count_ / 2] = static_cast<unsigned char>(bytes_[count_ / 2] | value);
      }
      if (++count_ < 10) return false;
      count_ = 5;
      break;
    }
  }
  if (count_ < 5) return false;
  state_ = State::kScan;
  type = bytes_[0];
  position = static_cast<std::uint32_t>(bytes_[1]) | static_cast<std::uint32_t>(bytes_[2]) << 8 |
             static_cast<std::uint32_t>(bytes_[3]) << 16 | static_cast<std::uint32_t>(bytes_[4]) << 24;
  return true;
}

TransferWatch::TransferWatch(DszProtocol protocol, std::uint64_t fileSize)
    : protocol_(protocol), fileSize_(static_cast<std::uint32_t>(fileSize)) {}

// A block is SOH (128 bytes) or STX (1024), its number twice, the data and a
// CRC (two bytes) or a checksum (one); between blocks come EOT and CAN.
// Without streaming the sender answers each ACK with the next frame, so the
// first byte after an ACK always begins one: a frame's length is never
// needed to find the EOT that ends the file.
void TransferWatch::BlockByte(unsigned char c) {
  const bool answersAck = afterAck_;
  afterAck_ = false;
  if (answersAck) {
    blockLeft_ = 0;
    if (c == kEot && started_) acknowledged_ = true;
  }
  if (blockLeft_ > 0) {
    --blockLeft_;
    ++blockAt_;
    // Block 0, its complement, and a name that is empty.
    const unsigned char expected = blockAt_ == 2 ? 0xFF : 0x00;
    if (blockAt_ <= 3 && c != expected) emptyBlock0_ = false;
    if (blockLeft_ == 0 && emptyBlock0_) batchEndSent_ = true;
    return;
  }
  if (c == kSoh || c == kStx) {
    started_ = true;
    eotSent_ = false;
    blockLeft_ = 2 + (c == kSoh ? 128 : 1024) + (crc_ ? 2 : 1);
    blockAt_ = 0;
    emptyBlock0_ = acknowledged_ && protocol_ != DszProtocol::kXmodem;
  } else if (c == kEot) {
    eotSent_ = true;
  }
}

void TransferWatch::FromSender(std::string_view bytes) {
  if (protocol_ == DszProtocol::kZmodem) {
    senderHeaders_.Follow(bytes, [&](unsigned char type, std::uint32_t position) {
      if (type == kZdata) started_ = true;
      if (type == kZeof) endAtSize_ = position == fileSize_;
    });
    return;
  }
  for (const char ch : bytes) BlockByte(static_cast<unsigned char>(ch));
}

void TransferWatch::FromReceiver(std::string_view bytes) {
  for (const char ch : bytes) {
    cansInRow_ = static_cast<unsigned char>(ch) == kCan ? cansInRow_ + 1 : 0;
    if (cansInRow_ >= kCancelRun) cancelled_ = true;
  }
  if (protocol_ == DszProtocol::kZmodem) {
    receiverHeaders_.Follow(bytes, [&](unsigned char type, std::uint32_t) {
      if (type == kZrinit && endAtSize_) acknowledged_ = true;
    });
    return;
  }
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (!started_ && (c == 'C' || c == 'G')) {
      crc_ = true;
      streamed_ = c == 'G';
    }
    if (!started_ && c == kNak) crc_ = false;
    // Streamed, the EOT's ACK is the only one after block 0.
    if (c == kAck && eotSent_ && streamed_) acknowledged_ = true;
    afterAck_ = c == kAck && !streamed_;
  }
}

}  // namespace reelhouse::tools
