#include "door/runtime/charset_line.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "support/vterm_screen.h"

namespace reelhouse::door {
namespace {

using platform::CallerCharset;
using testing_support::VtermScreen;

// The caller's end of the line: a terminal that gets what the door sends and
// answers after `answerDelay` of the door's waits, and the keys it typed.
class TerminalLine : public CallerLine {
 public:
  enum class Kind { Utf8, Bytes, Silent };
  explicit TerminalLine(Kind kind) : kind_(kind) {
    screen_.SetAnswerSink([this](std::string_view answer) { answers_.append(answer); });
  }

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
  std::uint8_t Receive() override {
    const auto byte = static_cast<std::uint8_t>(input_.front());
    input_.pop_front();
    return byte;
  }
  bool Carrier() override { return true; }

  // One of the door's idle waits: time passes, answers travel.
  void Wait() {
    ++waits_;
    if (waits_ >= answerDelay_ && !answers_.empty()) {
      input_.insert(input_.end(), answers_.begin(), answers_.end());
      answers_.clear();
    }
  }
  void Type(std::string_view keys) { input_.insert(input_.end(), keys.begin(), keys.end()); }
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

std::string ReadAll(CharsetLine& line) {
  std::string keys;
  while (line.ByteWaiting()) keys.push_back(static_cast<char>(line.Receive()));
  return keys;
}

TEST(CharsetLine, Utf8SendsCharactersAndReadsThemBack) {
  TerminalLine terminal(TerminalLine::Kind::Utf8);
  CharsetLine line(terminal);
  line.SetCharset(CallerCharset::Utf8);
  for (const char c :
       std::string_view("\x1B[2J\xC9\xCD\xBB Reelhouse version 1.00\xE1\r\n\xC4\xC4\x10 [\xB0]"))
    line.Send(static_cast<std::uint8_t>(c));
  EXPECT_EQ(terminal.screen_.RowTrimmed(1), "╔═╗ Reelhouse version 1.00ß");
  EXPECT_EQ(terminal.screen_.RowTrimmed(2), "──► [░]");
  terminal.Type(
      "\xC3\x9F"
      "a\x7F\xE2\x82\xAC\r");
  EXPECT_EQ(ReadAll(line),
            "\xE1"
            "a\x7F\r");
}

TEST(CharsetLine, Cp437PassesBytesAsTheyAre) {
  TerminalLine terminal(TerminalLine::Kind::Bytes);
  CharsetLine line(terminal);
  const std::string bytes("\x1B[2J\xC9\x10\xE1\x16\x01\x07\r\n", 11);
  for (const char c : bytes) line.Send(static_cast<std::uint8_t>(c));
  EXPECT_EQ(terminal.sent_, bytes);
  terminal.Type("\xC3\x9F\x1B[A");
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
  const std::vector<Case> cases{
      {"UTF-8 terminal", TerminalLine::Kind::Utf8, 1, CallerCharset::Utf8},
      {"UTF-8 terminal answering late", TerminalLine::Kind::Utf8, 20, CallerCharset::Utf8},
      {"terminal showing bytes", TerminalLine::Kind::Bytes, 1, CallerCharset::Cp437},
      {"terminal that never answers", TerminalLine::Kind::Silent, 1, CallerCharset::Cp437, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalLine terminal(c.kind);
    terminal.SetAnswerDelay(c.answerDelay);
    CharsetLine line(terminal);
    line.SetCharset(CallerCharset::Auto);
    line.Detect(std::chrono::milliseconds(c.patienceMs), [&] { terminal.Wait(); });
    EXPECT_EQ(line.Charset(), c.decided);
    // The probe is gone, and the cursor is back at the line's start.
    EXPECT_EQ(terminal.screen_.RowTrimmed(1), "");
    EXPECT_EQ(terminal.screen_.CursorCol(), 1);
    EXPECT_EQ(ReadAll(line), "");
  }
}

TEST(CharsetLine, KeysTypedDuringTheQuestionStayKeysAndAnswersDoNot) {
  TerminalLine terminal(TerminalLine::Kind::Utf8);
  terminal.SetAnswerDelay(3);
  CharsetLine line(terminal);
  line.SetCharset(CallerCharset::Auto);
  terminal.Type(
      "\xC3\x9F"
      "1");  // typed before the answers come, in UTF-8
  line.Detect(std::chrono::milliseconds(1000), [&] { terminal.Wait(); });
  EXPECT_EQ(line.Charset(), CallerCharset::Utf8);
  EXPECT_EQ(ReadAll(line),
            "\xE1"
            "1");
}

TEST(CharsetLine, AnAnswerAfterTheDecisionIsNoKey) {
  TerminalLine terminal(TerminalLine::Kind::Utf8);
  terminal.SetAnswerDelay(1'000'000);  // answers only after the door gave up
  CharsetLine line(terminal);
  line.SetCharset(CallerCharset::Auto);
  line.Detect(std::chrono::milliseconds(50), [&] { terminal.Wait(); });
  EXPECT_EQ(line.Charset(), CallerCharset::Cp437);
  terminal.Type("L");
  terminal.Deliver();
  terminal.Type("D\x1B[A");
  EXPECT_EQ(ReadAll(line), "LD\x1B[A");
}

TEST(CharsetLine, ALoneEscWaitsOneLookForAnAnswerStillDue) {
  TerminalLine terminal(TerminalLine::Kind::Silent);
  CharsetLine line(terminal);
  line.SetCharset(CallerCharset::Auto);
  line.Detect(std::chrono::milliseconds(20), [&] { terminal.Wait(); });
  terminal.Type("\x1B");
  EXPECT_FALSE(line.ByteWaiting());
  EXPECT_TRUE(line.ByteWaiting());
  EXPECT_EQ(line.Receive(), 0x1B);
  terminal.Type("\x1B[5;1R\x1B[5;4Rx");  // very late, and still no keys
  EXPECT_EQ(ReadAll(line), "x");
}

}  // namespace
}  // namespace reelhouse::door
