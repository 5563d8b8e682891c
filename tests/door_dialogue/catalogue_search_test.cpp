// The search from the main menu: exact, upper-cased names, first match wins.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dialogue_fixture.h"
#include "door/dialogue/catalogue_index.h"
#include "platform/dos/file_stamp.h"
#include "support/settled_stamp.h"

namespace reelhouse::door::testing {
namespace {

class SearchTest : public DialogueFixture {
 protected:
  // Waits until the catalogue's last write lies behind the clock that its
  // stamp is judged by (a few milliseconds), so the door's index of it holds.
  void SettleCatalogue() {
    const int fd = ::open((board->path() / "FILELIST.DAT").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    platform::FileStamp stamp;
    ASSERT_EQ(platform::StampOf(fd, &stamp), 0);
    ::close(fd);
    (void)testing_support::WaitUntilSettled(stamp);
    ASSERT_TRUE(platform::StampSettled(stamp, platform::StampClockNs()));
  }
};

struct SearchCase {
  const char* name;
  std::vector<FileListRecord> catalogue;
  const char* typed;         // the file name line, Enter included
  const char* foundVolume;   // nullptr: not found
  bool indexAnswers = true;  // false: the index points at a record of another name
};

// A catalogue longer than the door reads ahead at once (1024 records), with
// FAR.ZIP at one record (none when at is 0).
std::vector<FileListRecord> Long(int records, int at) {
  std::vector<FileListRecord> catalogue = {Entry("")};
  for (int i = 1; i < records; ++i) catalogue.push_back(Entry(i == at ? "FAR.ZIP" : "NEAR.ZIP", "020"));
  return catalogue;
}

TEST_F(SearchTest, FindsExactlyTheTypedNameUpperCased) {
  const std::vector<FileListRecord> usual = {Entry(""), Entry("README.TXT", "007"),
                                             Entry("TESTFILE.ZIP", "012"), Entry("OTHER.ARJ", "013")};
  const std::vector<SearchCase> cases = {
      {"exact", usual, "TESTFILE.ZIP\r", "012"},
      {"lower case", usual, "testfile.zip\r", "012"},
      {"mixed case", usual, "TestFile.Zip\r", "012"},
      {"leading blank", usual, " TESTFILE.ZIP\r", nullptr},
      {"trailing blank", usual, "TESTFILE.ZIP \r", nullptr},
      {"one character off", usual, "TESTFILE.ZIQ\r", nullptr},
      {"a prefix", usual, "TESTFILE\r", nullptr},
      {"duplicates: nearer the start wins",
       {Entry(""), Entry("DUP.ZIP", "001"), Entry("DUP.ZIP", "002")},
       "dup.zip\r",
       "001"},
      {"match in the last record", usual, "other.arj\r", "013"},
      {"last record of the first block read", Long(2050, 1023), "far.zip\r", "020"},
      {"first record of the second block read", Long(2050, 1024), "far.zip\r", "020"},
      {"last record of a long catalogue", Long(2050, 2049), "far.zip\r", "020"},
      {"not in a long catalogue", Long(2050, 0), "far.zip\r", nullptr},
      {"lower-case catalogue name is never found",
       {Entry(""), Entry("lower.zip", "003")},
       "lower.zip\r",
       nullptr},
      // The two names hash alike: the record the index points at first is
      // read, is not the name, and the records are read instead.
      {"an earlier name with the same hash",
       {Entry(""), Entry("AN64Z.ZIP", "001"), Entry("ARIHE.ZIP", "002")},
       "arihe.zip\r",
       "002",
       false},
      {"only a name with the same hash",
       {Entry(""), Entry("AN64Z.ZIP", "001"), Entry("OTHER.ZIP", "002")},
       "arihe.zip\r",
       nullptr,
       false},
  };
  ASSERT_EQ(CatalogueNameHash("AN64Z.ZIP"), CatalogueNameHash("ARIHE.ZIP"));
  // Each case answered from the catalogue's index, and by reading every
  // record (a catalogue over the index's size is read as it stands).
  for (const bool indexed : {true, false}) {
    for (const SearchCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (indexed ? ", indexed" : ", read"));
      TearDown();
      SetUp();
      WriteControl();
      WriteCatalogue(c.catalogue);
      if (indexed) {
        SettleCatalogue();
      } else {
        Dialogue().CatalogueIndex.maxRecords = 0;
      }
      PickDirectVideo();
      Type("d");
      Type(c.typed);
      if (c.foundVolume != nullptr) Type("x");  // no [S] or [D]: nothing is sent
      Type("y");
      ASSERT_EQ(Run(), 0);
      EXPECT_TRUE(keys.empty());
      if (c.foundVolume != nullptr) {
        EXPECT_EQ(Count("\r\nSearching...Filename found = " +
                        std::string(Dialogue().CurrentRecord.FileName.view()) + "\r\n"),
                  1u);
        EXPECT_EQ(Dialogue().CurrentRecord.Volume.view(), c.foundVolume);
        EXPECT_EQ(Count("FILE NOT FOUND"), 0u);
      } else {
        EXPECT_EQ(Count("\r\nSearching...FILE NOT FOUND\r\n"), 1u);
        EXPECT_EQ(Count("Filename found"), 0u);
      }
      EXPECT_EQ(Dialogue().RequestedName.view(), UpCase(Dialogue().RequestedName.view()));
      EXPECT_EQ(Count("Exit Reelhouse Y/N ? "), 1u);
      EXPECT_EQ(Dialogue().CatalogueIndex.lookups, indexed && c.indexAnswers ? 1u : 0u);
    }
  }
}

// Another node's editor changes the catalogue in place after this door has
// indexed it: the search finds what the file holds now.
TEST_F(SearchTest, ACatalogueChangedAfterItWasIndexedIsSearchedAsItIsNow) {
  struct ChangeCase {
    const char* name;
    std::vector<FileListRecord> before, after;
    const char* foundVolume;  // nullptr: not found
  };
  const std::vector<FileListRecord> farAtFive = {Entry(""),      Entry("A.ZIP"), Entry("B.ZIP"),
                                                 Entry("C.ZIP"), Entry("D.ZIP"), Entry("FAR.ZIP", "005")};
  const std::vector<FileListRecord> none = {Entry(""),      Entry("A.ZIP"), Entry("B.ZIP"),
                                            Entry("C.ZIP"), Entry("D.ZIP"), Entry("E.ZIP")};
  std::vector<FileListRecord> appended = none;
  appended.push_back(Entry("FAR.ZIP", "006"));
  const std::vector<ChangeCase> cases = {
      {"moved nearer the start, same size",
       farAtFive,
       {Entry(""), Entry("A.ZIP"), Entry("FAR.ZIP", "002"), Entry("C.ZIP"), Entry("D.ZIP"), Entry("E.ZIP")},
       "002"},
      {"renamed away, same size", farAtFive, none, nullptr},
      {"added, same size", none, farAtFive, "005"},
      {"appended", none, appended, "006"},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteControl();
    WriteCatalogue(c.before);
    SettleCatalogue();
    bool changed = false;
    onRelease = [&] {
      if (!changed && Dialogue().CatalogueIndex.held) {
        WriteCatalogue(c.after);
        changed = true;
      }
    };
    PickDirectVideo();
    Type("d");
    Type("far.zip\r");
    if (c.foundVolume != nullptr) Type("x");
    Type("y");
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(changed);
    if (c.foundVolume != nullptr) {
      EXPECT_EQ(Count("Searching...Filename found = FAR.ZIP\r\n"), 1u);
      EXPECT_EQ(Dialogue().CurrentRecord.Volume.view(), c.foundVolume);
    } else {
      EXPECT_EQ(Count("Searching...FILE NOT FOUND\r\n"), 1u);
    }
  }
}

// listedit IMPORT renames a new catalogue over the one this door holds open:
// the next search or browse reads the new one. A catalogue whose name is
// gone leaves the door on the one it has.
TEST_F(SearchTest, ACatalogueRenamedOverTheOpenOneIsTheOneReadNext) {
  struct RenameCase {
    const char* name;
    bool removed;       // the name is removed instead of replaced
    bool movedAway;     // the current directory moved before the replacement
    const char* keys;   // after the display mode
    const char* shown;  // on the local screen
  };
  const std::vector<RenameCase> cases = {
      {"search after a replacement", false, false, "dnew.zip\rxy", "Filename found = NEW.ZIP"},
      {"browse after a replacement", false, false, "lqy", "Filename = NEW.ZIP"},
      {"search from another directory", false, true, "dnew.zip\rxy", "Filename found = NEW.ZIP"},
      {"search after the name was removed", true, false, "dold.zip\rxy", "Filename found = OLD.ZIP"},
  };
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteControl();
    WriteCatalogue({Entry(""), Entry("OLD.ZIP", "001")});
    board->Write("DL/.keep", "");
    bool replaced = false;
    onRelease = [&] {
      if (replaced || !Dialogue().Catalogue.IsOpen()) return;
      replaced = true;
      const std::filesystem::path catalogue = board->path() / "FILELIST.DAT";
      if (c.removed) {
        std::filesystem::remove(catalogue);
        return;
      }
      if (c.movedAway) {
        ASSERT_EQ(platform::ChangeDirectory((board->path() / "DL").string()), 0);
      }
      WriteCatalogue({Entry(""), Entry("NEW.ZIP", "002")}, "FILELIST.$$$");
      std::filesystem::rename(board->path() / "FILELIST.$$$", catalogue);
    };
    PickDirectVideo();
    Type(c.keys);
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(Count(c.shown), 1u) << local;
  }
}

TEST_F(SearchTest, EmptyLinesRedrawTheEntryPanel) {
  WriteControl();
  WriteCatalogue({Entry(""), Entry("A.ZIP")});
  PickDirectVideo();
  Type("D\r\ra.zip\rxY");
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Count(" WHAT FILE DO YOU WANT TO DOWNLOAD?  ENTER FILE "), 3u);
  EXPECT_EQ(Count("This program will ask you first"), 1u);
  EXPECT_EQ(Dialogue().RequestedName.view(), "A.ZIP");
}

