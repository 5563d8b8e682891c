// Following a transfer from the bytes that pass: the file counts as taken
// only when the receiver has acknowledged its end.
#include "tools/transfer_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reelhouse::tools {
namespace {

// One step of a transfer: bytes from the sender or the receiver, and whether
// the file counts as taken after it.
struct Step {
  bool fromSender;
  std::string bytes;
  bool taken;
};

std::string Block(char start, int number, std::size_t size, std::size_t trailer, char fill) {
  std::string block;
  block.push_back(start);
  block.push_back(static_cast<char>(number));
  block.push_back(static_cast<char>(255 - number));
  // The data holds the bytes that frame a transfer, at the edges too.
  std::string data(size, fill);
  data[0] = '\x04';
  data[1] = '\x06';
  data[size - 1] = '\x04';
  block += data;
  block += std::string(trailer, '\x04');
  return block;
}

const std::string kAck = "\x06", kNak = "\x15", kEot = "\x04";

// ZMODEM headers: binary ones as the sender writes them (ZDLE-escaped), hex
// ones as the receiver does.
std::string BinaryHeader(char kind, const std::string& escapedBody) {
  return std::string("*\x18") + kind + escapedBody + "\x12\x34";
}
const std::string kZrinit =
    "**\x18"
    "B0100000023be50\r\x8a\x11";
const std::string kZrpos =
    "**\x18"
    "B0900000000a87c\r\x8a\x11";

void Follow(DszProtocol protocol, std::uint64_t size, const std::vector<Step>& steps) {
  TransferWatch watch(protocol, size);
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    if (step.fromSender) {
      watch.FromSender(step.bytes);
    } else {
      watch.FromReceiver(step.bytes);
    }
    EXPECT_EQ(watch.FileAcknowledged(), step.taken);
  }
}

TEST(TransferWatch, XmodemAndYmodemCountTheEotAfterTheLastAcknowledgedBlock) {
  SCOPED_TRACE("XMODEM, checksum: the EOT's own answer may be lost");
  Follow(DszProtocol::kXmodem, 256,
         {{false, kNak, false},
          {true, Block('\x01', 1, 128, 1, 'a'), false},
          {false, kAck, false},
          {true, Block('\x01', 2, 128, 1, 'a'), false},
          {false, kAck, false},
          {true, kEot, true},
          {false, kNak, true},
          {true, kEot, true},
          {false, kAck, true}});
  SCOPED_TRACE("a block a byte longer than the receiver asked for: its last byte is no EOT");
  Follow(DszProtocol::kXmodem, 256,
         {{false, kNak, false},
          {true, Block('\x01', 1, 128, 2, 'a'), false},
          {false, kAck, false},
          {true, Block('\x01', 2, 128, 2, 'a'), false},
          {false, kAck, false},
          {true, kEot, true}});
  SCOPED_TRACE("the last block refused, and the sender ends all the same");
  Follow(DszProtocol::kXmodem, 128,
         {{false, kNak, false},
          {true, Block('\x01', 1, 128, 1, 'a'), false},
          {false, kNak, false},
          {true, kEot, false}});
}

TEST(TransferWatch, YmodemWithItsBlockZeroAndLongBlocks) {
  Follow(DszProtocol::kYmodem, 1024,
         {{false, "C", false},
          {true, Block('\x01', 0, 128, 2, '\0'), false},
          {false, kAck + "C", false},
          // A block whose CRC ends in the EOT byte, split across two reads.
          {true, Block('\x02', 1, 1024, 2, 'b').substr(0, 500), false},
          {true, Block('\x02', 1, 1024, 2, 'b').substr(500), false},
          {false, kAck, false},
          {true, kEot, true},
          {false, kAck, true},
          // The batch end may be lost; the file stays taken.
          {false, "C", true},
          {true, Block('\x01', 0, 128, 2, '\0'), true}});
}

TEST(TransferWatch, StreamedYmodemGAndCancelledTransfers) {
  SCOPED_TRACE("YMODEM-G: no acknowledgement but the EOT's");
  Follow(DszProtocol::kYmodemG, 2048,
         {{false, "G", false},
          {true, Block('\x01', 0, 128, 2, '\0'), false},
          {false, kAck + "G", false},
          {true, Block('\x02', 1, 1024, 2, 'c') + Block('\x02', 2, 1024, 2, 'd') + kEot, false},
          {false, kAck, true}});
  SCOPED_TRACE("YMODEM-G: a stream broken off before the EOT's ACK");
  Follow(DszProtocol::kYmodemG, 1024,
         {{false, "G", false}, {true, Block('\x02', 1, 1024, 2, 'c') + kEot, false}, {false, kNak, false}});
  SCOPED_TRACE("cancelled by the receiver mid-file");
  Follow(DszProtocol::kYmodem, 2048,
         {{false, "C", false},
          {true, Block('\x02', 1, 1024, 2, 'c'), false},
          {false, std::string(8, '\x18'), false},
          {true, kEot, false},
          {false, std::string(8, '\x18'), false}});
}

