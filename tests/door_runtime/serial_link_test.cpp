// The link against a fake machine: a recording UART on the bus, a FOSSIL
// answered by the test, ticks advanced by hand.

#include "door/runtime/serial_link.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/program_end.h"
#include "door/runtime/current_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/input.h"
#include "door/runtime/internal_uart_line.h"
#include "door/runtime/multitasker.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/status_line.h"
#include "fake_dos.h"
#include "platform/lines/fossil.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/machine.h"
#include "platform/pc/timer.h"
#include "platform/pc/uart.h"
#include "support/eventually.h"
#include "support/exclusive_wait.h"
#include "support/fresh_platform.h"
#include "support/pty_process.h"

namespace reelhouse::door {
namespace {

using platform::PortAccess;
using testing_support::Eventually;

// An 8250 that records nothing itself (the bus log does) and receives what
// the test gives it, one interrupt per byte.
class FakeUart final : public platform::PortDevice {
 public:
  explicit FakeUart(std::uint8_t irq) : irq_(irq) {}
  std::uint8_t In(std::uint16_t offset) override {
    std::lock_guard lock(mutex_);
    switch (offset) {
      case 0: {
        if (rx_.empty()) return 0;
        const std::uint8_t b = rx_.front();
        rx_.pop_front();
        platform::SetIrqLine(irq_, false);
        if (!rx_.empty()) platform::SetIrqLine(irq_, true);
        return b;
      }
      case 2:
        return rx_.empty() ? 0x01 : 0x04;
      case 3:
        return lcr;
      case 5:
        return static_cast<std::uint8_t>((rx_.empty() ? 0 : 1) | (transmitterReady ? 0x60 : 0));
      case 6:
        return msr.load();
      default:
        return 0;
    }
  }
  void Out(std::uint16_t offset, std::uint8_t value) override {
    if (offset == 3) lcr = value;
  }
  void Receive(const std::vector<std::uint8_t>& bytes) {
    {
      std::lock_guard lock(mutex_);
      rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    }
    platform::SetIrqLine(irq_, true);
  }
  std::atomic<std::uint8_t> msr{0xB0};  // CTS, DSR, DCD
  std::atomic<bool> transmitterReady{true};
  std::uint8_t lcr = 0x03;

 private:
  std::uint8_t irq_;
  std::mutex mutex_;
  std::deque<std::uint8_t> rx_;
};

// Interrupt 14h as the test sees it: every call noted (AX and DX), then
// answered by the test's driver when it has one.
class RecordingFossil final : public platform::FossilService {
 public:
  RecordingFossil(std::vector<std::uint16_t>& calls, std::vector<std::uint16_t>& ports)
      : calls_(calls), ports_(ports) {}
  void Call(platform::Registers& regs, std::span<std::uint8_t> buffer) override {
    calls_.push_back(regs.ax);
    ports_.push_back(regs.dx);
    if (driver) driver->Call(regs, buffer);
  }
  int ReceiveDescriptor() const override { return driver ? driver->ReceiveDescriptor() : -1; }
  bool Holding() const override { return driver && driver->Holding(); }
  void Flush(int waitMs) override {
    if (driver) driver->Flush(waitMs);
  }
  std::string HandOverLine() override { return driver ? driver->HandOverLine() : ""; }

  std::unique_ptr<platform::FossilDriver> driver;

