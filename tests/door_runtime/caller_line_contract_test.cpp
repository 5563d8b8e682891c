// The caller's line contract, run against every kind of line the link can
// hold and the tests' fake: each harness opens its line through the link as
// the door does and holds the caller's side itself. What one kind does, every
// kind does: carrier while the caller is there, a hang-up the caller sees,
// sending, receiving and bytes waiting, purge and flush, and the line handed
// to a child program and taken back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/program_end.h"
#include "door/runtime/caller_line.h"
#include "door/runtime/current_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/serial_link.h"
#include "fake_caller_line.h"
#include "platform/host/serial_device.h"
#include "platform/host/write_all.h"
#include "platform/lines/fossil.h"
#include "platform/lines/line_registry.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/machine.h"
#include "platform/pc/timer.h"
#include "support/eventually.h"
#include "support/fresh_platform.h"
#include "support/pty_process.h"
#include "support/telnet_view.h"

namespace reelhouse::door {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testing_support::Eventually;

// What arrives on fd within the limit, added to *got, until it holds want.
bool ReadFor(int fd, std::string_view want, std::string* got, std::chrono::milliseconds limit = 5s) {
  const auto until = Clock::now() + limit;
  while (got->find(want) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got->append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Whether the other side of fd has gone (end of file, or a pty's EIO).
bool OtherSideGone(int fd, std::chrono::milliseconds limit = 5s) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno == EIO)) return true;
  }
  return false;
}

// The caller's side of a line, as each harness holds it.
class LineHarness {
 public:
  virtual ~LineHarness() = default;
  [[nodiscard]] virtual CallerLine& Line() = 0;
  virtual void CallerSends(std::string_view bytes) = 0;
  // Waits until what reached the caller holds these bytes.
  [[nodiscard]] virtual bool CallerReceived(std::string_view bytes) = 0;
  virtual void CallerHangsUp() = 0;
  [[nodiscard]] virtual bool CallerSawHangUp() = 0;
  // Whether a child is given a line of its own (the fake has none).
  [[nodiscard]] virtual bool HandsOver() const { return true; }
};

class FakeHarness final : public LineHarness {
 public:
  FakeHarness() {
    auto line = std::make_unique<testing::FakeCallerLine>(sent_, incoming_, carrier_);
    line_ = line.get();
    UseLine(std::move(line));
    CurrentLine()->Open();
  }
  CallerLine& Line() override { return *line_; }
  void CallerSends(std::string_view bytes) override {
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
  }
  bool CallerReceived(std::string_view bytes) override { return sent_.find(bytes) != std::string::npos; }
  void CallerHangsUp() override { carrier_ = false; }
  bool CallerSawHangUp() override { return line_->hangUps > 0; }
  bool HandsOver() const override { return false; }

 private:
  std::string sent_;
  std::deque<std::uint8_t> incoming_;
  bool carrier_ = true;
  testing::FakeCallerLine* line_ = nullptr;
};

