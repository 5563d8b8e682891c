#include "door/runtime/charset_line.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "door/runtime/caller_charset.h"
#include "door/runtime/current_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/serial_link.h"
#include "fake_caller_line.h"
#include "support/vterm_screen.h"

namespace reelhouse::door {
namespace {

using platform::CallerCharset;
using testing_support::VtermScreen;

// The caller's end of the line: a terminal that gets what the door sends and
// answers after `answerDelay` of the door's waits, and the keys it typed.
class TerminalLine : public CallerLine {
 public:
  // Utf8 decodes what it gets, Bytes shows one glyph for each high byte, and Silent displays like
  // Utf8 but loses its answers.
  enum class Kind { Utf8, Bytes, Silent };
  explicit TerminalLine(Kind kind) : kind_(kind) {
    // Answers are collected here and not put into the input at once, so that a test can decide how
    // late they arrive.
    screen_.SetAnswerSink([this](std::string_view answer) { answers_.append(answer); });
  }

  void Open() override {}
  void Close() override {}
  void HangUp() override {}
  // Drops only what has arrived; answers still on their way come in later all the same.
  void PurgeInput() override { input_.clear(); }
  void Flush() override {}
  std::vector<int> WakeDescriptors() override { return {}; }
  void Release() override {}
  std::vector<std::string> ChildEnvironment() override { return {}; }
  void Retake() override {}

  void Send(std::uint8_t byte) override {
    sent_.push_back(static_cast<char>(byte));
    const char c = static_cast<char>(byte);
    if (kind_ == Kind::Bytes) {
      // A terminal that shows bytes: each is one glyph; feed the screen a
      // stand-in of one column.
      screen_.Feed(byte >= 0x80 ? std::string_view("#") : std::string_view(&c, 1));
    } else {
      screen_.Feed(std::string_view(&c, 1));
    }
    if (kind_ == Kind::Silent) answers_.clear();
  }
  bool ByteWaiting() override { return !input_.empty(); }
  std::size_t KeysHeld() override { return input_.size(); }
  std::uint8_t Receive() override {
    const auto byte = static_cast<std::uint8_t>(input_.front());
    input_.pop_front();
    return byte;
  }
  bool Carrier() override { return true; }

  // One of the door's idle waits: time passes, answers travel.
  void Wait() {
    ++waits_;
    if (answerDelay_ != kOnlyWhenDelivered && waits_ >= answerDelay_ && !answers_.empty()) {
      input_.insert(input_.end(), answers_.begin(), answers_.end());
      answers_.clear();
    }
  }
  void Type(std::string_view keys) { input_.insert(input_.end(), keys.begin(), keys.end()); }
  // The answers come after this many waits, or (kOnlyWhenDelivered) at Deliver alone.
  static constexpr int kOnlyWhenDelivered = -1;
  void SetAnswerDelay(int waits) { answerDelay_ = waits; }
  // Whatever is still on its way arrives.
  void Deliver() {
    input_.insert(input_.end(), answers_.begin(), answers_.end());
    answers_.clear();
  }

  VtermScreen screen_{24, 80};
  std::string sent_;
  int waits_ = 0;