 private:
  std::vector<std::uint16_t>& calls_;
  std::vector<std::uint16_t>& ports_;
};

class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorState();
    ResetExitSteps();
    freshPlatform.emplace();
    uart = std::make_shared<FakeUart>(4);
    platform::AttachDevice(0x3F8, 8, uart);
    auto recording = std::make_unique<RecordingFossil>(fossilCalls, fossilPorts);
    fossil = recording.get();
    platform::InstallFossil(std::move(recording));
    platform::SetPortLogging(true);
    Runtime().LocalMode = false;
  }
  // The devices and the FOSSIL stand-in go with the fresh machine.
  void TearDown() override {
    platform::WaitForHandlers();
    fossil = nullptr;
    if (sockets[1] >= 0) close(sockets[1]);
    ResetDoorState();
    ResetExitSteps();
    freshPlatform.reset();
  }
  static std::vector<PortAccess> Writes() {
    std::vector<PortAccess> writes;
    for (const PortAccess& a : platform::PortLog()) {
      if (a.write) writes.push_back(a);
    }
    return writes;
  }
  static int ExitCode(const std::function<void()>& body) {
    try {
      body();
    } catch (const ProgramEnd& end) {
      return end.code;
    }
    return -1;
  }

  // A FOSSIL on a socket pair, standing in for a telnet line.
  void FossilOnSocketPair() {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    fossil->driver = std::make_unique<platform::FossilDriver>(
        *platform::ParseFossilSetting("fd:" + std::to_string(sockets[0])));
  }

  std::optional<testing_support::FreshPlatform> freshPlatform;
  std::shared_ptr<FakeUart> uart;
  int sockets[2] = {-1, -1};
  RecordingFossil* fossil = nullptr;
  std::vector<std::uint16_t> fossilCalls, fossilPorts;
};

TEST_F(SerialLinkTest, LocalModeOpensNothingAndASecondOpenIs255) {
  Runtime().LocalMode = true;
  EXPECT_EQ(OpenLink(), 0);
  EXPECT_EQ(Runtime().LinkDescription.view(), " No Comm");
  EXPECT_EQ(Runtime().LinkType, kLinkNone);
  EXPECT_TRUE(platform::PortLog().empty());
  EXPECT_TRUE(fossilCalls.empty());
  EXPECT_EQ(OpenLink(), 255);
}

TEST_F(SerialLinkTest, RequiredFossilAbsentWritesNoRegister) {
  Runtime().CommFlags = 2;
  EXPECT_EQ(OpenLink(), 31);
  EXPECT_EQ(fossilCalls, std::vector<std::uint16_t>{0x0400});
  EXPECT_TRUE(platform::PortLog().empty());
  EXPECT_EQ(platform::GetVector(0x0C), nullptr);
}