// The FOSSIL driver on one end of a socket pair, the caller on the other.
template <bool kTelnet>
class FossilSocketHarness final : public LineHarness {
 public:
  FossilSocketHarness() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0)
      throw std::runtime_error("socketpair");
    const std::string setting = "fd:" + std::to_string(pair_[0]) + (kTelnet ? ":telnet" : ":raw");
    platform::InstallFossil(std::make_unique<platform::FossilDriver>(*platform::ParseFossilSetting(setting)));
    if (OpenLink() != 0) throw std::runtime_error("the link did not open");
  }
  ~FossilSocketHarness() override {
    if (pair_[1] >= 0) close(pair_[1]);
  }
  CallerLine& Line() override { return *CurrentLine(); }
  void CallerSends(std::string_view bytes) override {
    // A telnet client doubles IAC; none is sent here.
    ASSERT_TRUE(platform::WriteAll(pair_[1], bytes));
  }
  bool CallerReceived(std::string_view bytes) override {
    const auto until = Clock::now() + 5s;
    while (Data().find(bytes) == std::string::npos) {
      if (Clock::now() >= until) return false;
      pollfd in{pair_[1], POLLIN, 0};
      if (poll(&in, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(pair_[1], buffer, sizeof buffer);
      if (n <= 0) return false;
      raw_.append(buffer, static_cast<std::size_t>(n));
      if (kTelnet) (void)view_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    return true;
  }
  void CallerHangsUp() override {
    close(pair_[1]);
    pair_[1] = -1;
  }
  bool CallerSawHangUp() override { return OtherSideGone(pair_[1]); }

 private:
  [[nodiscard]] const std::string& Data() const { return kTelnet ? view_.Data() : raw_; }
  int pair_[2] = {-1, -1};
  std::string raw_;
  testing_support::TelnetView view_;
};

using FossilTelnetHarness = FossilSocketHarness<true>;
using FossilRawSocketHarness = FossilSocketHarness<false>;

// A line on a pseudo-terminal: the caller at the master.
class PtyCaller {
 public:
  void Sends(std::string_view bytes) { ASSERT_TRUE(platform::WriteAll(pty.Master(), bytes)); }
  bool Received(std::string_view bytes) { return ReadFor(pty.Master(), bytes, &got_); }
  void HangsUp() {
    pty.CloseSlave();
    pty.CloseMaster();
  }
  // Lowering DTR on a terminal: its speed goes to 0.
  bool SawHangUp() {
    return Eventually([&] { return platform::OutputSpeed(pty.Slave()) == B0; });
  }

  testing_support::Pty pty;

 private:
  std::string got_;
};

// The FOSSIL driver's tty line.
class FossilTtyHarness final : public LineHarness {
 public:
  FossilTtyHarness() {
    platform::InstallFossil(
        std::make_unique<platform::FossilDriver>(*platform::ParseFossilSetting(caller_.pty.SlavePath())));
    if (OpenLink() != 0) throw std::runtime_error("the link did not open");
  }
  CallerLine& Line() override { return *CurrentLine(); }
  void CallerSends(std::string_view bytes) override { caller_.Sends(bytes); }
  bool CallerReceived(std::string_view bytes) override { return caller_.Received(bytes); }
  void CallerHangsUp() override { caller_.HangsUp(); }
  bool CallerSawHangUp() override { return caller_.SawHangUp(); }

 private:
  PtyCaller caller_;
};

// The door's own UART driver on the machine's UART model, COM1 a pseudo-terminal.
class InternalUartHarness final : public LineHarness {
 public:
  InternalUartHarness() {
    const char* saved = std::getenv("REELHOUSE_COM1");
    if (saved != nullptr) saved_ = saved;
    setenv("REELHOUSE_COM1", caller_.pty.SlavePath().c_str(), 1);
    Runtime().CommFlags = 1;
    if (OpenLink() != 0) throw std::runtime_error("the link did not open");
  }
  ~InternalUartHarness() override {
    platform::ShutdownUarts();
    if (saved_) {
      setenv("REELHOUSE_COM1", saved_->c_str(), 1);
    } else {
      unsetenv("REELHOUSE_COM1");
    }
  }
  CallerLine& Line() override { return *CurrentLine(); }
  void CallerSends(std::string_view bytes) override { caller_.Sends(bytes); }
  bool CallerReceived(std::string_view bytes) override { return caller_.Received(bytes); }
  void CallerHangsUp() override { caller_.HangsUp(); }
  bool CallerSawHangUp() override { return caller_.SawHangUp(); }

 private:
  PtyCaller caller_;
  std::optional<std::string> saved_;
};

template <typename Harness>
class CallerLineContract : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorState();
    ResetExitSteps();
    freshPlatform.emplace();
    Runtime().LocalMode = false;
    harness = std::make_unique<Harness>();
  }
  void TearDown() override {
    harness.reset();
    platform::WaitForHandlers();
    ResetDoorState();
    ResetExitSteps();
    freshPlatform.reset();
  }

  CallerLine& Line() { return harness->Line(); }

  // The next byte the caller sent, once the line has one; nothing in time.
  std::optional<std::uint8_t> Next() {
    if (!Eventually([&] { return Line().ByteWaiting(); })) return std::nullopt;
    return Line().Receive();
  }

  // The tick count runs meanwhile, as the timer runs it in the door.
  static void WithTicks(const std::function<void()>& body) {
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
      while (!stop) {
        ++Runtime().TickCount;
        platform::FireTick();
        // The tick thread's own pace, much faster than 18.2 Hz: no event to wait for.
        std::this_thread::sleep_for(200us);
      }
    });
    body();
    stop = true;
    ticker.join();
  }

  std::optional<testing_support::FreshPlatform> freshPlatform;
  std::unique_ptr<Harness> harness;
};