 private:
  Kind kind_;
  std::string answers_;
  std::deque<char> input_;
  int answerDelay_ = 1;
};

// Stops at the first look that finds nothing, so an Esc that the line is still holding back would
// not be in the result.
std::string ReadAll(CharsetLine& line) {
  std::string keys;
  while (line.ByteWaiting()) keys.push_back(static_cast<char>(line.Receive()));
  return keys;
}

TEST(CharsetLine, Utf8SendsCharactersAndReadsThemBack) {
  auto owned = std::make_unique<TerminalLine>(TerminalLine::Kind::Utf8);
  TerminalLine& terminal = *owned;
  CharsetLine line(std::move(owned));
  line.SetCharset(CallerCharset::Utf8);
  // Byte by byte and in blocks cut inside a sequence: the same screen.
  for (const char c : std::string_view("\x1B[2J\xC9\xCD\xBB Reelhouse"))
    line.Send(static_cast<std::uint8_t>(c));
  line.SendBlock(" version 1.00\xE1\r\n\x1B[0");
  line.SendBlock(";1m\xC4\xC4\x10 [\xB0]");
  EXPECT_EQ(terminal.screen_.RowTrimmed(1), "╔═╗ Reelhouse version 1.00ß");
  EXPECT_EQ(terminal.screen_.RowTrimmed(2), "──► [░]");
  terminal.Type(
      "\xC3\x9F"
      "a\x7F\xE2\x82\xAC\r");
  // Keys held are keys: the bytes below count once they are decoded.
  EXPECT_EQ(line.KeysHeld(), 0u);
  ASSERT_TRUE(line.ByteWaiting());
  EXPECT_EQ(line.KeysHeld(), 4u);
  EXPECT_EQ(ReadAll(line),
            "\xE1"
            "a\x7F\r");
}

TEST(CharsetLine, Cp437PassesBytesAsTheyAre) {
  auto owned = std::make_unique<TerminalLine>(TerminalLine::Kind::Bytes);
  TerminalLine& terminal = *owned;
  CharsetLine line(std::move(owned));
  const std::string bytes("\x1B[2J\xC9\x10\xE1\x16\x01\x07\r\n", 11);
  for (const char c : bytes) line.Send(static_cast<std::uint8_t>(c));
  EXPECT_EQ(terminal.sent_, bytes);
  terminal.Type("\xC3\x9F\x1B[A");
  // The two bytes of a UTF-8 character stay two keys here, because this line has been given no
  // other set.
  EXPECT_EQ(ReadAll(line), "\xC3\x9F\x1B[A");
}

TEST(CharsetLine, DetectsFromTheTerminalsAnswers) {
  struct Case {
    const char* name;
    TerminalLine::Kind kind;
    int answerDelay;
    CallerCharset decided;
    int patienceMs = 1000;
  };
  // The byte terminal answers too. What tells it apart is the width: a character of several bytes
  // takes one column on a UTF-8 screen and several here. The silent terminal runs until patience
  // ends, so its patience is kept short.
  const std::vector<Case> cases{
      {"UTF-8 terminal", TerminalLine::Kind::Utf8, 1, CallerCharset::Utf8},
      {"UTF-8 terminal answering late", TerminalLine::Kind::Utf8, 20, CallerCharset::Utf8},
      {"terminal showing bytes", TerminalLine::Kind::Bytes, 1, CallerCharset::Cp437},
      {"terminal that never answers", TerminalLine::Kind::Silent, 1, CallerCharset::Cp437, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_unique<TerminalLine>(c.kind);
    TerminalLine& terminal = *owned;
    terminal.SetAnswerDelay(c.answerDelay);
    CharsetLine line(std::move(owned));
    line.SetCharset(CallerCharset::Auto);
    line.Detect(std::chrono::milliseconds(c.patienceMs), [&] { terminal.Wait(); });
    EXPECT_EQ(line.Charset(), c.decided);
    // The probe is gone, and the cursor is back at the line's start.
    EXPECT_EQ(terminal.screen_.RowTrimmed(1), "");
    EXPECT_EQ(terminal.screen_.CursorCol(), 1);
    // The answers were taken out of the input during detection and must not show up as keys.
    EXPECT_EQ(ReadAll(line), "");
  }
}

TEST(CharsetLine, AsksJustBeforeTheFirstUse) {
  auto owned = std::make_unique<TerminalLine>(TerminalLine::Kind::Utf8);
  TerminalLine& terminal = *owned;
  CharsetLine line(std::move(owned));
  line.SetCharset(CallerCharset::Auto);
  line.DetectBeforeFirstUse(std::chrono::milliseconds(1000), [&] { terminal.Wait(); });
  // Setting up the question sends nothing; only the first use of the line does.
  EXPECT_EQ(terminal.sent_, "");
  line.SendBlock("\xE1");
  EXPECT_EQ(line.Charset(), CallerCharset::Utf8);
  EXPECT_EQ(terminal.sent_.find(platform::kCharsetQuestion), 0u);
  // The question is erased before the door's own first byte goes out, and that byte is already
  // converted by the answer.
  EXPECT_TRUE(terminal.sent_.ends_with(std::string(platform::kCharsetErase) + "ß"));
  line.Send('x');  // asked once
  // The last place the question is found is also the start, so it was sent a single time.
  EXPECT_EQ(terminal.sent_.rfind(platform::kCharsetQuestion), 0u);
}

TEST(CharsetLine, KeysTypedDuringTheQuestionStayKeysAndAnswersDoNot) {
  auto owned = std::make_unique<TerminalLine>(TerminalLine::Kind::Utf8);
  TerminalLine& terminal = *owned;
  // The delay leaves the typed keys alone in the input first, so detection has to read past them
  // without losing them.
  terminal.SetAnswerDelay(3);
  CharsetLine line(std::move(owned));
  line.SetCharset(CallerCharset::Auto);
  terminal.Type(
      "\xC3\x9F"
      "1");  // typed before the answers come, in UTF-8
  line.Detect(std::chrono::milliseconds(1000), [&] { terminal.Wait(); });
  EXPECT_EQ(line.Charset(), CallerCharset::Utf8);
  // The keys arrived before the set was known, yet the two bytes of the sharp s are one key: they
  // are converted after the decision.
  EXPECT_EQ(ReadAll(line),
            "\xE1"
            "1");
}

TEST(CharsetLine, AnAnswerAfterTheDecisionIsNoKey) {
  auto owned = std::make_unique<TerminalLine>(TerminalLine::Kind::Utf8);
  TerminalLine& terminal = *owned;
  // Answers only after the door gave up, however many waits its patience holds.
  terminal.SetAnswerDelay(TerminalLine::kOnlyWhenDelivered);
  CharsetLine line(std::move(owned));
  line.SetCharset(CallerCharset::Auto);
  line.Detect(std::chrono::milliseconds(50), [&] { terminal.Wait(); });
  EXPECT_EQ(line.Charset(), CallerCharset::Cp437);
  terminal.Type("L");
  terminal.Deliver();
  terminal.Type("D\x1B[A");
  // The late answers lie between L and D and vanish. The arrow key starts with the same Esc and
  // bracket and has to survive, so the filter must look at the whole sequence.
  EXPECT_EQ(ReadAll(line), "LD\x1B[A");
}

TEST(CharsetLine, ALoneEscWaitsOneLookForAnAnswerStillDue) {
  auto owned = std::make_unique<TerminalLine>(TerminalLine::Kind::Silent);
  TerminalLine& terminal = *owned;
  CharsetLine line(std::move(owned));
  line.SetCharset(CallerCharset::Auto);
  line.Detect(std::chrono::milliseconds(20), [&] { terminal.Wait(); });
  terminal.Type("\x1B");
  // A single Esc may be the start of an answer that is still due, so the first look holds it back.
  // Nothing follows, and the second look hands it over as a key.
  EXPECT_FALSE(line.ByteWaiting());
  EXPECT_TRUE(line.ByteWaiting());
  EXPECT_EQ(line.Receive(), 0x1B);
  terminal.Type("\x1B[5;1R\x1B[5;4Rx");  // very late, and still no keys
  EXPECT_EQ(ReadAll(line), "x");
}

TEST(CharsetLine, AvatarCommandsPassAsTheyAre) {
  ResetDoorState();
  Runtime().RemoteEmulation = kModeAvatar;
  auto owned = std::make_unique<TerminalLine>(TerminalLine::Kind::Utf8);
  TerminalLine& terminal = *owned;
  CharsetLine line(std::move(owned));
  line.SetCharset(CallerCharset::Utf8);
  // Attribute 10h, cursor to row 5 column 16: numbers, not arrows.
  for (const char c : std::string_view("\x16\x01\x10\x16\x08\x05\x10\x10"))
    line.Send(static_cast<std::uint8_t>(c));
  EXPECT_EQ(terminal.sent_, "\x16\x01\x10\x16\x08\x05\x10►");
  ResetDoorState();
}

// The setting decides whether the layer is there at all: with cp437 the
// link keeps the very line it opened.
TEST(OpenCallerCharset, WrapsTheLinksLineOnlyWhenAsked) {
  struct Case {
    const char* setting;
    bool wrapped;
    std::string sent;
  };
  const std::vector<Case> cases{
      {nullptr, false, "\xC9\xE1"},
      {"cp437", false, "\xC9\xE1"},
      {"latin1", false, "\xC9\xE1"},  // not a value: the default, and a line on standard error
      {"UTF8", true, "╔ß"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    ResetDoorState();
    Runtime().LocalMode = false;
    std::string sent;
    std::deque<std::uint8_t> incoming{0xC3, 0x9F};
    bool carrier = true;
    auto fake = std::make_unique<testing::FakeCallerLine>(sent, incoming, carrier);
    CallerLine* opened = fake.get();
    UseLine(std::move(fake));
    if (c.setting) {
      setenv("REELHOUSE_CALLER_CHARSET", c.setting, 1);
    } else {
      unsetenv("REELHOUSE_CALLER_CHARSET");
    }
    OpenCallerCharset();
    EXPECT_EQ(CurrentLine() != opened, c.wrapped);
    EXPECT_EQ(CallerCharsetInForce(), c.wrapped ? CallerCharset::Utf8 : CallerCharset::Cp437);
    SendByte(0xC9);
    SendByte(0xE1);
    EXPECT_EQ(sent, c.sent);
    ASSERT_TRUE(ByteWaiting());
    EXPECT_EQ(ReceiveByte(), c.wrapped ? 0xE1 : 0xC3);
    ResetLink();
  }
  unsetenv("REELHOUSE_CALLER_CHARSET");
  ResetDoorState();
}

}  // namespace
}  // namespace reelhouse::door
