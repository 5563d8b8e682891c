// The start order, the menu loop and the failures of the two files.
#include <string>
#include <vector>

#include "dialogue_fixture.h"

namespace reelhouse::door::testing {
namespace {

// Plays whole runs of the dialogue from a scripted keyboard and checks what reached the local
// screen, the caller's line and the standard output. A test first writes the control file and the
// catalogue, or leaves one out, then queues its keys and calls Run, because the dialogue opens
// both files itself. Tests with a table call TearDown and SetUp for each case, so that files, keys
// and door state do not pass between cases. Where a wait is under test, the onRelease hook acts
// from inside it.
class MainFlowTest : public DialogueFixture {};

TEST_F(MainFlowTest, TitleThenDisplayModeMenuThenMainMenuThenExitQuestion) {
  WriteControl();
  WriteCatalogue({Entry(""), Entry("A.ZIP")});
  PickDirectVideo();
  Type("xY");  // a menu key other than L or D leads straight to the exit question
  ASSERT_EQ(Run(), 0);
  const std::size_t title = local.find("Reelhouse version 1.00\xE1\r\n\r\n");
  const std::size_t modes = local.find("Before we get started, please pick a display mode: ");
  const std::size_t menu =
      local.find("Enter [L] for File List and Descriptions or [D] to Download Files\r\n");
  ASSERT_NE(title, std::string::npos) << local;
  ASSERT_NE(modes, std::string::npos);
  ASSERT_NE(menu, std::string::npos);
  EXPECT_LT(title, modes);
  EXPECT_LT(modes, menu);
  // The menu line is 65 characters and its CR LF, so menu + 67 is the first character after it.
  // Comparing the whole rest shows that neither the menu key nor the answer is echoed.
  EXPECT_EQ(local.substr(menu + 67), "Exit Reelhouse Y/N ? ");
  // Local operation without AVATAR: the two ANSI choices and the direct-video pair.
  EXPECT_EQ(Count("\"1\" ANSI Color"), 1u);
  EXPECT_EQ(Count("\"2\" ANSI Monochrome"), 1u);
  EXPECT_EQ(Count("\"C\" Direct Video Color"), 1u);
  EXPECT_EQ(Count("AVATAR"), 0u);
  EXPECT_EQ(Count("Filename"), 0u);
  EXPECT_EQ(Dialogue().ExitAnswer, 'Y');
}

TEST_F(MainFlowTest, AvatarChoicesWhenAllowed) {
  WriteControl();
  WriteCatalogue({Entry(""), Entry("A.ZIP")});
  Runtime().AvatarAllowed = true;
  PickDirectVideo();
  Type("xY");
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Count("\"3\" AVATAR/1 Color"), 1u);
  EXPECT_EQ(Count("\"4\" AVATAR/1 Monochrome"), 1u);
}

TEST_F(MainFlowTest, OnlyNAtTheExitQuestionGoesRound) {
  struct Case {
    const char* answers;
    std::size_t passes;
  };
  // One character of answers is spent per pass: "NnY" goes round twice and ends on the third,
  // while Enter, a space or a stray letter ends at once.
  for (const Case c : {Case{"Y", 1}, Case{"y", 1}, Case{"\r", 1}, Case{"q", 1}, Case{" ", 1}, Case{"nY", 2},
                       Case{"NnY", 3}, Case{"n\r", 2}}) {
    SCOPED_TRACE(c.answers);
    TearDown();
    SetUp();
    WriteControl();
    WriteCatalogue({Entry(""), Entry("A.ZIP")});
    for (const char* answer = c.answers; *answer != '\0'; ++answer) {
      // A new pass starts at the title and its display-mode menu again, so it needs its own C, a
      // menu key that is neither L nor D, and the answer.
      PickDirectVideo();
      Type("-");
      Type(std::string(1, *answer));
    }
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(Count("Reelhouse version 1.00\xE1"), c.passes);
    EXPECT_EQ(Count("Exit Reelhouse Y/N ? "), c.passes);
  }
}

TEST_F(MainFlowTest, MissingControlFileIsError2) {
  WriteCatalogue({Entry(""), Entry("A.ZIP")});
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(stdoutText, "Runtime error 002 at OpenControlFile.\n");
  // Nothing on the screen: the control file is opened before the title is written.
  EXPECT_EQ(local, "");
}

TEST_F(MainFlowTest, EmptyCatalogueFailsAtTheSearchsFirstRead) {
  WriteControl();
  WriteCatalogue({});
  PickDirectVideo();
  Type("Dx.zip\r");
  EXPECT_EQ(Run(), 100);
  EXPECT_EQ(stdoutText, "Runtime error 100 at ReadCatalogue.\n");
  EXPECT_EQ(Count("Searching..."), 1u);
}

TEST_F(MainFlowTest, MissingCatalogueShowsTheMessageAndWaitsForAKeyLeftUnread) {
  WriteControl();
  unsigned releasesAtMessage = 0;
  onRelease = [&] {
    // releases is raised before this hook runs, so it is at least 1 here and 0 can stand for a
    // message not yet seen.
    if (releasesAtMessage == 0 && local.find("Sysop.") != std::string::npos) releasesAtMessage = releases;
    if (releases == releasesAtMessage + 3) Type("k");
  };
  EXPECT_EQ(Run(), 0);
  // This is the whole output, so the catalogue is looked for before the title and the display-mode
  // menu.
  EXPECT_EQ(local, "File List not found please report to Sysop.\r\n");
  ASSERT_EQ(keys.size(), 1u);  // the key is not read
  EXPECT_EQ(keys.front().ch, 'k');
  EXPECT_GE(releases, 3u);  // the wait gave its time away instead of spinning
}

TEST_F(MainFlowTest, MissingCatalogueWaitWatchesTheCall) {
  struct Case {
    const char* name;
    bool carrierLost;  // else the caller stays silent
    const char* shown;
    const char* toCaller;  // after the message
  };
  const Case cases[] = {
      {"carrier lost", true, "Carrier Dropped.\r\n", ""},
      {"silent for two minutes", false, "No input for 2 minutes.\r\n", "\a\a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteControl("NOWHERE\\");
    CallerOnLine();
    std::size_t messageAt = std::string::npos;
    std::string sentAtBell;
    onRelease = [&] {
      if (messageAt == std::string::npos)
        messageAt = sent.find("File List not found please report to Sysop.\r\n");
      if (messageAt == std::string::npos) return;
      // The carrier goes while the wait is already under way, not before it.
      if (c.carrierLost && Runtime().IdleTicks.load() == 5) carrier = false;
      // 1092 ticks are one minute at the PC's 18.2 a second; the text saved here must hold no bell
      // yet.
      if (Runtime().IdleTicks.load() == 1092) sentAtBell = sent.substr(messageAt);
    };
    EXPECT_EQ(Run(), 0);
    ASSERT_NE(messageAt, std::string::npos);
    // The reason for the timeout appears on the local screen; the caller gets no more than the
    // bells and a line end.
    EXPECT_EQ(sent.substr(messageAt),
              std::string("File List not found please report to Sysop.\r\n") + c.toCaller);
    if (!c.carrierLost) {
      EXPECT_EQ(sentAtBell, "File List not found please report to Sysop.\r\n");
    }
    EXPECT_EQ(Count(std::string("Program timeout.  ") + c.shown), 1u);
  }
}

TEST_F(MainFlowTest, ControlFileLinesAndCatalogueFolder) {
  struct Case {
    const char* name;
    std::string control;
    std::string cataloguePath;
  };
  // The first line is a prefix put straight before FILELIST.DAT, matched without regard to case;
  // in the last case Ctrl-Z ends the text after X.
  const std::vector<Case> cases = {
      {"empty first line: the current folder", "\r\n", "FILELIST.DAT"},
      {"no line at all", "", "FILELIST.DAT"},
      {"a folder prefix, any case", "cat\\\r\nDL\\", "CAT/filelist.dat"},
      {"LF line ends and Ctrl-Z", "Cat\\\nX\x1Aignored\r\n", "cat/FileList.Dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    board->Write("reelhous.ctl", c.control);
    WriteCatalogue({Entry(""), Entry("A.ZIP")}, c.cataloguePath);
    PickDirectVideo();
    // D searches for a.zip, x declines at the found-file question and leads on to the exit
    // question, which Y answers.
    Type("Da.zip\rxY");
    ASSERT_EQ(Run(), 0) << stdoutText;
    EXPECT_EQ(Count("Filename found = A.ZIP"), 1u);
    // Lines past the end of the text are empty.
    EXPECT_TRUE(Dialogue().ControlFile.UserDataDir.empty());
    EXPECT_TRUE(Dialogue().ControlFile.HomeDir.empty());
  }
}

TEST_F(MainFlowTest, BothFilesAreClosedAtTheEnd) {
  WriteControl();
  WriteCatalogue({Entry(""), Entry("A.ZIP")});
  PickDirectVideo();
  Type("xY");
  ASSERT_EQ(Run(), 0);
  EXPECT_FALSE(Dialogue().Catalogue.IsOpen());
  EXPECT_FALSE(Dialogue().ControlText.IsOpen());
  EXPECT_EQ(Dialogue().ControlFile.DownloadDir.view(), "DL\\");
  EXPECT_EQ(Dialogue().ControlFile.HomeDir.view(), "C:\\");
}

}  // namespace
}  // namespace reelhouse::door::testing
