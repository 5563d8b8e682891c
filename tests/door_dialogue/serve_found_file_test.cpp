// The found-file dialogue with the children recorded instead of run: every
// command tail as written, the listings, the deletion loop and the clean-up
// on every way out.
#include "door/dialogue/serve_found_file.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dialogue_fixture.h"
#include "door/dialogue/found_file_steps.h"
#include "platform/dos/dos_path.h"

namespace reelhouse::door::testing {
namespace {

// Drives the found-file dialogue from D at the main menu to the exit question, with the commands
// recorded instead of started. The recorder plays the children's part on the board: the tape
// restore writes the copy into DL, the archive listing writes intrlist, and the erase removes the
// copy, so later steps find the files they expect. Tests set the listing and the catalogue after
// SetUp, call Serve with the name and the keys that follow it, then compare the tails and the
// screen text. Tests whose run ends before the exit question call Run themselves.
class ServeFoundFileTest : public DialogueFixture {
 protected:
  void SetUp() override {
    DialogueFixture::SetUp();
    interpreter.tails.clear();
    platform::SetInterpreter(&interpreter);
    interpreter.onRun = [this](std::string_view tail) {
      if (tail.find("TAPE RESTORE") != std::string_view::npos) {
        // The tail carries +filenam+ and +restorepath+ rather than values, so the name and folder
        // are taken from the environment, as the child would find them. The erase below relies on
        // the name kept here.
        restoreName = Env("FILENAM");
        restorePath = Env("RESTOREPATH");
        board->Write("DL/" + restoreName, "restored");
      }
      if (tail.find("PKUNZIP -@intrlist") != std::string_view::npos ||
          tail.find("ARJ l") != std::string_view::npos)
        board->Write("intrlist", listing);
      if (tail.find("ECHO Y | ERASE") != std::string_view::npos && eraseWorks)
        std::filesystem::remove(board->path() / "DL" / restoreName);
      return 0;
    };
    WriteControl();
    // HomeDir is the board, so every change of directory lands in a folder the test owns.
    board->Write("reelhous.ctl", "\r\nDL\\\r\nTAPE\\\r\nDSZ\\\r\n1\r\n\r\nUSERS.DAT\r\nDOOR.SYS\r\n" +
                                     board->path().string() + "\r\n\r\n");
  }
  void TearDown() override {
    // The platform was given the address of a member of this fixture, so it is taken back before
    // the fixture goes.
    platform::SetInterpreter(nullptr);
    DialogueFixture::TearDown();
  }
  static std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
  }
  // Needs a catalogue written beforehand. The trailing Y answers the exit question, so afterName
  // must use up exactly the keys the dialogue asks for before it. A failed ASSERT here ends this
  // helper, not the test that called it.
  void Serve(std::string_view name, std::string_view afterName) {
    PickDirectVideo();
    Type("D");
    Type(name);
    Type("\r");
    Type(afterName);
    Type("Y");
    ASSERT_EQ(Run(), 0) << stdoutText;
  }
  [[nodiscard]] bool Ran(std::string_view tail) const {
    for (const std::string& t : tails)
      if (t == tail) return true;
    return false;
  }
  // The unnamed int just picks this overload: it counts the tails that contain part, where the
  // other looks for one equal tail.
  [[nodiscard]] std::size_t Ran(std::string_view part, int) const {
    std::size_t n = 0;
    for (const std::string& t : tails) n += t.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  RecordingInterpreter interpreter;
  const std::vector<std::string>& tails = interpreter.tails;
  std::string listing;
  std::string restoreName, restorePath;
  // When false, the erase command is recorded but the copy stays, as after a child that failed.
  bool eraseWorks = true;
};

// Expected after the dialogue's own commands, whether or not something was sent. The middle tail
// names the copy, so this list fits tests that serve TESTFILE.ZIP.
const std::vector<std::string> kCleanUp = {
    " /C ERASE NULL > NULL",
    " /C ECHO Y | ERASE DL\\TESTFILE.ZIP> NULL",
    " /C ERASE NULL > NULL",
};

TEST_F(ServeFoundFileTest, DownloadRoadRunsEveryCommandInOrder) {
  WriteCatalogue({Entry(""), Entry("TESTFILE.ZIP", "012")});
  // d asks for the download, and 1 with Enter picks the protocol, which here becomes sz.
  Serve("testfile.zip", "d1\r");
  std::vector<std::string> expected = {
      " /C TAPE\\TAPE RESTORE +filenam+ +restorepath+ /O/P/V=012 > NULL",
      " /C CD\\",
      " /C DSZ\\dsz port 1 speed 14400 sz DL\\TESTFILE.ZIP > NULL",
      " /C UPDATE TESTFILE.ZIP",
  };
  expected.insert(expected.end(), kCleanUp.begin(), kCleanUp.end());
  EXPECT_EQ(tails, expected);
  EXPECT_EQ(restoreName, "TESTFILE.ZIP");
  EXPECT_EQ(restorePath, "DL\\");
  EXPECT_FALSE(std::filesystem::exists(board->path() / "DL" / "TESTFILE.ZIP"));
  EXPECT_EQ(platform::CurrentDosDir(), platform::DosPathOfHost(board->path().string()));
  for (const char* text :
       {"Filename = TESTFILE.ZIP\r\nVolume = 012\r\n",
        "It will take a second to restore file to HD.  Please WAIT!!!!\r\n",
        "File has been restored....\r\n\r\n[S]ee inside of archive and delete unwanted files.\r\n"
        "[D]ownload file with deleting any files inside of the archive.\r\n\r\n"
        "**Note [S] command only works on .ZIP and .ARJ files**\r\n"})
    EXPECT_EQ(Count(text), 1u) << text;
}

TEST_F(ServeFoundFileTest, FoundPanelOnTheScreen) {
  WriteCatalogue({Entry(""), Entry("TESTFILE.ZIP", "012")});
  std::optional<platform::Screen> atQuestion;
  onRelease = [&] {
    // One tail means the restore has run and no later command has, so this is the screen while the
    // dialogue waits at the question. It is copied because later output changes it.
    if (!atQuestion && tails.size() == 1) atQuestion = Screen();
  };
  Serve("testfile.zip", "x");
  ASSERT_TRUE(atQuestion.has_value());
  // Seven lines below the panel scroll the 15-row window by one.
  EXPECT_EQ(atQuestion->RowText(3).substr(19, 26), "\xC9" + std::string(24, '\xCD') + "\xBB");
  EXPECT_EQ(atQuestion->RowText(4).substr(19, 26), "\xBA YOUR FILE WAS FOUND IN \xBA");
  EXPECT_EQ(atQuestion->RowText(5).substr(19, 26), "\xBA THE CURRENT FILE LIST  \xBA");
  EXPECT_EQ(atQuestion->RowText(6).substr(19, 26), "\xBA   FOR THE TAPE DRIVE!  \xBA");
  EXPECT_EQ(atQuestion->RowText(7).substr(19, 26), "\xC8" + std::string(24, '\xCD') + "\xBC");
  EXPECT_EQ(atQuestion->RowText(1).substr(0, 12), "Volume = 012");
  // 0x4F is bright white on red. The high half of an attribute is the background, so the next line
  // checks that the cell to the left is still on black.
  EXPECT_EQ(atQuestion->At(20, 4).attr, 0x4F);
  EXPECT_EQ(atQuestion->At(19, 4).attr & 0xF0, 0x00);
}

TEST_F(ServeFoundFileTest, AnyOtherKeySendsNothingAndStillCleansUp) {
  for (const char* key : {"x", "\r", "1"}) {
    SCOPED_TRACE(key);
    TearDown();
    SetUp();
    WriteCatalogue({Entry(""), Entry("TESTFILE.ZIP", "012")});
    Serve("testfile.zip", key);
    std::vector<std::string> expected = {" /C TAPE\\TAPE RESTORE +filenam+ +restorepath+ /O/P/V=012 > NULL"};
    expected.insert(expected.end(), kCleanUp.begin(), kCleanUp.end());
    EXPECT_EQ(tails, expected);
    EXPECT_EQ(Count("Protocols"), 0u);
  }
}

TEST_F(ServeFoundFileTest, SeeInsideListsPrunesAndSends) {
  struct Case {
    const char* name;
    const char* listing;
    const char* listTail;            // nullptr: no listing
    const char* deleteTail;          // nullptr: no deletion prompt
    std::vector<std::string> shown;  // listing lines on the screen, in order
  };
  // Lines are shown cut to 12 characters: "A-VERY-LONG-NAME.DOC  123" becomes "A-VERY-LONG-". The
  // ARJ listing has four heading lines before the first name looked for. A.ZIPX goes the ZIP road
  // because its extension is cut to .ZIP, and TESTFILE.TXT matches neither archiver, so it goes
  // from the pause to the protocol panel.
  const std::vector<Case> cases = {
      {"TESTFILE.ZIP",
       "README.TXT\r\nA-VERY-LONG-NAME.DOC  123\r\nPROG.EXE\r\n",
       " /C PKUNZIP -@intrlist DL\\TESTFILE.ZIP > NULL",
       " /C PKZIP -D DL\\TESTFILE.ZIP *.TXT > NULL",
       {"README.TXT", "A-VERY-LONG-", "PROG.EXE"}},
      {"TESTFILE.ARJ",
       "h1\r\nh2\r\nh3\r\nh4\r\nREADME.TXT      100\r\n------\r\n 1 files\r\n",
       " /C ARJ l DL\\TESTFILE.ARJ > intrlist",
       " /C ARJ D DL\\TESTFILE.ARJ *.TXT > NULL",
       {"README.TXT  ", "------", " 1 files"}},
      {"A.ZIPX",
       "ONE.TXT\r\n",
       " /C PKUNZIP -@intrlist DL\\A.ZIPX > NULL",
       " /C PKZIP -D DL\\A.ZIPX *.TXT > NULL",
       {"ONE.TXT"}},
      {"TESTFILE.TXT", "", nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    listing = c.listing;
    WriteCatalogue({Entry(""), Entry(c.name, "007")});
    // The key that ends the pause stays waiting: "*" starts the member name.
    const bool deletes = c.deleteTail != nullptr;
    // Without a deletion prompt the Enter is the protocol panel's first, empty, choice.
    Serve(c.name, deletes ? "s*.txt\r\r4\r" : "s\r4\r");
    EXPECT_EQ(Count("Protocols"), deletes ? 1u : 2u);
    if (c.listTail != nullptr) {
      EXPECT_TRUE(Ran(c.listTail));
      EXPECT_EQ(Count("The Files contained in the archive.  Remember any file you would\r\n"
                      "like to delete to shorten your download time.\r\n\r\n"),
                1u);
      std::size_t at = local.find("download time.");
      for (const std::string& line : c.shown) {
        // The search goes on from the last hit, which checks the order, and the CR LF in the
        // pattern proves that the line was cut there.
        at = local.find(line + "\r\n", at);
        EXPECT_NE(at, std::string::npos) << line;
      }
      EXPECT_EQ(Count("A-VERY-LONG-NAME"), 0u);
    } else {
      EXPECT_EQ(Count("The Files contained"), 0u);
    }
    EXPECT_EQ(Count("\r\nPress Any Key To Continue\r\n"), 1u);
    if (deletes) {
      EXPECT_TRUE(Ran(c.deleteTail));
      EXPECT_EQ(Count("FILENAME --->"), 2u);
    } else {
      EXPECT_EQ(Count("FILENAME --->"), 0u);
    }
    EXPECT_EQ(Ran(" speed 14400 sx DL\\", 0), 1u);
    EXPECT_EQ(Ran(" /C UPDATE ", 0), 1u);
  }
}

TEST_F(ServeFoundFileTest, DeletionLoopPromptsUpCasesAndRefusesUnsafeNames) {
  WriteCatalogue({Entry(""), Entry("TESTFILE.ZIP", "012")});
  listing = "A.TXT\r\n";
  Serve("testfile.zip", "s\rreadme.txt\ra b\r*.TXT|X\r..\\X\rc:x\r\r1\r");
  // The Enter that ended the pause was read as the first, empty, name: no prompt after it.
  EXPECT_EQ(Ran(" /C PKZIP -D", 0), 0u);
  EXPECT_EQ(Count("FILENAME --->"), 1u);
  TearDown();
  SetUp();
  listing = "A.TXT\r\n";
  WriteCatalogue({Entry(""), Entry("TESTFILE.ZIP", "012")});
  // x ends the pause and starts the first name, which is deleted as XREADME.TXT. The next five are
  // refused for a space, a pipe, a folder, a drive and a leading dash, and the empty one ends the
  // loop: 1 + 5 + 1 prompts.
  Serve("testfile.zip", "sxreadme.txt\ra b\r*.TXT|X\r..\\X\rc:x\r-rf\r\r1\r");
  EXPECT_TRUE(Ran(" /C PKZIP -D DL\\TESTFILE.ZIP XREADME.TXT > NULL"));
  EXPECT_EQ(Ran(" /C PKZIP -D", 0), 1u);
  EXPECT_EQ(Count("Invalid file name.\r\n"), 5u);
  EXPECT_EQ(Count("Enter Filename to delete out of archive or hit ENTER to continue\r\n"
                  "without deleting any more files. NOTE Wildcards are allowed.\r\n"
                  "Hit \"ENTER\" to stop deleting.\r\n\r\nFILENAME --->"),
            7u);
}

TEST_F(ServeFoundFileTest, RestoredCopyLeftAtTheEndIsErasedByAnExitStep) {
  WriteCatalogue({Entry(""), Entry("TESTFILE.ZIP", "012")});
  PickDirectVideo();
  Type("Dtestfile.zip\rd");  // then the protocol panel waits for ever
  // The fixture throws once the script is empty and the dialogue keeps waiting, so the run is left
  // without its clean-up and the copy is still there below.
  EXPECT_THROW((void)Run(), NoMoreKeys);
  ASSERT_TRUE(std::filesystem::exists(board->path() / "DL" / "TESTFILE.ZIP"));
  RunExitSteps();
  EXPECT_FALSE(std::filesystem::exists(board->path() / "DL" / "TESTFILE.ZIP"));
}

TEST_F(ServeFoundFileTest, AFailedEraseLeavesTheCopyToTheExitStep) {
  // The exit step must remove the copy by itself: a second ERASE through this interpreter would
  // leave it too.
  eraseWorks = false;
  // A neighbour in the same folder shows that the exit step removes the restored copy and not the
  // whole folder's files.
  board->Write("DL/OTHER.ZIP", "not ours");
  WriteCatalogue({Entry(""), Entry("TESTFILE.ZIP", "012")});
  Serve("testfile.zip", "x");
  EXPECT_TRUE(std::filesystem::exists(board->path() / "DL" / "TESTFILE.ZIP"));
  RunExitSteps();
  EXPECT_FALSE(std::filesystem::exists(board->path() / "DL" / "TESTFILE.ZIP"));
  EXPECT_TRUE(std::filesystem::exists(board->path() / "DL" / "OTHER.ZIP"));
}

TEST_F(ServeFoundFileTest, HomeDirThatCannotBeMadeCurrentIsARunTimeError) {
  board->Write("reelhous.ctl",
               "\r\nDL\\\r\nTAPE\\\r\nDSZ\\\r\n1\r\n\r\nUSERS.DAT\r\nDOOR.SYS\r\nNOSUCH\\DIR\r\n\r\n");
  WriteCatalogue({Entry(""), Entry("TESTFILE.ZIP", "012")});
  PickDirectVideo();
  Type("Dtestfile.zip\rx");
  EXPECT_EQ(Run(), 3);
  EXPECT_EQ(stdoutText, "Runtime error 003 at CleanUpHomeDir.\n");
  // The restored copy was erased before the change failed.
  EXPECT_EQ(Ran(" /C ECHO Y | ERASE ", 0), 1u);
}

TEST_F(ServeFoundFileTest, PressAnyKeyWatchesTheCallLikeEveryRead) {
  struct Case {
    const char* name;
    bool carrierLost;  // else the caller stays silent
    const char* shown;
    const char* toCaller;  // after the prompt
  };
  const Case cases[] = {
      {"carrier lost", true, "Carrier Dropped.\r\n", ""},
      {"silent for two minutes", false, "No input for 2 minutes.\r\n", "\a\a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    listing = "A.TXT\r\n";
    WriteCatalogue({Entry(""), Entry("TESTFILE.ZIP", "012")});
    CallerOnLine();
    std::size_t promptAt = std::string::npos;
    std::string sentAtBell;
    onRelease = [&] {
      if (promptAt == std::string::npos) promptAt = sent.find("Press Any Key To Continue\r\n");
      if (promptAt == std::string::npos) return;
      if (c.carrierLost) carrier = false;
      if (Runtime().IdleTicks.load() == 1092) sentAtBell = sent.substr(promptAt);
    };
    Type("1Dtestfile.zip\rs");  // ANSI colour for the caller
    // The script holds no key for the pause, so the run has to end through the watch on the call.
    EXPECT_EQ(Run(), 0) << stdoutText;
    ASSERT_NE(promptAt, std::string::npos);
    EXPECT_EQ(sent.substr(promptAt), std::string("Press Any Key To Continue\r\n") + c.toCaller);
    // The bell comes after the minute, not before.
    if (!c.carrierLost) {
      EXPECT_EQ(sentAtBell, "Press Any Key To Continue\r\n");
    }
    EXPECT_EQ(Count(std::string("Program timeout.  ") + c.shown), 1u);
    // The exit steps erased the restored copy; nothing else ran after the prompt.
    EXPECT_EQ(restoreName, "TESTFILE.ZIP");
    EXPECT_FALSE(std::filesystem::exists(board->path() / "DL" / "TESTFILE.ZIP"));
    EXPECT_EQ(Ran(" /C PKZIP -D", 0), 0u);
    EXPECT_EQ(Ran("dsz", 0), 0u);
  }
}

TEST_F(ServeFoundFileTest, APatternThatWouldOverflowTheTailIsRefused) {
  // " /C PKZIP -D DL\TESTFILE.ZIP " and " > NULL" leave 90 of the 126
  // characters for the member name.
  const std::string fits = std::string(86, 'A') + ".TXT";
  // 86 + 4 = 90 characters fit; 87 + 4 = 91 would make a tail of 127, and RunCommand would cut the
  // end of " > NULL".
  const std::string tooLong = std::string(87, 'A') + ".TXT";
  WriteCatalogue({Entry(""), Entry("TESTFILE.ZIP", "012")});
  listing = "A.TXT\r\n";
  // The key that ends the pause starts the first name.
  Serve("testfile.zip", "s" + tooLong + "\r" + fits + "\r\r1\r");
  EXPECT_EQ(Count("Invalid file name.\r\n"), 1u);
  ASSERT_EQ(Ran(" /C PKZIP -D", 0), 1u);
  const std::string ran = " /C PKZIP -D DL\\TESTFILE.ZIP " + fits + " > NULL";
  EXPECT_EQ(ran.size(), 126u);
  EXPECT_TRUE(Ran(ran));
  EXPECT_EQ(Count("FILENAME --->"), 3u);
}

TEST_F(ServeFoundFileTest, AnArchiveEmptiedByDeletionIsNeitherSentNorCredited) {
  struct Case {
    const char* name;
    const char* deleteTail;
  };
  const Case cases[] = {
      {"TESTFILE.ZIP", " /C PKZIP -D DL\\TESTFILE.ZIP *.* > NULL"},
      {"TESTFILE.ARJ", " /C ARJ D DL\\TESTFILE.ARJ *.* > NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    listing = "h1\r\nh2\r\nh3\r\nh4\r\nA.TXT\r\n";
    WriteCatalogue({Entry(""), Entry(c.name, "012")});
    // The wrapper keeps the handler SetUp installed and calls it after its own work, so restore
    // and listing still happen. SetUp installs a new one per case, so wrappers do not pile up.
    interpreter.onRun = [this, inner = interpreter.onRun](std::string_view tail) {
      // The archivers remove an archive whose last member goes.
      if (tail.find(" D") != std::string_view::npos && tail.find("*.*") != std::string_view::npos)
        std::filesystem::remove(board->path() / "DL" / restoreName);
      return inner(tail);
    };
    Serve(c.name, "s*.*\r\r");
    EXPECT_TRUE(Ran(c.deleteTail));
    // The loop asks again although the archive has gone; the empty name ends it.
    EXPECT_EQ(Count("FILENAME --->"), 2u);
    EXPECT_EQ(Count("Archive is empty.\r\n"), 1u);
    EXPECT_EQ(Count("Protocols"), 0u);
    EXPECT_EQ(Ran("dsz", 0), 0u);
    EXPECT_EQ(Ran(" /C UPDATE ", 0), 0u);
    EXPECT_EQ(Ran(" /C ECHO Y | ERASE ", 0), 1u);  // the clean-up still runs
  }
  // Deleting some members leaves an archive to send.
  TearDown();
  // This also puts back the handler that leaves the archive alone, so the copy remains to be sent
  // after a.txt is deleted.
  SetUp();
  listing = "A.TXT\r\nB.TXT\r\n";
  WriteCatalogue({Entry(""), Entry("TESTFILE.ZIP", "012")});
  Serve("testfile.zip", "sa.txt\r\r1\r");
  EXPECT_EQ(Count("Archive is empty."), 0u);
  EXPECT_EQ(Ran(" /C UPDATE TESTFILE.ZIP", 0), 1u);
}

TEST(ArchiveExtension, LastNameFirstDotCutToFour) {
  const std::pair<const char*, const char*> cases[] = {
      {"A.ZIP", ".ZIP"},        {"A.ZIPX", ".ZIP"},  {"A.B.ARJ", ".B.A"},    {"NODOT", ""},
      {"DIR.X\\A.ARJ", ".ARJ"}, {"C:A.ZIP", ".ZIP"}, {"DIR.ZIP\\NODOT", ""}, {".ZIP", ".ZIP"},
  };
  for (const auto& [name, extension] : cases) EXPECT_EQ(ArchiveExtension(name), extension) << name;
  // Only the first 79 characters count.
  EXPECT_EQ(ArchiveExtension(std::string(76, 'A') + ".ZIP"), ".ZI");
}

}  // namespace
}  // namespace reelhouse::door::testing