using Harnesses = ::testing::Types<FakeHarness, FossilTelnetHarness, FossilRawSocketHarness, FossilTtyHarness,
                                   InternalUartHarness>;

class HarnessNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    if (std::is_same_v<T, FakeHarness>) return "Fake";
    if (std::is_same_v<T, FossilTelnetHarness>) return "FossilTelnet";
    if (std::is_same_v<T, FossilRawSocketHarness>) return "FossilRawSocket";
    if (std::is_same_v<T, FossilTtyHarness>) return "FossilTty";
    return "InternalUart";
  }
};

TYPED_TEST_SUITE(CallerLineContract, Harnesses, HarnessNames);

TYPED_TEST(CallerLineContract, CarrierLastsWhileTheCallerIsThere) {
  EXPECT_TRUE(this->Line().Carrier());
  this->harness->CallerHangsUp();
  EXPECT_TRUE(Eventually([&] { return !this->Line().Carrier(); })) << "the carrier outlived the caller";
}

TYPED_TEST(CallerLineContract, HangingUpIsSeenByTheCaller) {
  this->WithTicks([&] { this->Line().HangUp(); });
  EXPECT_TRUE(this->harness->CallerSawHangUp());
}

// Every byte value both ways, one at a time and as a block, in order; what
// was sent has left once Flush returns, with nothing else asked of the line.
TYPED_TEST(CallerLineContract, SendsAndReceivesEveryByteInOrder) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // IAC as data is the telnet line's to double: the caller here sends none.
  const std::string typed = "hello, door\r";
  for (const char c : std::string_view("one ")) this->Line().Send(static_cast<std::uint8_t>(c));
  this->Line().SendBlock(all);
  this->Line().Flush();
  EXPECT_TRUE(this->harness->CallerReceived("one " + all));

  EXPECT_FALSE(this->Line().ByteWaiting());
  this->harness->CallerSends(typed);
  std::string got;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const auto byte = this->Next();
    ASSERT_TRUE(byte) << "after " << got;
    got.push_back(static_cast<char>(*byte));
  }
  EXPECT_EQ(got, typed);
  EXPECT_FALSE(this->Line().ByteWaiting());
}

TYPED_TEST(CallerLineContract, PurgedInputIsGoneAndWhatFollowsIsKept) {
  this->harness->CallerSends("x");
  ASSERT_TRUE(Eventually([&] { return this->Line().ByteWaiting(); }));
  this->Line().PurgeInput();
  EXPECT_FALSE(this->Line().ByteWaiting());
  this->harness->CallerSends("y");
  EXPECT_EQ(this->Next(), std::optional<std::uint8_t>('y'));
}

// The keys a line says it holds are there: each is received at once, in
// order, and a line that holds none says so.
TYPED_TEST(CallerLineContract, KeysHeldAreReceivedWithoutWaiting) {
  EXPECT_EQ(this->Line().KeysHeld(), 0u);
  this->harness->CallerSends("abc");
  ASSERT_TRUE(Eventually([&] { return this->Line().ByteWaiting() && this->Line().KeysHeld() > 0; }));
  const std::size_t held = this->Line().KeysHeld();
  ASSERT_LE(held, 3u);
  for (std::size_t i = 0; i < held; ++i) {
    ASSERT_TRUE(this->Line().ByteWaiting());
    EXPECT_EQ(this->Line().Receive(), static_cast<std::uint8_t>("abc"[i]));
  }
  for (std::size_t i = held; i < 3; ++i) EXPECT_EQ(this->Next(), std::optional<std::uint8_t>("abc"[i]));
  EXPECT_EQ(this->Line().KeysHeld(), 0u);
}

