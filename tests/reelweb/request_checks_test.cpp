// The Host and Origin checks that keep other sites' pages out, and the
// small readers of cookies and form fields.

#include "reelweb/request_checks.h"

#include <gtest/gtest.h>

namespace reelhouse::reelweb {
namespace {

TEST(RequestChecks, HostNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:8437", "127.0.0.1"},
      {"LocalHost", "localhost"},
      {"[::1]:80", "[::1]"},
      {"board.example", "board.example"},
      {" board.example:443 ", "board.example"},
      {"[::1", ""},
      {"[::1]x", ""},
      {"a:b:c", ""},
      {"host:", ""},
      {"", ""},
  };
  for (const auto& [header, want] : cases) EXPECT_EQ(HostName(header), want) << header;
}

TEST(RequestChecks, OnlyTheServersOwnNamesAndOriginsPass) {
  const HostGate local({});
  const HostGate proxied({"board.example"});
  EXPECT_TRUE(local.AllowedHost("127.0.0.1:8437"));
  EXPECT_TRUE(local.AllowedHost("localhost:8437"));
  EXPECT_TRUE(local.AllowedHost("[::1]:8437"));
  // A name of someone else's pointed at this machine.
  EXPECT_FALSE(local.AllowedHost("evil.example:8437"));
  EXPECT_FALSE(local.AllowedHost(""));
  EXPECT_TRUE(proxied.AllowedHost("board.example"));

  struct Case {
    const char* origin;
    const char* host;
    bool same;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8437", "127.0.0.1:8437", true},
      {"http://LOCALHOST:8437", "localhost:8437", true},
      {"http://127.0.0.1:9000", "127.0.0.1:8437", false},  // another port is another site
      {"http://localhost:8437", "127.0.0.1:8437", false},
      {"null", "127.0.0.1:8437", false},
      {"", "127.0.0.1:8437", false},
      {"file://", "127.0.0.1:8437", false},
      {"http://evil.example:8437", "evil.example:8437", false},  // rebinding: not a name of ours
      {"https://board.example", "board.example", true},          // through the TLS proxy
  };
  for (const Case& c : cases)
    EXPECT_EQ(proxied.SameOrigin(c.origin, c.host), c.same) << c.origin << " " << c.host;
}

TEST(RequestChecks, CookiesAndFormFields) {
  EXPECT_EQ(CookieValue("a=1; reelweb_session=abc; b=2", "reelweb_session"), "abc");
  EXPECT_EQ(CookieValue("xreelweb_session=abc", "reelweb_session"), "");
  EXPECT_EQ(CookieValue("", "reelweb_session"), "");
  EXPECT_EQ(FormField("password=tape+reels%20437%21", "password"), "tape reels 437!");
  EXPECT_EQ(FormField("other=1&password=a%2", "password"), "a%2");
  EXPECT_EQ(FormField("passwords=x", "password"), "");
  EXPECT_EQ(FormField("password", "password"), "");
}

}  // namespace
}  // namespace reelhouse::reelweb