// Every register step of the installation, in order, for an IRQ on either
// controller; the divisor latch is never reached.
TEST_F(SerialLinkTest, InternalOpenWritesTheRegistersInOrder) {
  struct Case {
    std::uint8_t irq;
    std::uint16_t base, vector;
    std::uint8_t mask1, mask2;
    std::vector<PortAccess> expected;
  };
  const std::vector<Case> cases{
      {4,
       0x3F8,
       0x0C,
       0xEF,
       0x00,
       {{false, 0x21, 0xB8},
        {true, 0x21, 0xA8},
        {false, 0x3FB, 0x03},
        {true, 0x3FB, 0x03},
        {true, 0x3F9, 0x01},
        {true, 0x3FC, 0x0B},
        {false, 0x3FD, 0x60},
        {true, 0x20, 0x20}}},
      {10,
       0x2F8,
       0x72,
       0xFB,
       0xFB,
       {{false, 0x21, 0xB8},
        {true, 0x21, 0xB8},
        {false, 0xA1, 0x9D},
        {true, 0xA1, 0x99},
        {false, 0x2FB, 0x03},
        {true, 0x2FB, 0x03},
        {true, 0x2F9, 0x01},
        {true, 0x2FC, 0x0B},
        {false, 0x2FD, 0x60},
        {true, 0x20, 0x20},
        {true, 0xA0, 0x20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.irq);
    TearDown();
    SetUp();
    auto fake = std::make_shared<FakeUart>(c.irq);
    fake->lcr = 0x83;  // left with the latch switched in: the door switches it out
    platform::AttachDevice(c.base, 8, fake);
    RuntimeState& door = Runtime();
    door.CommFlags = 1;
    door.Irq = c.irq;
    door.PortBase = c.base;
    door.IrqVector = c.vector;
    door.PicMask1 = c.mask1;
    door.PicMask2 = c.mask2;
    door.IrqOnSlave = c.irq >= 8;
    door.UartGiven = true;
    platform::ClearPortLog();
    ASSERT_EQ(OpenLink(), 0);
    std::vector<PortAccess> expected = c.expected;
    // The latch bit comes off the line control register, nothing else changes.
    for (PortAccess& a : expected) {
      if (a.port == c.base + 3) a.value = a.write ? 0x03 : 0x83;
    }
    EXPECT_EQ(platform::PortLog(), expected);
    EXPECT_TRUE(fossilCalls.empty());  // bit 0: the FOSSIL is not even asked
    EXPECT_EQ(platform::GetVector(static_cast<std::uint8_t>(c.vector)), &UartInterrupt);
    EXPECT_EQ(door.LinkType, kLinkInternal);
    door.StatusLineMode = 2;
    EXPECT_NE(StatusLineText().find("Internal Comm Active"), std::string::npos) << StatusLineText();
  }
}

// A full ring leaves what follows in the UART (and the device), never
// drops it: once the door reads, the rest comes in behind, in order.
TEST_F(SerialLinkTest, AFullRingLeavesTheRestInTheUartAndLosesNothing) {
  Runtime().CommFlags = 1;
  ASSERT_EQ(OpenLink(), 0);
  std::vector<std::uint8_t> bytes(3000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  uart->Receive(bytes);
  platform::WaitForHandlers();
  auto* line = dynamic_cast<InternalUartLine*>(CurrentLine());
  ASSERT_NE(line, nullptr);
  const ReceiveRingView ring = line->Ring();
  EXPECT_EQ(ring.count, 1024);
  EXPECT_EQ(ring.head, 1);  // wrapped from 1024
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_TRUE(ByteWaiting()) << i;
    ASSERT_EQ(ReceiveByte(), bytes[i]) << i;
  }
  EXPECT_FALSE(ByteWaiting());
  EXPECT_EQ(ReceiveByte(), 0);

  // A purge of a full ring: what waited in the UART comes in after it.
  uart->Receive(std::vector<std::uint8_t>(1025, 'a'));
  platform::WaitForHandlers();
  uart->Receive({'b'});
  platform::WaitForHandlers();
  PurgeInput();
  ASSERT_TRUE(ByteWaiting());
  EXPECT_EQ(ReceiveByte(), 'a');
  ASSERT_TRUE(ByteWaiting());
  EXPECT_EQ(ReceiveByte(), 'b');
  EXPECT_FALSE(ByteWaiting());
  uart->Receive({'c'});
  platform::WaitForHandlers();
  EXPECT_EQ(ReceiveByte(), 'c');
}

// A child that reads none of the bytes the door had taken (the tape, an
// archiver) leaves them to the door: read again first, in order, before
// what came meanwhile, a full ring's overflow in the UART included.
TEST_F(SerialLinkTest, BytesAChildLeftComeBackFirstInOrder) {
  Runtime().CommFlags = 1;
  ASSERT_EQ(OpenLink(), 0);
  std::vector<std::uint8_t> typed(1100);
  for (std::size_t i = 0; i < typed.size(); ++i) typed[i] = static_cast<std::uint8_t>('a' + i % 26);
  uart->Receive(typed);
  platform::WaitForHandlers();
  BeginChildLine();
  (void)ChildLineEnvironment();
  EndChildLine();
  uart->Receive({'!'});
  platform::WaitForHandlers();
  for (std::size_t i = 0; i < typed.size(); ++i) {
    ASSERT_TRUE(ByteWaiting()) << i;
    ASSERT_EQ(ReceiveByte(), typed[i]) << i;
  }
  ASSERT_TRUE(ByteWaiting());
  EXPECT_EQ(ReceiveByte(), '!');
  EXPECT_FALSE(ByteWaiting());
}

// The handler's signal of a byte can come after the door has taken that
// byte. The next look that finds the ring empty clears it, so the door's wait
// does not end at once, over and over, until the next byte.
TEST_F(SerialLinkTest, AnArrivalSignalLeftWithTheRingEmptyIsClearedByTheNextLook) {
  Runtime().CommFlags = 1;
  ASSERT_EQ(OpenLink(), 0);
  auto* line = dynamic_cast<InternalUartLine*>(CurrentLine());
  ASSERT_NE(line, nullptr);
  const int arrivals = line->WakeDescriptors().front();
  pollfd signalled{arrivals, POLLIN, 0};
  uart->Receive({'a'});
  platform::WaitForHandlers();
  ASSERT_EQ(ReceiveByte(), 'a');
  const std::uint64_t one = 1;
  ASSERT_EQ(write(arrivals, &one, sizeof one), static_cast<ssize_t>(sizeof one));  // the late signal
  EXPECT_FALSE(ByteWaiting());
  EXPECT_EQ(poll(&signalled, 1, 0), 0);
  // A byte after it still signals, and is seen.
  uart->Receive({'b'});
  platform::WaitForHandlers();
  EXPECT_EQ(poll(&signalled, 1, 0), 1);
  EXPECT_TRUE(ByteWaiting());
  EXPECT_EQ(ReceiveByte(), 'b');
}

// On the machine's own UART, a byte the receive thread hands on signals the
// door's wait, and emptying the ring clears that. A byte the door reads from
// the device itself, woken on it, is counted by that same look with no signal
// to write and clear.
TEST_F(SerialLinkTest, OnlyABytePassedOnByTheReceiveThreadSignalsTheWait) {
  testing_support::Pty pty;
  platform::DetachDevice(0x3F8);
  const std::shared_ptr<platform::Uart> model = platform::InstallUart(0x3F8, 4, pty.SlavePath());
  ASSERT_NE(model, nullptr);
  Runtime().CommFlags = 1;
  ASSERT_EQ(OpenLink(), 0);
  auto* line = dynamic_cast<InternalUartLine*>(CurrentLine());
  ASSERT_NE(line, nullptr);
  pollfd signalled{line->WakeDescriptors().front(), POLLIN, 0};

  // The door's idle wait on the device, as the door keeps it.
  const int wait = testing_support::ExclusiveWaitOn(model->Fd());
  ASSERT_GE(wait, 0);

  ASSERT_EQ(write(pty.Master(), "a", 1), 1);  // nobody waits in it yet
  ASSERT_EQ(poll(&signalled, 1, 2000), 1);
  platform::WaitForHandlers();
  EXPECT_TRUE(ByteWaiting());
  EXPECT_EQ(ReceiveByte(), 'a');
  EXPECT_EQ(poll(&signalled, 1, 0), 0);

  // The door asleep in that wait is woken alone, ahead of the receive thread.
  bool waiting = false;
  ASSERT_TRUE(testing_support::WakesAWaiterOn(
      wait, [&] { ASSERT_EQ(write(pty.Master(), "b", 1), 1); }, [&] { waiting = ByteWaiting(); }));
  close(wait);
  EXPECT_TRUE(waiting);
  EXPECT_EQ(poll(&signalled, 1, 0), 0);
  EXPECT_EQ(ReceiveByte(), 'b');
  EXPECT_EQ(poll(&signalled, 1, 0), 0);
  platform::ShutdownUarts();  // before the test's pty closes
}

TEST_F(SerialLinkTest, CarrierFromModemStatusUnlessNotWatched) {
  Runtime().CommFlags = 1;
  ASSERT_EQ(OpenLink(), 0);
  EXPECT_TRUE(CarrierDetect());
  uart->msr = 0x30;
  Runtime().WatchCarrier = false;
  EXPECT_TRUE(CarrierDetect());
  EXPECT_FALSE(Runtime().HungUp);
  Runtime().WatchCarrier = true;
  EXPECT_FALSE(CarrierDetect());
  EXPECT_TRUE(Runtime().HungUp);
}

TEST_F(SerialLinkTest, SendWaitsForClearToSendAndGivesUpAfterAMinute) {
  Runtime().CommFlags = 1;
  ASSERT_EQ(OpenLink(), 0);
  uart->msr = 0xA0;  // carrier, no CTS
  // Releases move the send's own clock on, one tick each, and nothing else.
  testing::FakeDos dos;
  dos.ticking = false;
  unsigned releases = 0;
  dos.onIdle = [&] {
    ++releases;
    ++Runtime().IdleTicks;
    if (releases == 5) uart->msr = 0xB0;
  };
  platform::ClearPortLog();
  SendByte('x');
  EXPECT_EQ(releases, 5u);
  EXPECT_EQ(Writes().back(), (PortAccess{true, 0x3F8, 'x'}));

  uart->msr = 0xA0;
  releases = 0;
  dos.onIdle = [&] {
    ++releases;
    ++Runtime().IdleTicks;
  };
  EXPECT_EQ(ExitCode([] { SendByte('y'); }), 0);
  EXPECT_EQ(releases, 1091u);  // IdleTicks starts at 1: 1092 ticks in all
  EXPECT_FALSE(Runtime().HungUp);

  uart->msr = 0x20;  // carrier gone while waiting
  EXPECT_EQ(ExitCode([] { SendByte('z'); }), 0);
  EXPECT_TRUE(Runtime().HungUp);
}

TEST_F(SerialLinkTest, HangUpHoldsTheModemLinesLowFor36Ticks) {
  Runtime().CommFlags = 1;
  ASSERT_EQ(OpenLink(), 0);
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) {
      ++Runtime().TickCount;
      platform::FireTick();
      std::this_thread::yield();
    }
  });
  platform::ClearPortLog();
  const std::uint32_t start = Runtime().TickCount.load();
  HangUp();
  const std::uint32_t end = Runtime().TickCount.load();
  stop = true;
  ticker.join();
  EXPECT_GE(end - start, 36u);
  EXPECT_TRUE(Runtime().HungUp);
  const auto writes = Writes();
  ASSERT_FALSE(writes.empty());
  for (const PortAccess& a : writes) EXPECT_EQ(a, (PortAccess{true, 0x3FC, 0x00}));
}

