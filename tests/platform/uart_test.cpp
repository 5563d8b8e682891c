// The machine's controllers and the UART model on a pseudo-terminal.

#include "platform/pc/uart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/host/serial_device.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/machine.h"
#include "support/exclusive_wait.h"
#include "support/fresh_platform.h"
#include "support/pty_process.h"

namespace reelhouse::platform {
namespace {

using testing_support::Eventually;
using testing_support::Pty;
using testing_support::WakesAWaiterOn;

constexpr std::uint16_t kBase = 0x2E8;

std::atomic<int> handled{0};
std::string received;

void Handler() {
  if ((PortIn(kBase + 2) & 6) == 4) received.push_back(static_cast<char>(PortIn(kBase)));
  ++handled;
  PortOut(0x20, 0x20);
}

class UartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    freshPlatform.emplace();
    handled = 0;
    received.clear();
    termios mode{};
    tcgetattr(pty.Slave(), &mode);
    cfsetospeed(&mode, B2400);
    cfsetispeed(&mode, B2400);
    tcsetattr(pty.Slave(), TCSANOW, &mode);
    uart = std::make_shared<Uart>(pty.SlavePath(), 3);
    AttachDevice(kBase, kUartPorts, uart);
    SetVector(0x0B, &Handler);
  }
  void TearDown() override {
    PortOut(0x21, 0xB8);
    WaitForHandlers();
    SetVector(0x0B, nullptr);
    DetachDevice(kBase);
    uart.reset();
    freshPlatform.reset();
  }
  std::string CallerReads(std::size_t count) {
    std::string out;
    char buffer[256];
    while (out.size() < count) {
      pollfd in{pty.Master(), POLLIN, 0};
      if (poll(&in, 1, 2000) <= 0) break;
      const ssize_t n = read(pty.Master(), buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  std::optional<testing_support::FreshPlatform> freshPlatform;
  Pty pty;
  std::shared_ptr<Uart> uart;
};

TEST_F(UartTest, ReceivedBytesInterruptOnlyWhenEnabledAndUnmasked) {
  ASSERT_TRUE(uart->Opened());
  ASSERT_EQ(write(pty.Master(), "ab", 2), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handled.load(), 0);  // IER 0 and IRQ 3 masked
  PortOut(kBase + 1, 0x01);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handled.load(), 0);  // still masked at the controller
  PortOut(0x21, PortIn(0x21) & 0xF7);
  ASSERT_TRUE(Eventually([] { return handled.load() == 2; }));
  WaitForHandlers();
  EXPECT_EQ(received, "ab");

  // CLI holds a new byte's interrupt until STI.
  DisableInterrupts();
  ASSERT_EQ(write(pty.Master(), "c", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handled.load(), 2);
  EnableInterrupts();
  ASSERT_TRUE(Eventually([] { return handled.load() == 3; }));
  WaitForHandlers();
  EXPECT_EQ(received, "abc");
}

// Held off at the controller, the bytes fill the UART's receive ring and
// the rest waits in the device; let through, every one is handled once, in
// order, the ring wrapping and the receive thread reading again as room comes.
TEST_F(UartTest, MoreThanTheRingHoldsArrivesWholeAndInOrderOnceLetThrough) {
  PortOut(kBase + 1, 0x01);  // IRQ 3 still masked
  std::string text;
  for (int i = 0; i < 10000; ++i) text.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = write(pty.Master(), text.data() + sent, text.size() - sent);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
  ASSERT_TRUE(Eventually([] { return (PortIn(kBase + 5) & 0x01) != 0; }));
  EXPECT_EQ(handled.load(), 0);
  PortOut(0x21, PortIn(0x21) & 0xF7);
  ASSERT_TRUE(Eventually([&] { return handled.load() == static_cast<int>(text.size()); }));
  WaitForHandlers();
  EXPECT_EQ(received, text);
  EXPECT_EQ(PortIn(kBase + 5) & 0x01, 0);  // nothing left
  EXPECT_EQ(PortIn(kBase + 2) & 0x07, 0x01);
}

TEST_F(UartTest, TransmitsInOrderAndNeverAppliesTheDivisor) {
  PortOut(kBase + 3, 0x9A);  // latch in
  PortOut(kBase + 0, 0x01);
  PortOut(kBase + 1, 0x00);
  PortOut(kBase + 3, 0x1A);
  EXPECT_EQ(uart->DivisorLatch(), 0x0001);
  std::string text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<char>('A' + i % 26));
  for (char c : text) {
    ASSERT_NE(PortIn(kBase + 5) & 0x20, 0);
    PortOut(kBase, static_cast<std::uint8_t>(c));
  }
  EXPECT_EQ(CallerReads(text.size()), text);
  EXPECT_EQ(OutputSpeed(pty.Slave()), B2400);
  EXPECT_TRUE(Eventually([&] { return (PortIn(kBase + 5) & 0x40) != 0; }));  // all gone
}

TEST_F(UartTest, PseudoTerminalModemLines) {
  // CTS and DSR always, carrier while the other side is there.
  EXPECT_EQ(PortIn(kBase + 6) & 0xB0, 0xB0);
  // Dropping DTR: what was sent goes first, then the line's speed is 0.
  for (char c : std::string("bye")) PortOut(kBase, static_cast<std::uint8_t>(c));
  PortOut(kBase + 4, 0x00);
  EXPECT_EQ(OutputSpeed(pty.Slave()), B0);
  EXPECT_EQ(CallerReads(3), "bye");
  PortOut(kBase + 4, 0x0B);
  EXPECT_EQ(OutputSpeed(pty.Slave()), B2400);

  pty.CloseSlave();
  pty.CloseMaster();
  EXPECT_TRUE(Eventually([] { return (PortIn(kBase + 6) & 0x80) == 0; }));
  EXPECT_NE(PortIn(kBase + 6) & 0x10, 0);  // CTS stays
}

// The door's own wait on the device, registered exclusive as its idle wait
// is, is queued ahead of the receive thread's once that thread has taken a
// byte. A byte that comes while it waits then wakes it alone and stays for
// it to read; woken by the hang-up, it finds carrier gone as soon as it has
// read the line, without waiting for the receive thread.
TEST_F(UartTest, AWaitQueuedAheadIsWokenAloneAndFindsTheHangUpAsCarrierLost) {
  PortOut(kBase + 1, 0x01);
  PortOut(0x21, PortIn(0x21) & 0xF7);
  const int wait = testing_support::ExclusiveWaitOn(uart->Fd());
  ASSERT_GE(wait, 0);
  // Nobody waits on ours yet: the receive thread takes this one.
  ASSERT_EQ(write(pty.Master(), "a", 1), 1);
  ASSERT_TRUE(Eventually([] { return handled.load() == 1; }));

  ASSERT_TRUE(WakesAWaiterOn(wait, [&] { ASSERT_EQ(write(pty.Master(), "b", 1), 1); }));
  EXPECT_EQ(handled.load(), 1);  // the receive thread was not woken to take it
  EXPECT_TRUE(uart->ReceiveNow());
  WaitForHandlers();
  EXPECT_EQ(received, "ab");

  bool open = true;
  int carrier = -1;
  ASSERT_TRUE(WakesAWaiterOn(
      wait,
      [&] {
        pty.CloseSlave();
        pty.CloseMaster();
      },
      [&] {
        open = uart->ReceiveNow();
        carrier = PortIn(kBase + 6) & 0x80;
      }));
  EXPECT_FALSE(open);
  EXPECT_EQ(carrier, 0);
  close(wait);
}

TEST_F(UartTest, DeviceThatCannotBeOpenedHasNoCarrier) {
  Uart missing("/nonexistent/tty", 4);
  EXPECT_FALSE(missing.Opened());
  EXPECT_EQ(missing.In(6) & 0x90, 0);
  EXPECT_EQ(missing.In(5) & 0x20, 0);
}

// A line that arrives already open (a descriptor a board handed over): the
// UART makes it non-blocking and raw, works it as any other, and at the end
// gives the mode back and leaves the descriptor open, the board's.
TEST(UartOnADescriptor, TakesTheLineAsItIsAndGivesItBack) {
  Pty pty;
  const int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios cooked{};
  ASSERT_EQ(tcgetattr(fd, &cooked), 0);
  ASSERT_NE(cooked.c_lflag & ICANON, 0u);
  ASSERT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  {
    Uart uart(fd, 3);
    ASSERT_TRUE(uart.Opened());
    EXPECT_EQ(uart.Fd(), fd);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    termios mode{};
    tcgetattr(fd, &mode);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG), 0u);
    for (char c : std::string("hi\n")) uart.Out(0, static_cast<std::uint8_t>(c));
    std::string got;
    char buffer[16];
    while (got.size() < 3) {
      pollfd in{pty.Master(), POLLIN, 0};
      if (poll(&in, 1, 2000) <= 0) break;
      const ssize_t n = read(pty.Master(), buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "hi\n");  // no CR put in front of the LF
    ASSERT_EQ(write(pty.Master(), "\x03", 1), 1);
    ASSERT_TRUE(Eventually([&] { return (uart.In(5) & 0x01) != 0; }));
    EXPECT_EQ(uart.In(0), 0x03);  // a byte, not a signal
  }
  EXPECT_GE(fcntl(fd, F_GETFD), 0);  // still open
  termios after{};
  ASSERT_EQ(tcgetattr(fd, &after), 0);
  EXPECT_EQ(after.c_lflag, cooked.c_lflag);
  close(fd);
}

// The registry puts a handed-over line's UART on the bus in place of what
// was there; a UART of its own being replaced gives its line back at once,
// and the program's end gives every line back.
TEST(UartOnADescriptor, RegistryReplacesAndShutsDownWithTheRest) {
  Pty first, second;
  const int fds[2] = {open(first.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC),
                      open(second.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)};
  ASSERT_GE(fds[0], 0);
  ASSERT_GE(fds[1], 0);
  const auto cooked = [](int fd) {
    termios mode{};
    return tcgetattr(fd, &mode) == 0 && (mode.c_lflag & ICANON) != 0;
  };
  ASSERT_TRUE(cooked(fds[0]));
  ASSERT_TRUE(cooked(fds[1]));

  const std::shared_ptr<PortDevice> one = InstallUartOn(kBase, 3, fds[0]);
  EXPECT_EQ(DeviceAt(kBase), one);
  EXPECT_FALSE(cooked(fds[0]));
  EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
  // The path form keeps what a start-up handed over.
  EXPECT_EQ(InstallUart(kBase, 3, second.SlavePath()), one);

  const std::shared_ptr<PortDevice> two = InstallUartOn(kBase, 3, fds[1]);
  EXPECT_NE(two, one);
  EXPECT_EQ(DeviceAt(kBase), two);
  EXPECT_TRUE(cooked(fds[0]));  // the replaced one's line is given back
  EXPECT_FALSE(cooked(fds[1]));

  ShutdownUarts();
  EXPECT_TRUE(cooked(fds[1]));
  EXPECT_GE(fcntl(fds[1], F_GETFD), 0);  // the board's descriptor stays open
  DetachDevice(kBase);
  close(fds[0]);
  close(fds[1]);
}

TEST(UartDevicePath, NamesFromTheEnvironment) {
  setenv("REELHOUSE_COM2", "/dev/pts/9", 1);
  setenv("REELHOUSE_UART_02A8", "/dev/ttyUSB0", 1);
  unsetenv("REELHOUSE_COM3");
  unsetenv("REELHOUSE_COM6");
  EXPECT_EQ(UartDevicePath(0x2F8), "/dev/pts/9");
  EXPECT_EQ(UartDevicePath(0x3E8), "/dev/ttyS2");
  EXPECT_EQ(UartDevicePath(0x2A8), "/dev/ttyUSB0");
  EXPECT_EQ(UartDevicePath(0x2B8), "");
  EXPECT_EQ(ComDevicePath(6), "/dev/ttyS5");
  unsetenv("REELHOUSE_COM2");
  unsetenv("REELHOUSE_UART_02A8");
}

}  // namespace
}  // namespace reelhouse::platform
