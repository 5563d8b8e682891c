// Sending a block at once: REP OUTSB into the UART's transmit FIFO and the
// FOSSIL's write-block service put the same bytes on the line, in the same
// order, as byte-by-byte sends, and take no more than there is room for.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/lines/fossil.h"
#include "platform/lines/telnet_line.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart.h"
#include "support/fresh_platform.h"
#include "support/pty_process.h"
#include "support/read_up_to.h"

namespace reelhouse::platform {
namespace {

constexpr std::uint16_t kBase = 0x2E8;

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using testing_support::ReadUpTo;

// A device that only knows single bytes, as most on the bus do.
class ByteDevice final : public PortDevice {
 public:
  std::uint8_t In(std::uint16_t) override { return 0; }
  void Out(std::uint16_t offset, std::uint8_t value) override { seen.push_back({offset, value}); }
  std::vector<std::pair<std::uint16_t, std::uint8_t>> seen;
};

TEST(PortOutBlock, ADeviceWithoutBlocksGetsEveryByteThroughOutAndTheLogOneWriteEach) {
  testing_support::FreshPlatform platform;
  auto device = std::make_shared<ByteDevice>();
  AttachDevice(0x300, 4, device);
  ClearPortLog();
  SetPortLogging(true);
  EXPECT_EQ(PortOutBlock(0x302, Bytes("abc")), 3u);
  SetPortLogging(false);
  const std::vector<std::pair<std::uint16_t, std::uint8_t>> expected{{2, 'a'}, {2, 'b'}, {2, 'c'}};
  EXPECT_EQ(device->seen, expected);
  const std::vector<PortAccess> log = PortLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0].write);
  EXPECT_EQ(log[0].port, 0x302);
  EXPECT_EQ(log[2].value, 'c');
}

class UartBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    termios mode{};
    tcgetattr(pty.Slave(), &mode);
    cfmakeraw(&mode);
    tcsetattr(pty.Slave(), TCSANOW, &mode);
    uart = std::make_shared<Uart>(pty.SlavePath(), 3);
    AttachDevice(kBase, kUartPorts, uart);
  }
  testing_support::Pty pty;
  // After the pty: the UART leaves the bus with the machine, before the
  // line behind it closes.
  testing_support::FreshPlatform platform;
  std::shared_ptr<Uart> uart;
};

TEST_F(UartBlock, BlocksAndSingleBytesLeaveInOrderAndAFullFifoTakesOnlyItsRoom) {
  ASSERT_TRUE(uart->Opened());
  // Nobody reads the line yet, so the device fills and then the FIFO does.
  std::string sent;
  bool cut = false;
  for (int round = 0; round < 400 && !cut; ++round) {
    std::string block(997, static_cast<char>('a' + round % 26));
    block.back() = '\n';
    const std::size_t taken = PortOutBlock(kBase, Bytes(block));
    ASSERT_LE(taken, block.size());
    sent += block.substr(0, taken);
    cut = taken < block.size();
    if (!cut && (PortIn(kBase + 5) & 0x20) != 0) {
      PortOut(kBase, static_cast<std::uint8_t>('0' + round % 10));
      sent.push_back(static_cast<char>('0' + round % 10));
    }
  }
  ASSERT_TRUE(cut) << "the FIFO never filled";
  // The pseudo-terminal settles its buffers after the write it refused and
  // may yet take a little more from the writer: top the FIFO up until it
  // stays full. No event says when it has settled, so the FIFO is topped up
  // every 4 ms until five rounds in a row find it full.
  for (int full = 0, tries = 0; full < 5 && tries < 500; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    const std::string more(64, 'z');
    const std::size_t taken = PortOutBlock(kBase, Bytes(more));
    sent += more.substr(0, taken);
    full = taken == 0 ? full + 1 : 0;
  }
  EXPECT_EQ(PortIn(kBase + 5) & 0x20, 0) << "a full FIFO says it can take no byte";
  EXPECT_EQ(PortOutBlock(kBase, Bytes("lost")), 0u);
  EXPECT_FALSE(uart->WaitForRoom(std::chrono::milliseconds(20))) << "room while nobody reads the line";
  // The line reads exactly what the FIFO took, in order; then it has room again.
  EXPECT_EQ(ReadUpTo(pty.Master(), sent.size()), sent);
  EXPECT_TRUE(uart->DrainFor(std::chrono::seconds(2)));
  EXPECT_NE(PortIn(kBase + 5) & 0x20, 0);
}