TEST_F(SerialLinkTest, FossilLinkTouchesNoVectorAndClosesWhenAsked) {
  FossilOnSocketPair();
  Runtime().CommFlags = 4;
  Runtime().FossilPort = 2;
  ASSERT_EQ(OpenLink(), 0);
  EXPECT_EQ(Runtime().LinkType, kLinkFossil);
  EXPECT_EQ(Runtime().LinkDescription.view(), " Reelhouse FOSSIL (telnet)");
  EXPECT_EQ(platform::GetVector(0x0C), nullptr);
  EXPECT_TRUE(platform::PortLog().empty());
  EXPECT_EQ(fossilCalls, (std::vector<std::uint16_t>{0x0400, 0x0A00, 0x1B00}));
  for (std::uint16_t port : fossilPorts) EXPECT_EQ(port, 2);
  fossilCalls.clear();
  SendByte('h');
  SendByte(0xFF);
  EXPECT_TRUE(CarrierDetect());  // asking flushes what was sent
  char got[64] = {};
  const ssize_t n = read(sockets[1], got, sizeof got);
  ASSERT_GE(n, 15 + 3);  // after the negotiation
  EXPECT_EQ(std::string(got + n - 3, 3), "h\xFF\xFF");
  // A child gets the socket itself, with telnet to do.
  EXPECT_EQ(ChildLineEnvironment(),
            std::vector<std::string>{"REELHOUSE_LINE=fd:" + std::to_string(sockets[0]) + ":telnet"});
  fossilCalls.clear();
  HangUp();
  EXPECT_FALSE(CarrierDetect());
  RunExitSteps();
  EXPECT_EQ(fossilCalls, (std::vector<std::uint16_t>{0x0600, 0x0300, 0x0500}));
}

