// Keys from both sides with the watch on the call, on a fake clock that
// moves one tick per time-slice release.
#include "door/runtime/input.h"

#include <string>

#include "common/pstring.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/sysop_keys.h"
#include "terminal_fixture.h"

namespace reelhouse::door {
namespace {

class InputTest : public testing::DoorFixture {
 protected:
  std::string Row(int row) { return Screen().RowText(row).substr(0, 45); }
};

// The two waits for the caller: reading a key, and waiting for one that
// stays waiting ("Press Any Key To Continue").
struct Wait {
  const char* name;
  void (*wait)();
};
const Wait kWaits[] = {
    {"DoorReadKey", [] { (void)DoorReadKey(); }},
    {"DoorAwaitKey", [] { DoorAwaitKey(); }},
};

TEST_F(InputTest, SilentCallerHearsTheBellThenTimesOut) {
  for (const Wait& w : kWaits) {
    SCOPED_TRACE(w.name);
    TearDown();
    SetUp();
    Clear();
    releases = 0;
    incoming.clear();
    carrier = true;
    Remote();
    std::string sentAtBell, sentAfterBell;
    onTick = [&](std::uint32_t idle) {
      if (idle == 1092) sentAtBell = sent;
      if (idle == 1093) sentAfterBell = sent;
    };
    EXPECT_EQ(ExitCode(w.wait), 0);
    EXPECT_EQ(sentAtBell, "");
    EXPECT_EQ(sentAfterBell, "\a");
    EXPECT_EQ(sent, "\a\a\r\n");
    EXPECT_EQ(releases, 2184u);  // two minutes from the start of the wait, bell included
    EXPECT_EQ(Row(1), "Program timeout.  No input for 2 minutes.    ");
    EXPECT_EQ(Row(2), "Returning control to BBS.                    ");
  }
}

TEST_F(InputTest, AwaitedKeyStaysWaitingForTheNextRead) {
  Remote();
  // A caller's byte in the second minute: the bell has rung, the byte is left.
  onTick = [&](std::uint32_t idle) {
    if (idle == 1500) incoming.push_back('x');
  };
  DoorAwaitKey();
  EXPECT_EQ(sent, "\a");
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(Runtime().IdleTicks.load(), 0u);
  onTick = nullptr;
  EXPECT_EQ(DoorReadKey(), 'x');
  // A local key, and in local mode, the same.
  Key(keys, 'l');
  DoorAwaitKey();
  EXPECT_EQ(keys.size(), 1u);
  Runtime().LocalMode = true;
  DoorAwaitKey();
  EXPECT_EQ(DoorReadKey(), 'l');
}

TEST_F(InputTest, AKeyInTheSecondMinuteResetsTheClock) {
  Remote();
  onTick = [&](std::uint32_t idle) {
    if (idle == 1500) incoming.push_back('x');
  };
  EXPECT_EQ(DoorReadKey(), 'x');
  EXPECT_EQ(sent, "\a");
  EXPECT_EQ(Runtime().IdleTicks.load(), 0u);
  // The next read allows a full minute again before the bell.
  onTick = [&](std::uint32_t idle) {
    if (idle == 1091) incoming.push_back('y');
  };
  EXPECT_EQ(DoorReadKey(), 'y');
  EXPECT_EQ(sent, "\a");
}

TEST_F(InputTest, LocalModeWaitsForEverWithoutABell) {
  onTick = [&](std::uint32_t idle) {
    if (idle == 5000) Key(keys, 'k');
  };
  EXPECT_EQ(DoorReadKey(), 'k');
  EXPECT_EQ(releases, 5000u);  // each pass gave the time slice away
  EXPECT_EQ(sent, "");
  EXPECT_EQ(Screen().Bells(), 0u);
}

TEST_F(InputTest, LostCarrierEndsWithoutABell) {
  for (const Wait& w : kWaits) {
    SCOPED_TRACE(w.name);
    TearDown();
    SetUp();
    Clear();
    releases = 0;
    incoming.clear();
    carrier = true;
    Remote();
    onTick = [&](std::uint32_t idle) {
      if (idle == 10) carrier = false;
    };
    EXPECT_EQ(ExitCode(w.wait), 0);
    EXPECT_EQ(sent, "");
    EXPECT_EQ(releases, 10u);
    EXPECT_EQ(Row(1), "Program timeout.  Carrier Dropped.           ");
    EXPECT_EQ(Row(2), "Returning control to BBS.                    ");
    EXPECT_TRUE(Runtime().HungUp);
  }
}

TEST_F(InputTest, CarrierLostWithAKeyWaitingStillEnds) {
  for (const Wait& w : kWaits) {
    SCOPED_TRACE(w.name);
    TearDown();
    SetUp();
    Clear();
    releases = 0;
    incoming.clear();
    carrier = true;
    Remote();
    incoming.push_back('a');
    carrier = false;
    EXPECT_EQ(ExitCode(w.wait), 0);
  }
}

TEST_F(InputTest, CallersByteWinsOverALocalKey) {
  Remote();
  incoming.push_back('r');
  Key(keys, 'l');
  EXPECT_EQ(DoorReadKey(), 'r');
  EXPECT_EQ(DoorReadKey(), 'l');
  EXPECT_EQ(releases, 0u);
}

// A mark of the keys in hand holds while every key read since was one of
// them: a key beyond them, a local key, a purge or another line ends it.
TEST_F(InputTest, KeysInHandMarkLastsWhileOnlyTheKeysInHandAreRead) {
  struct Case {
    const char* name;
    const char* before;  // the caller's keys held at the mark
    const char* after;   // typed after it
    bool local;          // a local key is typed after it too
    int reads;
    void (*then)();
    bool within;
  };
  const Case cases[] = {
      {"none read", "ab", "", false, 0, nullptr, true},
      {"every key in hand read", "ab", "", false, 2, nullptr, true},
      {"a key typed after the mark", "a", "b", false, 2, nullptr, false},
      {"a local key", "a", "", true, 2, nullptr, false},
      {"input purged", "ab", "", false, 0, [] { PurgeInput(); }, false},
      {"the line put in again", "ab", "", false, 0, [] { UseLine(TakeLine()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    incoming.clear();
    keys.clear();
    SetUp();
    Remote();
    for (const char* k = c.before; *k != '\0'; ++k) incoming.push_back(static_cast<std::uint8_t>(*k));
    const KeysInHand mark = MarkKeysInHand();
    EXPECT_EQ(mark.held, std::string(c.before).size());
    for (const char* k = c.after; *k != '\0'; ++k) incoming.push_back(static_cast<std::uint8_t>(*k));
    if (c.local) Key(keys, 'l');
    for (int i = 0; i < c.reads; ++i) (void)DoorReadKey();
    if (c.then != nullptr) c.then();
    EXPECT_EQ(KeysReadWithin(mark), c.within);
  }
  // In local mode the sysop types: nothing is counted as in hand.
  TearDown();
  incoming.clear();
  keys.clear();
  SetUp();
  incoming.push_back('r');
  Key(keys, 'l');
  EXPECT_EQ(MarkKeysInHand().held, 0u);
}

TEST_F(InputTest, ExtendedLocalKeysNeverReachTheDialogue) {
  Remote();
  keys.push_back({0, 0x48});  // up arrow
  keys.push_back({0, 0x3B});  // F1: not a sysop key
  keys.push_back({'a', 0x1E});
  EXPECT_EQ(DoorReadKey(), 'a');
  EXPECT_TRUE(keys.empty());
  // Alone on the keyboard, they leave nothing waiting.
  keys.push_back({0, 0x50});
  EXPECT_FALSE(LocalKeyWaiting());
  EXPECT_TRUE(keys.empty());
}

TEST_F(InputTest, KeyPressedPollsTheKeyboardFirst) {
  Remote();
  Runtime().TimeLimitKnown = true;
  const std::int32_t before = Runtime().TicksLeft.load();
  incoming.push_back('c');
  keys.push_back({0, kScanF8});
  EXPECT_TRUE(DoorKeyPressed());
  EXPECT_EQ(Runtime().TicksLeft.load(), before + 1092);
  EXPECT_TRUE(keys.empty());
  incoming.clear();
  EXPECT_FALSE(DoorKeyPressed());
  // In local mode the caller's line is not looked at.
  Runtime().LocalMode = true;
  incoming.push_back('c');
  EXPECT_FALSE(DoorKeyPressed());
  Key(keys, 'z');
  EXPECT_TRUE(DoorKeyPressed());
  EXPECT_EQ(keys.size(), 1u);  // still there for the read
}

TEST_F(InputTest, ReadLineEditing) {
  struct Case {
    std::string typed;
    std::string line;
    std::string echo;
  };
  const Case cases[] = {
      {"12\b3\r", "13", "12\b \b3\r\n"},
      {"\bab\r", "ab", "ab\r\n"},  // backspace on an empty line: no echo
      {"a\x1B\t\n\x80\xFF"
       "b\r",
       "ab", "ab\r\n"},  // ESC, TAB, LF and high bytes ignored
      // DEL, what most terminals send for Backspace, is Backspace too.
      {"TESTFILE.ZIX\x7FP\r", "TESTFILE.ZIP", "TESTFILE.ZIX\b \bP\r\n"},
      {"\x7F\x7F"
       "a\x7F\x7F\r",
       "", "a\b \b\r\n"},
      {"x\b\b\by\r", "y", "x\b \by\r\n"},
      {"\r", "", "\r\n"},
  };
  for (const Case& c : cases) {
    Afresh();
    RemoteOnly();
    Clear();
    for (const char ch : c.typed) incoming.push_back(static_cast<std::uint8_t>(ch));
    PString<255> line = "old";
    DoorReadLine(line);
    EXPECT_EQ(line.view(), c.line);
    EXPECT_EQ(sent, c.echo);
  }
}

TEST_F(InputTest, ReadLineEchoesButDoesNotStoreThe256thCharacter) {
  RemoteOnly();
  const std::string typed = std::string(255, 'a') + "b";
  for (const char ch : typed) incoming.push_back(static_cast<std::uint8_t>(ch));
  incoming.push_back('\r');
  PString<255> line;
  DoorReadLine(line);
  EXPECT_EQ(line.view(), std::string(255, 'a'));
  EXPECT_EQ(sent, typed + "\r\n");
}

}  // namespace
}  // namespace reelhouse::door
