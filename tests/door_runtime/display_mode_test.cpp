// The display-mode menu, remote and local.
#include <string>

#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "terminal_fixture.h"

namespace reelhouse::door {
namespace {

// The opening text in full, line ends included, because several tests compare the output byte for
// byte.
const char kHead[] = "\r\nBefore we get started, please pick a display mode: \r\n\r\n";

class DisplayModeTest : public testing::DoorFixture {
 protected:
  // The text goes to the keyboard or to the caller's line according to LocalMode at the moment of
  // the call, so a test for a remote caller has to call Remote() first.
  void Type(const std::string& text) {
    for (const char c : text) {
      if (Runtime().LocalMode) {
        Key(keys, c);
      } else {
        incoming.push_back(static_cast<std::uint8_t>(c));
      }
    }
  }
};

TEST_F(DisplayModeTest, RemoteAnsiChoicesOnly) {
  Remote();
  Runtime().RemoteColour = true;
  Runtime().LocalColour = true;
  // The menu offers 1 and 2, so 3 and Q are read and dropped and 2 decides. The empty input queue
  // at the end shows that all three were consumed.
  Type("3Q2");  // neither offered key is echoed or acted on
  ChooseDisplayMode("12");
  EXPECT_EQ(sent, std::string(kHead) +
                      "       \"1\" ANSI Color\r\n"
                      "       \"2\" ANSI Monochrome\r\n"
                      "\r\n"
                      "\r\n\x1B[00;37;01mThank you.  Please enjoy Reelhouse.\r\n");
  EXPECT_EQ(Runtime().RemoteEmulation, kModeAnsi);
  EXPECT_FALSE(Runtime().RemoteColour);
  EXPECT_FALSE(Runtime().LocalColour);
  EXPECT_EQ(Runtime().LocalEmulation, kModeDirectVideo);
  EXPECT_TRUE(incoming.empty());
}

// Offering 3 and 4 does not bring the direct video entries with it; those belong to the menu at
// the console. The local screen still ends up in direct video, in the same colour setting as the
// caller's.
TEST_F(DisplayModeTest, RemoteAvatarInColour) {
  Remote();
  Type("3");
  ChooseDisplayMode("1234");
  EXPECT_NE(sent.find("       \"3\" AVATAR/1 Color\r\n       \"4\" AVATAR/1 Monochrome\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(sent.find("Direct Video"), std::string::npos);
  EXPECT_EQ(Runtime().RemoteEmulation, kModeAvatar);
  EXPECT_TRUE(Runtime().RemoteColour);
  EXPECT_TRUE(Runtime().LocalColour);
  EXPECT_EQ(Runtime().LocalEmulation, kModeDirectVideo);
  // The closing line goes out in the caller's new emulation: light green.
  const std::string tail = std::string("\r\n\x16\x01\x0A") + "Thank you.  Please enjoy Reelhouse.\r\n";
  EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
  // The low four bits are the foreground colour; the background is left out of the comparison.
  EXPECT_EQ(Screen().TextAttr() & 0x0F, 0x0A);
}

TEST_F(DisplayModeTest, ACallerWithoutAnsiIsOfferedAsciiAlone) {
  Remote();
  Runtime().CallerAsciiOnly = true;
  Type("120");  // the ANSI keys are no choice
  ChooseDisplayMode("1234");
  const std::string menu = std::string(kHead) + "       \"0\" ASCII text\r\n\r\n";
  EXPECT_EQ(sent.substr(0, menu.size()), menu);
  EXPECT_EQ(sent.find("ANSI"), std::string::npos);
  EXPECT_EQ(Runtime().RemoteEmulation, kModeAscii);
  EXPECT_TRUE(incoming.empty());
  // At the console the menu is the local screen's own, as always.
  Runtime().LocalMode = true;
  Key(keys, 'C');
  ChooseDisplayMode("12");
  EXPECT_EQ(Runtime().LocalEmulation, kModeDirectVideo);
}

// C and M are added to the menu although the argument names just 1 and 2. The x is dropped without
// an echo, and the lower-case m counts as M.
TEST_F(DisplayModeTest, LocalOffersDirectVideoAndTakesLowerCase) {
  Type("xm");
  ChooseDisplayMode("12");
  EXPECT_EQ(localDirect, std::string(kHead) +
                             "       \"1\" ANSI Color\r\n"
                             "       \"2\" ANSI Monochrome\r\n"
                             "       \"C\" Direct Video Color\r\n"
                             "       \"M\" Direct Video Monochrome\r\n"
                             "\r\n\r\nThank you.  Please enjoy Reelhouse.\r\n");
  EXPECT_EQ(Runtime().LocalEmulation, kModeDirectVideo);
  EXPECT_FALSE(Runtime().LocalColour);
  EXPECT_EQ(Runtime().RemoteEmulation, kModeNone);
  EXPECT_EQ(Screen().TextAttr(), 0x0F);  // white in monochrome
  EXPECT_EQ(sent, "");
}

TEST_F(DisplayModeTest, LocalAnsiGoesToTheConsoleDriver) {
  Type("1");
  ChooseDisplayMode("12");
  EXPECT_EQ(Runtime().LocalEmulation, kModeAnsi);
  EXPECT_TRUE(Runtime().LocalColour);
  // The comparison is exact, so it also shows that the menu itself did not pass through the
  // console driver: the new mode takes effect with the closing line.
  EXPECT_EQ(localStdout, "\r\n\x1B[00;32;01mThank you.  Please enjoy Reelhouse.\r\n");
  // What the driver made of it: the closing line in light green.
  bool found = false;
  // The row of the closing line is not fixed, so the screen is searched for it; found guards
  // against a search that checks nothing.
  for (int row = 1; row <= 25 && !found; ++row) {
    if (Screen().RowText(row).rfind("Thank you.", 0) == 0) {
      found = true;
      EXPECT_EQ(Screen().At(1, row).attr, 0x0A);
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(DisplayModeTest, ColourDirectVideoAndAsciiLocally) {
  Type("c");
  ChooseDisplayMode("12");
  EXPECT_EQ(Runtime().LocalEmulation, kModeDirectVideo);
  EXPECT_TRUE(Runtime().LocalColour);
  EXPECT_EQ(Screen().TextAttr(), 0x0A);

  Clear();
  Type("0");
  ChooseDisplayMode("0");
  EXPECT_EQ(Runtime().LocalEmulation, kModeAscii);
  EXPECT_NE(localStdout.find("Thank you."), std::string::npos);
}

TEST_F(DisplayModeTest, QEndsTheProgram) {
  Remote();
  Type("q");
  // The choice ends the program from inside the call, so ExitCode has to catch it. The entries are
  // listed in the order of the argument, Q before 1.
  EXPECT_EQ(ExitCode([] { ChooseDisplayMode("Q12"); }), 0);
  EXPECT_NE(sent.find("       \"Q\" None - Exit game now\r\n       \"1\" ANSI Color"), std::string::npos);
  EXPECT_EQ(sent.find("Thank you"), std::string::npos);
}

}  // namespace
}  // namespace reelhouse::door
