#include "platform/lines/telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace reelhouse::platform {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(TelnetCodec, GreetingOffersAndAsks) {
  TelnetCodec codec;
  EXPECT_EQ(codec.Greeting(), Bytes({255, 251, 1, 255, 251, 3, 255, 251, 0, 255, 253, 3, 255, 253, 0}));
}

// Each stream is cut at every position: the result never depends on where
// one read ends and the next begins.
TEST(TelnetCodec, CommandsTakenOutWhereverTheReadsSplit) {
  struct Case {
    const char* name;
    std::string in, data, reply;
  };
  const std::vector<Case> cases{
      {"doubled IAC", Bytes({'a', 255, 255, 'b'}), Bytes({'a', 255, 'b'}), ""},
      {"NOP and GA", Bytes({'a', 255, 241, 'b', 255, 249}), "ab", ""},
      {"subnegotiation", Bytes({'x', 255, 250, 24, 0, 'V', 'T', 255, 255, 255, 240, 'y'}), "xy", ""},
      {"refused option", Bytes({255, 253, 24, 'k'}), "k", Bytes({255, 252, 24})},
      {"unwanted WILL", Bytes({255, 251, 31}), "", Bytes({255, 254, 31})},
      {"CR NUL and CR LF", Bytes({'a', 13, 0, 'b', 13, 10, 'c', 13}), Bytes({'a', 13, 'b', 13, 'c', 13}), ""},
  };
  for (const Case& c : cases) {
    for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      TelnetCodec codec;
      std::string data, reply;
      codec.Receive(std::string_view(c.in).substr(0, cut), data, reply);
      codec.Receive(std::string_view(c.in).substr(cut), data, reply);
      EXPECT_EQ(data, c.data);
      EXPECT_EQ(reply, c.reply);
    }
  }
}

TEST(TelnetCodec, AnswersToOurRequestsAreNotAnsweredAgain) {
  TelnetCodec codec;
  (void)codec.Greeting();
  std::string data, reply;
  codec.Receive(Bytes({255, 253, 1, 255, 253, 3, 255, 253, 0, 255, 251, 3, 255, 251, 0}), data, reply);
  EXPECT_EQ(reply, "");
  EXPECT_TRUE(codec.WeWill(1));
  EXPECT_TRUE(codec.TheyWill(0));
  // Binary both ways: CR LF is two bytes now.
  codec.Receive(Bytes({13, 10}), data, reply);
  EXPECT_EQ(data, Bytes({13, 10}));
  // Asked again for what is already on: no answer, so no loop.
  codec.Receive(Bytes({255, 253, 1, 255, 251, 0}), data, reply);
  EXPECT_EQ(reply, "");
  // Turned off by the client: acknowledged once.
  codec.Receive(Bytes({255, 254, 1}), data, reply);
  EXPECT_EQ(reply, Bytes({255, 252, 1}));
  EXPECT_FALSE(codec.WeWill(1));
}

// dsz takes over the door's negotiated line: binary holds from the first
// byte, and its own requests' answers are not answered again.
TEST(TelnetCodec, ALineTakenOverAsAgreed) {
  TelnetCodec codec;
  codec.AssumeAgreed(0);
  EXPECT_EQ(codec.Request(251, 0) + codec.Request(253, 0), Bytes({255, 251, 0, 255, 253, 0}));
  std::string data, reply;
  codec.Receive(Bytes({'*', 13, 10, 13, 0, 255, 253, 0, 255, 251, 0, 255, 253, 24}), data, reply);
  EXPECT_EQ(data, Bytes({'*', 13, 10, 13, 0}));
  EXPECT_EQ(reply, Bytes({255, 252, 24}));
  // The caller refuses binary after all: its CR LF is one CR again.
  codec.Receive(Bytes({255, 252, 0, 13, 10}), data, reply);
  EXPECT_FALSE(codec.TheyWill(0));
  EXPECT_EQ(data, Bytes({'*', 13, 10, 13, 0, 13}));
}

TEST(TelnetCodec, EscapeDoublesIacOnly) {
  EXPECT_EQ(TelnetCodec::Escape(Bytes({1, 255, 254, 255, 255})),
            Bytes({1, 255, 255, 254, 255, 255, 255, 255}));
}

}  // namespace
}  // namespace reelhouse::platform