// The idle wait sleeps on these: the caller's first byte wakes it (the
// fake, with nothing to sleep on, has none).
TYPED_TEST(CallerLineContract, WakeDescriptorsBecomeReadableWhenTheCallerTypes) {
  std::vector<pollfd> polled;
  for (const int fd : this->Line().WakeDescriptors()) polled.push_back({fd, POLLIN, 0});
  ASSERT_EQ(polled.empty(), !this->harness->HandsOver());
  EXPECT_EQ(poll(polled.data(), polled.size(), 0), 0);
  this->harness->CallerSends("k");
  if (!polled.empty()) {
    EXPECT_GT(poll(polled.data(), polled.size(), 5000), 0);
  }
  EXPECT_EQ(this->Next(), std::optional<std::uint8_t>('k'));
}

// While a child has the line, the line reads none of the caller's bytes: the
// child reads them on the descriptor REELHOUSE_LINE names and writes to the
// caller there. Taken back, the line reads and sends again.
TYPED_TEST(CallerLineContract, AChildHasTheLineUntilItIsTakenBack) {
  this->Line().Send('a');
  this->Line().Release();
  EXPECT_TRUE(this->harness->CallerReceived("a")) << "what was sent stayed with the door";
  const std::vector<std::string> environment = this->Line().ChildEnvironment();
  if (this->harness->HandsOver()) {
    ASSERT_EQ(environment.size(), 1u);
    const std::string prefix = "REELHOUSE_LINE=";
    ASSERT_EQ(environment[0].rfind(prefix, 0), 0u) << environment[0];
    const auto handed = platform::ParseHandedOverLine(environment[0].substr(prefix.size()));
    ASSERT_TRUE(handed) << environment[0];
    EXPECT_EQ(fcntl(handed->fd, F_GETFD) & FD_CLOEXEC, 0) << "the child would not inherit the line";
    this->harness->CallerSends("for the child");
    std::string childGot;
    EXPECT_TRUE(ReadFor(handed->fd, "for the child", &childGot)) << childGot;
    ASSERT_TRUE(platform::WriteAll(handed->fd, "from the child"));
    EXPECT_TRUE(this->harness->CallerReceived("from the child"));
  } else {
    EXPECT_TRUE(environment.empty());
  }
  this->Line().Retake();
  EXPECT_FALSE(this->Line().ByteWaiting()) << "the door read the child's bytes";
  this->harness->CallerSends("z");
  EXPECT_EQ(this->Next(), std::optional<std::uint8_t>('z'));
  this->Line().Send('b');
  this->Line().Flush();
  EXPECT_TRUE(this->harness->CallerReceived("b"));
}

// What the line had taken in when a child started is the child's; what the
// child leaves comes back through PutBack: read before what the caller sends
// after it, counted among the keys held, never slept on by the idle wait, and
// gone with a purge.
TYPED_TEST(CallerLineContract, WhatAChildLeftIsReadFirstAndGoesWithAPurge) {
  if (!this->harness->HandsOver()) GTEST_SKIP() << "the fake hands a child nothing";
  this->harness->CallerSends("a");
  ASSERT_TRUE(Eventually([&] { return this->Line().ByteWaiting(); }));
  this->Line().Release();
  const std::string taken = this->Line().TakeReceived(16);
  EXPECT_EQ(taken, "a");
  this->Line().Retake();

  this->Line().PutBack("left");
  std::vector<pollfd> polled;
  for (const int fd : this->Line().WakeDescriptors()) polled.push_back({fd, POLLIN, 0});
  EXPECT_TRUE(this->Line().Holding() || poll(polled.data(), polled.size(), 0) > 0)
      << "the idle wait would sleep on bytes the line has";
  this->Line().PurgeInput();
  EXPECT_FALSE(this->Line().ByteWaiting());

  this->Line().PutBack(taken);
  EXPECT_EQ(this->Line().KeysHeld(), 1u) << "what a child left is held, ready to read";
  this->harness->CallerSends("z");
  EXPECT_EQ(this->Next(), std::optional<std::uint8_t>('a'));
  EXPECT_EQ(this->Next(), std::optional<std::uint8_t>('z'));
  EXPECT_FALSE(this->Line().ByteWaiting());
}

}  // namespace
}  // namespace reelhouse::door
