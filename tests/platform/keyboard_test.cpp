/*
 * Checks two keyboards: one that decodes bytes from a descriptor, and a scripted one that hands
 * out queued keys. A pipe stands in for the terminal: Send puts raw bytes in, the keyboard reads
 * the other end, and decoded keys stay queued until ReadKey takes them. The wait given to the
 * constructor decides how long an unfinished escape sequence is held.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/terminal/key_decoder.h"
#include "platform/terminal/terminal_keyboard.h"
#include "support/scripted_keyboard.h"
#include "support/thread_asleep.h"

namespace reelhouse::platform {
namespace {

class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    read_ = fds[0];
    write_ = fds[1];
  }
  ~Pipe() {
    close(read_);
    CloseWriter();
  }
  // A failed ASSERT leaves just this function, so the calling test carries on.
  void Send(std::string_view bytes) const {
    ASSERT_EQ(write(write_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() {
    if (write_ >= 0) close(write_);
    // The -1 keeps the destructor from closing the same descriptor number a second time after an
    // explicit CloseWriter.
    write_ = -1;
  }
  [[nodiscard]] int ReadEnd() const { return read_; }

 private:
  int read_ = -1, write_ = -1;
};

TEST(TerminalKeyboard, KeysStayUntilRead) {
  Pipe pipe;
  TerminalKeyboard keyboard(pipe.ReadEnd());
  EXPECT_EQ(keyboard.WaitDescriptor(), pipe.ReadEnd());
  EXPECT_FALSE(keyboard.KeyAvailable());

  // One write carries F2, 'q' and F10; peeking twice must not use up the first.
  pipe.Send("\x1bOQq\x1b[21~");
  ASSERT_TRUE(keyboard.KeyAvailable());
  EXPECT_EQ(keyboard.PeekKey(), (BiosKey{0, scan::kF2}));
  EXPECT_EQ(keyboard.PeekKey(), (BiosKey{0, scan::kF2}));
  EXPECT_EQ(keyboard.ReadKey(), (BiosKey{0, scan::kF2}));
  EXPECT_EQ(keyboard.ReadKey().ch, 'q');
  EXPECT_EQ(keyboard.ReadKey(), (BiosKey{0, scan::kF10}));
  EXPECT_FALSE(keyboard.KeyAvailable());
}

TEST(TerminalKeyboard, LoneEscIsTheEscKeyAfterTheWait) {
  Pipe pipe;
  TerminalKeyboard keyboard(pipe.ReadEnd(), 30);
  pipe.Send("\x1b");
  ASSERT_TRUE(keyboard.KeyAvailable());
  EXPECT_EQ(keyboard.ReadKey(), (BiosKey{27, scan::kEsc}));

  pipe.Send("\x1b");
  EXPECT_EQ(keyboard.ReadKey(), (BiosKey{27, scan::kEsc}));  // ReadKey waits the same way
}

TEST(TerminalKeyboard, SequenceSplitAcrossReadsIsOneKey) {
  Pipe pipe;
  // A long wait, so the late half always arrives inside it.
  TerminalKeyboard keyboard(pipe.ReadEnd(), 5000);
  pipe.Send("\x1b[");
  // Taken on the test's own thread, the one that will block in KeyAvailable; inside the lambda it
  // would be the helper's id.
  const auto waiter = static_cast<pid_t>(syscall(SYS_gettid));
  // The rest comes once the keyboard waits for it.
  std::thread late([&] {
    testing_support::UntilAsleep(waiter);
    pipe.Send("20~");
  });
  // Kept in a variable until after the join: a failing ASSERT returns at once, and destroying a
  // thread still joinable ends the whole program.
  const bool available = keyboard.KeyAvailable();
  late.join();
  ASSERT_TRUE(available);
  EXPECT_EQ(keyboard.ReadKey(), (BiosKey{0, scan::kF9}));
  EXPECT_FALSE(keyboard.KeyAvailable());
}

TEST(TerminalKeyboard, ClosedTerminalGivesNoMoreKeys) {
  Pipe pipe;
  TerminalKeyboard keyboard(pipe.ReadEnd());
  pipe.Send("a\x1b");
  // Bytes already in the pipe stay readable after the writer closes, so 'a' and the lone ESC must
  // still arrive before the end is reported.
  pipe.CloseWriter();
  EXPECT_EQ(keyboard.ReadKey().ch, 'a');
  EXPECT_EQ(keyboard.ReadKey(), (BiosKey{27, scan::kEsc}));
  EXPECT_FALSE(keyboard.KeyAvailable());
  EXPECT_TRUE(keyboard.Closed());
  EXPECT_EQ(keyboard.ReadKey(), BiosKey{});
}

TEST(ScriptedKeyboard, GivesPushedKeysInOrderAndThrowsWhenEmpty) {
  using testing_support::ScriptedKeyboard;
  ScriptedKeyboard keyboard;
  EXPECT_FALSE(keyboard.KeyAvailable());
  EXPECT_EQ(keyboard.PeekKey(), BiosKey{});
  keyboard.PushText("n\r");
  keyboard.Push(BiosKey{0, scan::kF7});
  keyboard.PushTerminalBytes("\x1b[[A\x7f");
  // Five keys: 'n', Enter, F7, then F1 and Backspace decoded from the five terminal bytes.
  EXPECT_EQ(keyboard.Queued(), 5u);
  ASSERT_TRUE(keyboard.KeyAvailable());
  EXPECT_EQ(keyboard.PeekKey().ch, 'n');
  EXPECT_EQ(keyboard.ReadKey().ch, 'n');
  EXPECT_EQ(keyboard.ReadKey(), (BiosKey{13, scan::kEnter}));
  EXPECT_EQ(keyboard.ReadKey(), (BiosKey{0, scan::kF7}));
  EXPECT_EQ(keyboard.ReadKey(), (BiosKey{0, scan::kF1}));
  EXPECT_EQ(keyboard.ReadKey(), (BiosKey{8, scan::kBackspace}));
  EXPECT_THROW(keyboard.ReadKey(), ScriptedKeyboard::Exhausted);
}

}  // namespace
}  // namespace reelhouse::platform