// At the program's end interrupt 14h lets its driver go: the line asked
// after that finds no driver, no carrier and no key held.
TEST_F(SerialLinkTest, AFossilLineAskedAfterItsDriverWentFindsNone) {
  FossilOnSocketPair();
  ASSERT_EQ(OpenLink(), 0);
  ASSERT_TRUE(CarrierDetect());
  ASSERT_EQ(write(sockets[1], "k", 1), 1);
  ASSERT_TRUE(Eventually([] { return ByteWaiting(); }));
  platform::ResetFossil();
  fossil = nullptr;
  EXPECT_FALSE(CarrierDetect());
  EXPECT_EQ(CurrentLine()->KeysHeld(), 0u);
  EXPECT_TRUE(CurrentLine()->WakeDescriptors().empty());
  EXPECT_TRUE(ChildLineEnvironment().empty());
}

// The caller's key arrives just before the door's wait and a look at the
// line's status (as the carrier check between the door's look for a byte and
// its wait makes) takes it into the driver: the line's descriptor has
// nothing left to wake the wait.
int keyBeforeTheWait = -1;
void KeyIntoTheDriverThenWait() {
  if (const int caller = std::exchange(keyBeforeTheWait, -1); caller >= 0) {
    ASSERT_EQ(write(caller, "C", 1), 1);
    platform::Registers status;
    status.ax = 0x0300;
    platform::FossilInterrupt(status);
    ASSERT_NE(status.ax & 0x0100, 0);
  }
  platform::IdleWait();
}