TEST_F(UartBlock, WithTheDivisorLatchOpenABlockSetsTheDivisorAndSendsNothing) {
  PortOut(kBase + 3, 0x83);
  EXPECT_EQ(PortOutBlock(kBase, Bytes("\x30\x0C")), 2u);
  PortOut(kBase + 1, 0x00);
  PortOut(kBase + 3, 0x03);
  EXPECT_EQ(uart->DivisorLatch(), 0x0C);
  PortOutBlock(kBase, Bytes("ok"));
  EXPECT_EQ(ReadUpTo(pty.Master(), 2), "ok");
}

Registers Call(FossilDriver& driver, std::uint16_t ax, std::span<std::uint8_t> buffer = {}) {
  Registers regs;
  regs.ax = ax;
  regs.cx = static_cast<std::uint16_t>(buffer.size());
  driver.Call(regs, buffer);
  return regs;
}

TEST(FossilWriteBlock, TakesWhatTheBufferHasRoomForAndEncodesLikeSingleBytes) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  {
    FossilDriver driver(std::make_unique<TelnetLine>(pair[0]));
    ASSERT_TRUE(driver.Usable());
    (void)ReadUpTo(pair[1], 15);  // the greeting
    // IAC doubled, as 0Bh doubles it; the bytes beside it as they are.
    std::string text =
        "a\xFF"
        "b\xFF\xFF"
        "c";
    std::vector<std::uint8_t> block(text.begin(), text.end());
    EXPECT_EQ(Call(driver, 0x1900, block).ax, block.size());
    Call(driver, 0x0B00 | 0xFF);
    Call(driver, 0x0300);  // status sends what the buffer holds
    EXPECT_EQ(ReadUpTo(pair[1], 11),
              "a\xFF\xFF"
              "b\xFF\xFF\xFF\xFF"
              "c\xFF\xFF");

    // CX smaller than the buffer: only CX bytes.
    std::vector<std::uint8_t> many(kFossilTransmitSize * 2, 'x');
    Registers regs;
    regs.ax = 0x1900;
    regs.cx = 10;
    driver.Call(regs, many);
    EXPECT_EQ(regs.ax, 10);
    Call(driver, 0x0300);
    EXPECT_EQ(ReadUpTo(pair[1], 10), std::string(10, 'x'));
    // More than the buffer holds: as much as it has room for.
    EXPECT_EQ(Call(driver, 0x1900, many).ax, kFossilTransmitSize);
    Call(driver, 0x0300);
    EXPECT_EQ(ReadUpTo(pair[1], kFossilTransmitSize), std::string(kFossilTransmitSize, 'x'));
  }
  close(pair[1]);
}

// Typed-ahead keys leave what was sent gathering; the status call before a
// wait (nothing received) sends all of it.
TEST(FossilWriteBlock, TheStatusBeforeAWaitSendsEverythingHeld) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  {
    FossilDriver driver(std::make_unique<TelnetLine>(pair[0]));
    (void)ReadUpTo(pair[1], 15);  // the greeting
    ASSERT_EQ(write(pair[1], "kl", 2), 2);
    std::string sent;
    auto send = [&](const std::string& line) {
      std::vector<std::uint8_t> block(line.begin(), line.end());
      ASSERT_EQ(Call(driver, 0x1900, block).ax, block.size());
      sent += line;
    };
    for (const char key : {'k', 'l'}) {
      // The keys arrive before the first status looks, or by a later one.
      while ((Call(driver, 0x0300).ax & 0x0100) == 0) {
      }
      send(std::string("answer to ") + key + "\r\n");
      EXPECT_EQ(Call(driver, 0x0200).ax & 0xFF, key);
    }
    send("the prompt: ");
    EXPECT_EQ(Call(driver, 0x0300).ax & 0x0100, 0);  // nothing received: the door would wait
    EXPECT_EQ(ReadUpTo(pair[1], sent.size()), sent);
  }
  close(pair[1]);
}

TEST(FossilWriteBlock, AClosedLineTakesNothing) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  FossilDriver driver(std::make_unique<TelnetLine>(pair[0]));
  Call(driver, 0x0600);  // DTR down
  std::vector<std::uint8_t> block{'a', 'b'};
  EXPECT_EQ(Call(driver, 0x1900, block).ax, 0);
  close(pair[1]);
}

}  // namespace
}  // namespace reelhouse::platform