TEST_F(SearchTest, EachSearchStartsFromTheFirstRecordAgain) {
  WriteControl();
  WriteCatalogue({Entry(""), Entry("A.ZIP", "001"), Entry("B.ZIP", "002")});
  PickDirectVideo();
  Type("Db.zip\rxN");
  PickDirectVideo();
  Type("Da.zip\rxN");
  PickDirectVideo();
  Type("Lq");  // the browse rewinds when it stops
  Type("N");
  PickDirectVideo();
  Type("Da.zip\rxY");
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Count("Filename found = B.ZIP"), 1u);
  EXPECT_EQ(Count("Filename found = A.ZIP"), 2u) << local;
  EXPECT_EQ(Count("FILE NOT FOUND"), 0u);
}

TEST_F(SearchTest, PanelsOnTheScreenWhileTheNameIsRead) {
  WriteControl();
  WriteCatalogue({Entry(""), Entry("A.ZIP")});
  PickDirectVideo();
  Type("D");
  std::optional<platform::Screen> atEntry;
  onRelease = [&] {
    if (!atEntry && keys.size() == 8)
      atEntry = Screen();  // "a.zip\r", the [S]/[D] key and the exit key queued
  };
  Type("a.zip\rxY");
  ASSERT_EQ(Run(), 0);
  ASSERT_TRUE(atEntry.has_value());
  const platform::Screen& s = *atEntry;

  const std::string top = "\xC9" + std::string(77, '\xCD') + "\xBB";
  EXPECT_EQ(s.RowText(1).substr(0, 79), top);
  EXPECT_EQ(s.RowText(2).substr(0, 79),
            "\xBA   This program will ask you first for the file name you want to download.   \xBA");
  EXPECT_EQ(s.RowText(3).substr(0, 79),
            "\xBA   There is one thing you need to know first." + std::string(32, ' ') + "\xBA");
  EXPECT_EQ(s.RowText(4).substr(0, 79), "\xBA" + std::string(16, ' ') +
                                            "1.  What is the file name. EXAMPLE:  TESTFILE.ZIP" +
                                            std::string(12, ' ') + "\xBA");
  EXPECT_EQ(s.RowText(7).substr(0, 79), "\xC8" + std::string(77, '\xCD') + "\xBC");
  EXPECT_EQ(s.At(1, 1).attr, 0x4F);  // white on red
  EXPECT_EQ(s.At(79, 7).attr, 0x4F);

  EXPECT_EQ(s.RowText(10).substr(5, 68), "\xC9" + std::string(66, '\xCD') + "\xBB");
  EXPECT_EQ(s.RowText(11).substr(5, 68), "\xBA WHAT FILE DO YOU WANT TO DOWNLOAD?  ENTER FILE \xC4\xC4\x10 " +
                                             std::string(12, '\xB0') + "  \xBA");
  EXPECT_EQ(s.RowText(12).substr(5, 68), "\xC8" + std::string(66, '\xCD') + "\xBC");
  EXPECT_EQ(s.At(6, 10).attr, 0x1F);  // white on blue
  EXPECT_EQ(s.At(5, 11).ch, ' ');
  EXPECT_EQ(s.CursorColumn(), 59);
  EXPECT_EQ(s.CursorRow(), 11);
  EXPECT_EQ(s.At(59, 11).ch, 0xB0);
  // The window stays at rows 1 to 15 for the rest of the run.
  EXPECT_EQ(Screen().WindowRect(), (platform::Rect{1, 1, 80, 15}));
}

}  // namespace
}  // namespace reelhouse::door::testing