// Such a key is answered without a wait: the idle wait asks the line what it
// holds before it sleeps.
TEST_F(SerialLinkTest, AKeyTheDriverTookInBeforeTheWaitIsReadWithoutWaiting) {
  FossilOnSocketPair();
  ASSERT_EQ(OpenLink(), 0);
  setenv("REELHOUSE_TICK_HZ", "0.5", 1);  // the wait may sleep through 18 ticks of two seconds
  platform::StartTimer();
  Runtime().ReleaseSlot = &KeyIntoTheDriverThenWait;
  keyBeforeTheWait = sockets[1];
  const std::uint64_t ticks = platform::TicksDelivered();
  EXPECT_EQ(DoorReadKey(), 'C');
  EXPECT_EQ(platform::TicksDelivered(), ticks);  // read before the first tick
  platform::StopTimer();
  unsetenv("REELHOUSE_TICK_HZ");
}

// A layer wrapped round the line the link chose sees every byte both ways,
// and the exit step still reaches the driver beneath it.
class ShiftingLayer final : public ForwardingLine {
 public:
  using ForwardingLine::ForwardingLine;
  void Send(std::uint8_t byte) override { Inner().Send(static_cast<std::uint8_t>(byte + 1)); }
  std::uint8_t Receive() override { return static_cast<std::uint8_t>(Inner().Receive() - 1); }
};

TEST_F(SerialLinkTest, ALayerRoundTheLineChangesWhatPassesAndClosesTheDriverBeneath) {
  Runtime().CommFlags = 1;
  ASSERT_EQ(OpenLink(), 0);
  UseLine(std::make_unique<ShiftingLayer>(TakeLine()));
  platform::ClearPortLog();
  SendByte('a');
  EXPECT_EQ(Writes().back(), (PortAccess{true, 0x3F8, 'b'}));
  uart->Receive({'y'});
  platform::WaitForHandlers();
  ASSERT_TRUE(ByteWaiting());
  EXPECT_EQ(ReceiveByte(), 'x');
  uart->msr = 0x30;
  EXPECT_FALSE(CarrierDetect());
  RunExitSteps();
  EXPECT_EQ(platform::GetVector(0x0C), nullptr);  // the vector the driver found
}

}  // namespace
}  // namespace reelhouse::door
