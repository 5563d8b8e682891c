#include "platform/pc/uart_transmitter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/fake_clock.h"

namespace reelhouse::platform {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the pipe holds right now, without waiting.
std::string Available(int fd) {
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    got.append(buffer, static_cast<std::size_t>(n));
  return got;
}

// Everything up to want bytes, waiting for the writer.
std::string ReadUpTo(int fd, std::size_t want) {
  std::string got;
  while (got.size() < want) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 5000) != 1) break;
    got += Available(fd);
  }
  return got;
}

// An echo on a quiet line, and the short answer right behind it, are on the
// line when the door's send returns: nothing of it waits for the writer's
// wake-up. A screen behind them still arrives whole and in order.
TEST(UartTransmitter, AnEchoAndTheShortAnswerBehindItAreWrittenBeforeTheSendReturns) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  std::atomic<bool> carrierLost{false};
  UartTransmitter transmitter(fds[1], carrierLost, {});
  const std::string answer = "\r\nSearching...";
  const std::string found = "Filename found = LASTFILE.ZIP\r\n";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // The line falls quiet: the writer asleep, then nothing written for a
    // while (the transmitter's own rule is a time: a fifth of a millisecond).
    ASSERT_TRUE(testing_support::Eventually([&] { return transmitter.WriterAsleep(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(transmitter.Send('\r'));
    EXPECT_EQ(Available(fds[0]), "\r");
    ASSERT_EQ(transmitter.SendBlock(Bytes(answer)), answer.size());
    EXPECT_EQ(Available(fds[0]), answer);
    ASSERT_EQ(transmitter.SendBlock(Bytes(found)), found.size());
    EXPECT_EQ(Available(fds[0]), found);
  }
  std::string screen;
  for (int line = 0; line < 40; ++line)
    screen += "line " + std::to_string(line) + std::string(70, '.') + "\r\n";
  ASSERT_EQ(transmitter.SendBlock(Bytes(screen)), screen.size());
  EXPECT_EQ(ReadUpTo(fds[0], screen.size()), screen);
  transmitter.Stop();
  ::close(fds[0]);
  ::close(fds[1]);
}

// A fast typist's line is never quiet, yet each echo is the answer to a key
// that came in: the sending thread writes it, and the writer sleeps on. Bytes
// that answer no key still go to the writer, as a screen's do. The clock
// stands still, so the line stays as busy as it was.
TEST(UartTransmitter, TheAnswerToBytesThatCameInIsWrittenBeforeTheSendReturnsOnABusyLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  testing_support::FakeClock clock;
  SetClock(&clock);
  std::atomic<bool> carrierLost{false};
  {
    UartTransmitter transmitter(fds[1], carrierLost, {});
    ASSERT_TRUE(testing_support::Eventually([&] { return transmitter.WriterAsleep(); }));
    clock.Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(transmitter.Send('a'));  // on a quiet line
    ASSERT_EQ(Available(fds[0]), "a");
    // No time passes from here on: each key's answer follows the last at once.
    for (const std::string answer : {"\b \b", "a", "\b \b"}) {
      SCOPED_TRACE(answer);
      transmitter.InputCame();
      if (answer.size() == 1) {
        ASSERT_TRUE(transmitter.Send(static_cast<std::uint8_t>(answer[0])));
      } else {
        ASSERT_EQ(transmitter.SendBlock(Bytes(answer)), answer.size());
      }
      EXPECT_TRUE(transmitter.WriterAsleep());
      EXPECT_EQ(Available(fds[0]), answer);
    }
    // The next byte answers nothing: the writer wakes for it.
    ASSERT_TRUE(transmitter.Send('x'));
    EXPECT_FALSE(transmitter.WriterAsleep());
    EXPECT_EQ(ReadUpTo(fds[0], 1), "x");
    transmitter.Stop();
  }
  SetClock(nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A screen bigger than the device takes at once: the writer says so before
// its last write of what is held, never earlier, with that write's bytes
// still held; so a sender waiting for room refills the FIFO while the
// device is busy. Every byte still arrives, in order.
TEST(UartTransmitter, TheLastWriteOfWhatIsHeldIsAnnouncedWhileItsBytesAreStillHeld) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  // One page, not waited on, as the device is: the writer is held up after
  // every write it makes.
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::atomic<bool> carrierLost{false};
  std::atomic<int> announced{0};
  std::atomic<std::size_t> heldFirst{0}, heldMost{0};
  UartTransmitter* self = nullptr;
  UartTransmitter transmitter(fds[1], carrierLost, {{}, {}, [&] {
                                                      const std::size_t held = self->Held();
                                                      if (announced.fetch_add(1) == 0) heldFirst = held;
                                                      heldMost = std::max(heldMost.load(), held);
                                                    }});
  self = &transmitter;
  std::string screen;
  for (int line = 0; screen.size() < kTransmitFifoSize; ++line)
    screen += "line " + std::to_string(line) + std::string(70, '.') + "\r\n";
  screen.resize(kTransmitFifoSize);
  ASSERT_EQ(transmitter.SendBlock(Bytes(screen)), screen.size());
  EXPECT_EQ(ReadUpTo(fds[0], screen.size()), screen);
  transmitter.Stop();
  EXPECT_GE(announced.load(), 1);
  EXPECT_GT(heldFirst.load(), 0u);
  EXPECT_LE(heldMost.load(), kTransmitWriteChunk);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace reelhouse::platform