// The batch end: YMODEM's block 0 with no name. Only it, and only after the
// file was acknowledged, leaves the receiver's ACK as the last word.
TEST(TransferWatch, YmodemsBatchEndIsTheEmptyBlockZeroAfterTheFile) {
  const std::string empty = std::string("\x01\x00\xFF", 3) + std::string(128 + 2, '\0');
  std::string named = empty;
  named.replace(3, 9, "SECOND.ZIP", 9);
  struct Case {
    const char* name;
    DszProtocol protocol;
    std::string end;  // what the sender sends after the EOT's ACK and C
    bool batchEnd;
  };
  const Case cases[] = {
      {"the empty block 0, in two reads", DszProtocol::kYmodem, empty, true},
      {"YMODEM-G's", DszProtocol::kYmodemG, empty, true},
      {"a second file's header", DszProtocol::kYmodem, named, false},
      {"only the start of the empty block", DszProtocol::kYmodem, empty.substr(0, 100), false},
      {"XMODEM has no batch", DszProtocol::kXmodem, empty, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferWatch watch(c.protocol, 1024);
    const bool streamed = c.protocol == DszProtocol::kYmodemG;
    const std::string ask = streamed ? "G" : "C";
    watch.FromReceiver(ask);
    if (c.protocol != DszProtocol::kXmodem) {
      // The file's own block 0: a name, so no batch end.
      watch.FromSender(Block('\x01', 0, 128, 2, 'n'));
      watch.FromReceiver(streamed ? ask : kAck + ask);
    }
    watch.FromSender(Block('\x02', 1, 1024, 2, 'b'));
    if (!streamed) watch.FromReceiver(kAck);
    watch.FromSender(kEot);
    watch.FromReceiver(kAck);
    ASSERT_TRUE(watch.FileAcknowledged());
    EXPECT_FALSE(watch.BatchEndSent());
    watch.FromReceiver(ask);
    watch.FromSender(c.end.substr(0, 40));
    watch.FromSender(c.end.substr(40));
    EXPECT_EQ(watch.BatchEndSent(), c.batchEnd);
  }
}

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(TransferWatch, ZmodemCountsZrinitAfterZeofAtTheFilesSize) {
  // Size 1811h: its bytes 11h (XON) and 18h (ZDLE) travel escaped.
  const std::string eofAtSize = BinaryHeader('A', Bytes({0x0b, 0x18, 'Q', 0x18, 'X', 0, 0}));
  const std::string fileHeader = BinaryHeader('A', Bytes({0x04, 0, 0, 0, 0}));
  // Data with ZPAD and escaped ZDLEs that never make a header.
  const std::string data = Bytes({'*', 0x18, 'X', '*', '*', 0x18, 'h', 0x0b, 1, 2, 3});
  Follow(DszProtocol::kZmodem, 0x1811,
         {{false, kZrinit, false},
          {true, fileHeader + data, false},
          {false, kZrpos, false},
          {true, data + eofAtSize.substr(0, 4), false},
          {true, eofAtSize.substr(4), false},
          {false, kZrinit.substr(0, 6), false},
          {false, kZrinit.substr(6), true}});

  SCOPED_TRACE("a ZEOF short of the file's size");
  Follow(DszProtocol::kZmodem, 0x1812,
         {{false, kZrinit, false}, {true, fileHeader + data + eofAtSize, false}, {false, kZrinit, false}});

  SCOPED_TRACE("32-bit headers, every control character escaped (ZDLE K for 0Bh)");
  Follow(DszProtocol::kZmodem, 0x1811,
         {{true, BinaryHeader('C', Bytes({0x18, 'K', 0x18, 'Q', 0x18, 'X', 0x18, '@', 0x18, '@'})), false},
          {false, kZrinit, true}});

  SCOPED_TRACE("the receiver cancels after the file's end");
  Follow(DszProtocol::kZmodem, 0x1811,
         {{true, fileHeader + data + eofAtSize, false}, {false, std::string(8, '\x18'), false}});
}

// Five CAN in a row from the receiver, cut anywhere between reads; never
// the sender's (its file may hold any bytes), never fewer, never broken by
// another byte; and a receiver's ZMODEM headers hold one ZDLE at most.
TEST(TransferWatch, TheReceiversCancelIsFiveCanInARow) {
  const std::string can(1, '\x18');
  struct Case {
    const char* name;
    std::vector<Step> steps;  // taken stands for cancelled here
  };
  const Case cases[] = {
      {"five", {{false, can + can + can + can + can, true}}},
      {"cut between reads", {{false, can + can, false}, {false, can + can + can, true}}},
      {"four, a byte, one", {{false, can + can + can + can, false}, {false, "A" + can, false}}},
      {"headers", {{false, kZrinit + kZrpos + kZrinit, false}}},
      {"the sender's", {{true, std::string(10, '\x18'), false}, {false, can, false}}},
  };
  for (const DszProtocol protocol : {DszProtocol::kZmodem, DszProtocol::kXmodem}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TransferWatch watch(protocol, 100);
      for (const Step& step : c.steps) {
        step.fromSender ? watch.FromSender(step.bytes) : watch.FromReceiver(step.bytes);
        EXPECT_EQ(watch.ReceiverCancelled(), step.taken);
      }
    }
  }
}

// The file is under way from ZMODEM's ZDATA, or XMODEM's first block; the
// invitations and the receiver's requests before it do not count.
TEST(TransferWatch, StartedWithTheFilesData) {
  TransferWatch zmodem(DszProtocol::kZmodem, 100);
  zmodem.FromSender(
      "rz\r**\x18"
      "B00000000000000\r\x8a\x11");
  zmodem.FromReceiver(kZrinit);
  zmodem.FromSender(BinaryHeader('A', Bytes({0x04, 0, 0, 0, 0})));
  zmodem.FromReceiver(kZrpos);
  EXPECT_FALSE(zmodem.Started());
  zmodem.FromSender(BinaryHeader('A', Bytes({0x0a, 0, 0, 0, 0})));
  EXPECT_TRUE(zmodem.Started());

  TransferWatch xmodem(DszProtocol::kXmodem, 100);
  xmodem.FromReceiver("C");
  EXPECT_FALSE(xmodem.Started());
  xmodem.FromSender(Block('\x01', 1, 128, 2, 'x').substr(0, 1));
  EXPECT_TRUE(xmodem.Started());
}

}  // namespace
}  // namespace reelhouse::tools
