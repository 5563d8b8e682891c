// The browse: from record 1, one entry per key, stopping at Q or the last record.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dialogue_fixture.h"

namespace reelhouse::door::testing {
namespace {

// Leaves the script just past the menu's L, so a test adds the browse keys and the exit answer.
// Record 0 carries text of its own so that showing it by mistake would be noticed.
class BrowseTest : public DialogueFixture {
 protected:
  void SetUp() override {
    DialogueFixture::SetUp();
    WriteControl();
    WriteCatalogue({Entry("SPARE.REC", "000", "never shown"),
                    Entry("ONE.ZIP", "001", "First line", "Second line", "Third line"), Entry(""),
                    Entry("THREE.ARJ", "003", "x", "", "z")});
    PickDirectVideo();
    Type("L");
  }

  static std::string Block(std::string_view name, std::string_view d1, std::string_view d2,
                           std::string_view d3) {
    return "Filename = " + std::string(name) + "\r\nDescription Line 1 : " + std::string(d1) +
           "\r\nDescription Line 2 : " + std::string(d2) + "\r\nDescription Line 3 : " + std::string(d3) +
           "\r\n\r\nHit [C]ontinue or [Q]uit\r\n\r\n";
  }
};

// Three records take three keys. The last C has no further entry to go to, so the next key, Y,
// already answers the exit question.
TEST_F(BrowseTest, ShowsFromRecordOneToTheLastAndStopsThereEvenOnC) {
  Type("CxC");  // any key but Q goes on; the last record ends the browse
  Type("Y");
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(keys.empty());
  const std::string expected = Block("ONE.ZIP", "First line", "Second line", "Third line") +
                               Block("", "", "", "") + Block("THREE.ARJ", "x", "", "z") +
                               "Exit Reelhouse Y/N ? ";
  EXPECT_NE(local.find("Download Files\r\n" + expected), std::string::npos) << local;
  EXPECT_EQ(Count("SPARE.REC"), 0u);
  EXPECT_EQ(Count("never shown"), 0u);
  EXPECT_EQ(Count("001"), 0u);  // the volume is not shown
}

TEST_F(BrowseTest, QuitsOnEitherCaseOfQ) {
  for (const char* quit : {"q", "Q"}) {
    SCOPED_TRACE(quit);
    // Starts the case afresh: SetUp clears the script and the captured screen, then types up to L
    // again.
    TearDown();
    SetUp();
    Type("C");
    Type(quit);
    Type("Y");
    ASSERT_EQ(Run(), 0);
    // C moves on to the empty second record, where the quit key ends the browse before the third
    // is read.
    EXPECT_EQ(Count("Filename = "), 2u);
    EXPECT_EQ(Count("THREE.ARJ"), 0u);
  }
}

// The browse starts at record 1, so a file holding just record 0 ends in a read error before any
// entry is shown.
TEST_F(BrowseTest, OneRecordCatalogueFailsReadingRecordOne) {
  WriteCatalogue({Entry("ONLY.ZIP")});
  ASSERT_EQ(Run(), 100);
  EXPECT_EQ(stdoutText, "Runtime error 100 at ReadCatalogue.\n");
  EXPECT_EQ(Count("Filename = "), 0u);
}

TEST_F(BrowseTest, TrailingPartOfARecordIsNotARecord) {
  // The tail of 139 bytes is one short of a 140-byte record, so the file counts as three records
  // and the browse shows two.
  board->Write("FILELIST.DAT",
               CatalogueBytes({Entry(""), Entry("ONE.ZIP"), Entry("TWO.ZIP")}) + std::string(139, 'x'));
  Type("CCY");
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Count("Filename = "), 2u);
}

TEST_F(BrowseTest, ShowsARecordEditedInPlaceWhileTheCallerSatAtTheOneBefore) {
  // Another node rewrites record 2 in the open file while the browse waits
  // at record 1 (whose read took record 2 as well); the next key shows it.
  bool edited = false;
  onRelease = [&] {
    if (edited || Count("Hit [C]ontinue") == 0) return;
    edited = true;
    WriteCatalogue({Entry("SPARE.REC", "000", "never shown"),
                    Entry("ONE.ZIP", "001", "First line", "Second line", "Third line"),
                    Entry("EDITED.ZIP", "002", "now"), Entry("THREE.ARJ", "003", "x", "", "z")});
    Type("CCCY");
  };
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(edited);
  EXPECT_NE(local.find(Block("EDITED.ZIP", "now", "", "") + Block("THREE.ARJ", "x", "", "z")),
            std::string::npos)
      << local;
}

TEST_F(BrowseTest, AKeyTypedAfterAnEditShowsTheEditedRecordThoughKeysWereTypedAhead) {
  // The caller types ahead at the menu ("L" and one "C"), so the read of
  // record 1 may answer record 2's key too. Another node then rewrites
  // record 3 in place while the browse waits at record 2; the key that
  // comes after that, from either side, shows record 3 as it is now.
  std::deque<std::uint8_t> typed;
  for (const bool bySysop : {false, true}) {
    SCOPED_TRACE(bySysop ? "the sysop's key" : "the caller's key");
    TearDown();
    SetUp();
    WriteCatalogue({Entry("SPARE.REC"), Entry("ONE.ZIP"), Entry("TWO.ZIP"), Entry("THREE.ARJ", "003", "old"),
                    Entry("FOUR.ZIP")});
    keys.clear();
    Type("1");  // ANSI colour for the caller
    CallerOnLine();
    typed.clear();
    UseLine(std::make_unique<FakeCallerLine>(sent, typed, carrier));
    bool edited = false;
    onRelease = [&] {
      if (typed.empty() && Count("Enter [L] for File List") == 1 && Count("Filename = ") == 0) {
        typed = {'L', 'C'};
      } else if (!edited && Count("Hit [C]ontinue") == 2) {
        edited = true;
        WriteCatalogue({Entry("SPARE.REC"), Entry("ONE.ZIP"), Entry("TWO.ZIP"),
                        Entry("EDITED.ARJ", "003", "now"), Entry("FOUR.ZIP")});
        if (bySysop) {
          Type("CQY");
        } else {
          typed = {'C', 'Q', 'Y'};
        }
      }
    };
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(edited);
    EXPECT_NE(local.find(Block("TWO.ZIP", "", "", "") + Block("EDITED.ARJ", "now", "", "")),
              std::string::npos)
        << local;
    EXPECT_EQ(Count("THREE.ARJ"), 0u);
  }
}

}  // namespace
}  // namespace reelhouse::door::testing
