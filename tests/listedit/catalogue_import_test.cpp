// The import from tape volumes into the catalogue, through the library on
// real tar volumes in a test folder.
#include "listedit/catalogue_import.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/program_end.h"
#include "listedit/editor.h"
#include "listedit_fixture.h"
#include "platform/dos/change_directory.h"
#include "platform/dos/current_dir.h"
#include "platform/dos/dos_error.h"
#include "support/temp_dir.h"
#include "tape_fixture.h"

namespace reelhouse::listedit::testing {
namespace {

namespace fs = std::filesystem;

// Runs whole imports inside a folder of its own and compares the catalogue file, the report and
// the printed summary with what the given tapes must yield. A test writes a tar with Volume,
// sometimes a Filelist.dat beforehand, and calls Import, which holds the catalogue, imports into
// it and writes it back; Lines, Records and NoteOf then read the outcome. The catalogue passes
// from one import to the next through Filelist.dat, so a second Import in a test starts from what
// the first one wrote. The current folder belongs to the whole process, hence SetUp moves into the
// test folder and TearDown moves back.
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir = fs::current_path();
    // The catalogue is opened by its bare name, so it lands in the test folder only while that is
    // the current one. A failed ASSERT in SetUp makes gtest skip the test body, which keeps a test
    // from working on a catalogue somewhere else.
    ASSERT_EQ(platform::ChangeDirectory(dir.path().string()), platform::kDosOk);
    fs::create_directories(dir.path() / "scratch");
  }
  void TearDown() override { EXPECT_EQ(platform::ChangeDirectory(previousDir.string()), platform::kDosOk); }

  // The volume's name doubles as the tar's file name: "001" gives TAPES/001.tar. The tars stay
  // apart from the scratch folder, so a test can check that scratch is empty after the import.
  TapeVolume Volume(const std::string& name, const Members& members) {
    const fs::path path = dir.path() / "TAPES" / (name + ".tar");
    WriteBytes(path, TarBytes(members));
    return {name, path.string(), false};
  }

  // The order is fixed: hold the catalogue, import into what is held, then write it back; Lines
  // and Records see the result only after the last step. The checks are EXPECT because ASSERT
  // returns without a value, which a method returning a report cannot do.
  ImportReport Import(const std::vector<TapeVolume>& volumes, bool prune = false) {
    HeldCatalogue held;
    EXPECT_EQ(HoldCatalogue(held, kFileListName), platform::kDosOk);
    ImportOptions options;
    options.prune = prune;
    options.scratchFolder = (dir.path() / "scratch").string();
    ImportReport report = ImportVolumes(held, volumes, options);
    EXPECT_EQ(ReplaceCatalogue(held), platform::kDosOk);
    return report;
  }

  // Reads the file afresh at each call, so it shows the state after the latest import. A size that
  // is not a multiple of the record size fails the test, and the loop stops before such a partial
  // record, so the copy stays inside the bytes read.
  std::vector<FileListRecord> Records() const {
    const std::string bytes = ReadBytes(dir.path() / "Filelist.dat");
    EXPECT_EQ(bytes.size() % kFileListRecordSize, 0u);
    std::vector<FileListRecord> records;
    for (std::size_t at = 0; at + kFileListRecordSize <= bytes.size(); at += kFileListRecordSize) {
      FileListBytes raw;
      std::copy_n(bytes.data() + at, kFileListRecordSize, raw.begin());
      records.push_back(DecodeFileListRecord(raw));
    }
    return records;
  }

  // A record whose five fields are empty gives "||||", whatever characters may remain behind its
  // length bytes. KeptRecordsKeepTheirBytesBeyondEachField therefore compares raw bytes instead of
  // these lines.
  static std::string Line(const FileListRecord& r) {
    return r.FileName.str() + "|" + r.Volume.str() + "|" + r.Description1.str() + "|" + r.Description2.str() +
           "|" + r.Description3.str();
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const FileListRecord& r : Records()) lines.push_back(Line(r));
    return lines;
  }

  // The member must match exactly, case included, and the first matching note wins. An empty
  // member finds a note about a volume as a whole. When nothing matches, the returned text names
  // the member, so a failed comparison says which note was expected.
  static std::string NoteOf(const ImportReport& report, const std::string& member) {
    for (const ImportNote& note : report.notes)
      if (note.member == member) return note.text;
    return "(no note for " + member + ")";
  }

  testing_support::TempDir dir;
  fs::path previousDir;
};

TEST_F(ImportTest, MembersWithTheirDescriptionsInOrderOfPrecedence) {
  // The DIZ has a lower-case name, colour sequences, CR LF line ends and a closing 0x1A. The
  // expected record holds none of these, just "Quick editor" and "version 3.0", one line to a
  // description field.
  const Members zipWithDiz = {{"PROG.EXE", std::string(3000, 'p')},
                              {"file_id.diz", "\x1b[1;33mQuick editor\x1b[0m\r\nversion 3.0\r\n\x1a"}};
  const Members zipWithoutDiz = {{"README.TXT", "no description inside"}};
  const Members nestedDiz = {{"DOCS/FILE_ID.DIZ", "not in the root: not the archive's DIZ"}};
  // The sources overlap on purpose. QEDIT30.ZIP has a DIZ and a line in FILES.BBS, and the DIZ
  // wins; PLAIN.ZIP is in both lists, and FILES.BBS wins over DESCRIPT.ION. NESTED.ZIP has a DIZ
  // only below its root, so it falls through to the list. Both lists are matched without regard to
  // case, as "bbslist.txt" describes BBSLIST.TXT.
  const TapeVolume volume = Volume(
      "001",
      {{"qedit30.zip", ZipBytes(zipWithDiz)},
       {"STORED.ZIP", ZipBytes({{"FILE_ID.DIZ", "Stored, not deflated"}}, false)},
       {"STREAMED.ZIP",
        StreamedZipBytes({{"A.TXT", std::string(5000, 'a')}, {"FILE_ID.DIZ", "Streamed zip"}})},
       {"PLAIN.ZIP", ZipBytes(zipWithoutDiz)},
       {"NESTED.ZIP", ZipBytes(nestedDiz)},
       {"STARTREK.ARJ", ArjBytes({{"GAME.EXE", std::string(2000, 'g')}, {"FILE_ID.DIZ", "Text adventure"}},
                                 dir.path() / "arj")},
       {"BBSLIST.TXT", "plain text file"},
       {"NOTHING.DAT", "no description anywhere"},
       // The lists come after the members they describe: they are read first all the same.
       {"FILES.BBS",
        "QEDIT30.ZIP  The DIZ wins over this\r\n"
        "PLAIN.ZIP    From FILES.BBS\r\n"
        "             second line\r\n"
        "NESTED.ZIP   Described by the list\r\n"},
       {"descript.ion", "bbslist.txt From DESCRIPT.ION\nplain.zip FILES.BBS wins over this\n"}});
  const ImportReport report = Import({volume});
  // Records follow the order of the members on the tape, starting at record 1, since record 0
  // stays blank. Names are stored in upper case, and the two lists get no record of their own.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "||||",
                         "QEDIT30.ZIP|001|Quick editor|version 3.0|",
                         "STORED.ZIP|001|Stored, not deflated||",
                         "STREAMED.ZIP|001|Streamed zip||",
                         "PLAIN.ZIP|001|From FILES.BBS|second line|",
                         "NESTED.ZIP|001|Described by the list||",
                         "STARTREK.ARJ|001|Text adventure||",
                         "BBSLIST.TXT|001|From DESCRIPT.ION||",
                         "NOTHING.DAT|001|||",
                     }));
  ASSERT_EQ(report.volumes.size(), 1u);
  const VolumeCounts& counts = report.volumes[0];
  EXPECT_TRUE(counts.complete);
  // The ten members are the eight added ones and the two lists. Seven are described, because
  // NOTHING.DAT has neither a DIZ nor a line in a list.
  EXPECT_EQ(counts.members, 10);
  EXPECT_EQ(counts.added, 8);
  EXPECT_EQ(counts.described, 7);
  EXPECT_EQ(counts.lists, 2);
  EXPECT_EQ(counts.skipped, 0);
  // The text behind << is evaluated only when the check fails, so notes[0] is not touched while
  // the list is empty.
  EXPECT_TRUE(report.notes.empty()) << report.notes[0].member << ": " << report.notes[0].text;
  // The .ARJ's temporary copy is gone again.
  EXPECT_TRUE(fs::is_empty(dir.path() / "scratch") ||
              fs::is_empty(*fs::directory_iterator(dir.path() / "scratch")));
}

TEST_F(ImportTest, AgainKeepsNumbersAndTypedDescriptionsAndAppendsAfterTheLastRecordInUse) {
  // A catalogue as the editor makes it (blank records to 99 at the end), with
  // two records typed by the sysop and one of another volume.
  std::vector<Entry> entries = {{},
                                {"OLD.ZIP", "001", "Typed by the sysop", "", ""},
                                {"OTHER.ZIP", "002", "Another tape", "", ""},
                                {"BARE.ZIP", "001", "", "", ""}};
  // The added entries are blank, so records 4 to 99 are free and record 3 is the last one in use.
  // The new member must go into record 4: appending at the end of the file would make it record
  // 100.
  entries.resize(100);
  WriteBytes(dir.path() / "Filelist.dat", CatalogueBytes(entries));
  // One member for each case: NEW.ZIP has no record yet, OLD.ZIP has a typed description that must
  // survive its DIZ, and BARE.ZIP has a record with an empty description that may be filled. The
  // tape's order differs from the catalogue's, which must not move the existing records.
  const TapeVolume volume =
      Volume("001", {{"NEW.ZIP", ZipBytes({{"FILE_ID.DIZ", "Brand new"}})},
                     {"OLD.ZIP", ZipBytes({{"FILE_ID.DIZ", "Would replace the typed one"}})},
                     {"BARE.ZIP", ZipBytes({{"FILE_ID.DIZ", "Fills an empty description"}})}});
  const ImportReport report = Import({volume});
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 100u);  // the blank record 4 was taken, no record added at the end
  EXPECT_EQ(lines[0], "||||");
  EXPECT_EQ(lines[1], "OLD.ZIP|001|Typed by the sysop||");
  EXPECT_EQ(lines[2], "OTHER.ZIP|002|Another tape||");
  EXPECT_EQ(lines[3], "BARE.ZIP|001|Fills an empty description||");
  EXPECT_EQ(lines[4], "NEW.ZIP|001|Brand new||");
  EXPECT_EQ(lines[5], "||||");
  EXPECT_EQ(report.volumes[0].added, 1);
  EXPECT_EQ(report.volumes[0].kept, 2);
  // A description filled into a kept record counts too: NEW.ZIP and BARE.ZIP make two, while
  // OLD.ZIP keeps its own text and is not counted.
  EXPECT_EQ(report.volumes[0].described, 2);

  // A second import of the same volume changes nothing.
  const std::string before = ReadBytes(dir.path() / "Filelist.dat");
  // NEW.ZIP now has a record, so all three members are kept. Comparing the raw bytes also catches
  // changes that Lines would not show, such as those behind a field's end.
  const ImportReport again = Import({volume});
  EXPECT_EQ(ReadBytes(dir.path() / "Filelist.dat"), before);
  EXPECT_EQ(again.volumes[0].added, 0);
  EXPECT_EQ(again.volumes[0].kept, 3);
  EXPECT_EQ(again.volumes[0].described, 0);
}

TEST_F(ImportTest, KeptRecordsKeepTheirBytesBeyondEachField) {
  std::string catalogue = CatalogueBytes({{}, {"A.ZIP", "001", "Desc", "", ""}});
  // What lies after a field's last character is the editor's business.
  catalogue[kFileListRecordSize + 10] = 'Z';
  // The first byte changed is behind the five characters of "A.ZIP" in the name field, and the
  // second is the last byte of the record, in the empty third description. Rebuilding the record
  // from its visible text would lose both.
  catalogue[kFileListRecordSize + 139] = 'Q';
  WriteBytes(dir.path() / "Filelist.dat", catalogue);
  (void)Import({Volume("001", {{"A.ZIP", "x"}})});
  EXPECT_EQ(ReadBytes(dir.path() / "Filelist.dat"), catalogue);
}

TEST_F(ImportTest, PruneBlanksOnlyThatVolumesRecordsWhoseMemberIsGone) {
  // GONE.ZIP stands under two volumes, so pruning by name alone would also clear record 3. A match
  // needs the volume as well as the name.
  WriteBytes(dir.path() / "Filelist.dat", CatalogueBytes({{},
                                                          {"GONE.ZIP", "001", "Was on tape", "", ""},
                                                          {"STAYS.ZIP", "001", "Still there", "", ""},
                                                          {"GONE.ZIP", "002", "Other volume", "", ""}}));
  const TapeVolume volume = Volume("001", {{"STAYS.ZIP", "s"}});
  // Without /PRUNE nothing is removed.
  EXPECT_EQ(Import({volume}).volumes[0].blanked, 0);
  EXPECT_EQ(Lines()[1], "GONE.ZIP|001|Was on tape||");
  const ImportReport report = Import({volume}, true);
  EXPECT_EQ(report.volumes[0].blanked, 1);
  // The pruned record is blanked in its place rather than taken out: STAYS.ZIP is still record 2,
  // and the records behind it keep their numbers.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"||||", "||||", "STAYS.ZIP|001|Still there||",
                                               "GONE.ZIP|002|Other volume||"}));
}

TEST_F(ImportTest, NamesThatCannotBeCataloguedAreReportedAndSkipped) {
  const ImportReport report = Import({Volume("001", {{"LONGFILENAME.ZIP", "x"},
                                                     {"GAMES/TETRIS.ZIP", "x"},
                                                     {"../../ESCAPE.ZIP", "x"},
                                                     {"C:EVIL.ZIP", "x"},
                                                     {"/ABS.ZIP", "x"},
                                                     {"GOOD.TXT", "first"},
                                                     {"good.txt", "stored again"}})});
  EXPECT_EQ(Lines(), (std::vector<std::string>{"||||", "GOOD.TXT|001|||"}));
  // Six of the seven members are skipped: five for their names, and "good.txt" because names are
  // compared without regard to case. Its note carries the upper-case spelling, which is why the
  // lookup below asks for GOOD.TXT.
  EXPECT_EQ(report.volumes[0].skipped, 6);
  EXPECT_EQ(NoteOf(report, "LONGFILENAME.ZIP"), "not a DOS 8.3 name");
  EXPECT_EQ(NoteOf(report, "GAMES/TETRIS.ZIP"), "has a folder in its name");
  EXPECT_EQ(NoteOf(report, "../../ESCAPE.ZIP"), "has \"..\" in its name");
  EXPECT_EQ(NoteOf(report, "C:EVIL.ZIP"), "names a drive");
  EXPECT_EQ(NoteOf(report, "GOOD.TXT"),
            "stored twice on the volume: the first one is catalogued (and restored)");
  // Nothing was written anywhere but the catalogue.
  std::vector<std::string> made;
  for (const auto& item : fs::recursive_directory_iterator(dir.path()))
    made.push_back(item.path().filename());
  std::sort(made.begin(), made.end());
  // The order is that of the byte values: digits, then upper case, then lower case. A folder GAMES
  // or a file made from a member's name inside the test folder would show up here as an extra
  // entry.
  EXPECT_EQ(made, (std::vector<std::string>{"001.tar", "Filelist.dat", "TAPES", "scratch"}));
}

// The summary as printed, one string per line (CR LF taken off).
std::vector<std::string> SummaryLines(const ImportReport& report, const WrittenCatalogue& catalogue) {
  char* text = nullptr;
  std::size_t size = 0;
  // The stream sets text and size when it is flushed or closed, so neither may be read before the
  // fclose. The buffer then belongs to the caller: it is copied into a string first and freed
  // afterwards.
  std::FILE* out = open_memstream(&text, &size);
  PrintImportSummary(report, catalogue, out);
  std::fclose(out);
  std::vector<std::string> lines;
  std::string all(text, size);
  std::free(text);
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF: " << all.substr(at);
    // Without this break a missing line end would set at to npos + 2, which wraps round to 1, and
    // the loop would begin again near the start of the text.
    if (end == std::string::npos) break;
    lines.push_back(all.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// A line break may fall at a space and the next line may be indented, so the summary's spacing
// differs from the original text. With the spaces removed from both sides, a search finds a text
// that was split over several lines.
std::string NonBlank(const std::string& text) {
  std::string kept;
  std::copy_if(text.begin(), text.end(), std::back_inserter(kept), [](char c) { return c != ' '; });
  return kept;
}

// A volume of seven members, one of them its FILES.BBS, one named twice and
// one with no DOS name: what each member became adds up to the seven.
TEST_F(ImportTest, TheSummaryAccountsForEveryMember) {
  const ImportReport report =
      Import({Volume("001", {{"A.TXT", "a"},
                             {"B.TXT", "b"},
                             {"FILES.BBS", "A.TXT  The first\r\nB.TXT  The second\r\n"},
                             {"C.TXT", "c"},
                             {"C.TXT", "again"},
                             {"TOO-LONG-NAME.TXT", "x"},
                             {"D.TXT", "d"}})});
  // The path and the 6 records are made up for the printing and do not come from this import. The
  // seven members are 4 added, 1 file list and 2 skipped; the second C.TXT is one of the skipped.
  EXPECT_EQ(SummaryLines(report, {"/srv/bbs/FILELIST.DAT", 6, true}),
            (std::vector<std::string>{
                "Volume 001: 7 members: 4 added, 0 kept, 1 file list, 2 skipped; 2 described",
                "  001 C.TXT: stored twice on the volume: the first one is catalogued (and",
                "    restored)",
                "  001 TOO-LONG-NAME.TXT: not a DOS 8.3 name",
                "Total: 7 members: 4 added, 0 kept, 1 file list, 2 skipped; 2 described",
                "Written: /srv/bbs/FILELIST.DAT, 6 records",
            }));
}

// Large counts, long notes and a deep folder: no line is wider than a
// terminal of 80 columns, and nothing of the text is lost in the breaking.
TEST_F(ImportTest, EverySummaryLineFitsEightyColumns) {
  // The counts add up: 1234560 added, 3 kept, 2 lists, 1 skipped and 1 not added make 1234567
  // members. Volume 002 brings only zeros, so the total line must show the same numbers.
  VolumeCounts big{"001", true, false, 1234567, 1234560, 3, 2, 1, 1, 1234563, 99999};
  ImportReport report;
  report.volumes = {big, {"002", false}};
  report.notes = {{"001", "QEDIT30.ZIP", "FILE_ID.DIZ of 123456 bytes: only its first 64 KB read"},
                  {"", "A-VERY-LONG-NAME-OF-A-FILE-IN-THE-LIBRARY.TAR",
                   "in the tape library is not a volume (a volume's name has at most 3 characters)"},
                  {"002", "", std::string(200, 'x')}};
  // The path has 114 characters without a space and the last note has 200, so neither fits on a
  // line and both must be cut inside a word.
  const std::string deep = "/srv/" + std::string(90, 'b') + "/FILES/FILELIST.DAT";
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "written" : "not written");
    const std::vector<std::string> lines = SummaryLines(report, {deep, 32768, written});
    std::string joined;
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 80u) << line;
      joined += line;
    }
    EXPECT_NE(NonBlank(joined).find(NonBlank("Total: 1234567 members: 1234560 added, 3 kept, 2 file lists, 1 "
                                             "skipped, 1 not added; 1234563 described, 99999 blanked")),
              std::string::npos)
        << joined;
    EXPECT_NE(NonBlank(joined).find(NonBlank(report.notes[1].text)), std::string::npos);
    EXPECT_NE(NonBlank(joined).find(std::string(200, 'x')), std::string::npos);
    EXPECT_NE(NonBlank(joined).find(deep), std::string::npos);
  }
}

TEST_F(ImportTest, TheLastRecordNumberHolds) {
  // Records in use up to 32,765: room for two more.
  std::string catalogue = CatalogueBytes({{}});
  const std::string one = CatalogueBytes({{"X.ZIP", "009", "", "", ""}});
  // Record 0 is blank and the loop fills 1 to 32765, all under volume 009, so none of them matches
  // a member of volume 001.
  for (int i = 1; i <= kLastRecordNumber - 2; ++i) catalogue += one;
  WriteBytes(dir.path() / "Filelist.dat", catalogue);
  const ImportReport report =
      Import({Volume("001", {{"A.ZIP", "a"}, {"B.ZIP", "b"}, {"C.ZIP", "c"}, {"D.ZIP", "d"}})});
  const auto records = Records();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kLastRecordNumber) + 1);
  // A.ZIP and B.ZIP take records 32766 and 32767. C.ZIP and D.ZIP find no number left and are
  // counted as not added, with a single note for the volume instead of one for each member.
  EXPECT_EQ(records[kLastRecordNumber - 1].FileName, "A.ZIP");
  EXPECT_EQ(records[kLastRecordNumber].FileName, "B.ZIP");
  EXPECT_EQ(report.volumes[0].added, 2);
  EXPECT_EQ(report.volumes[0].notAdded, 2);
  EXPECT_EQ(NoteOf(report, ""), "2 members not added: the catalogue is full at record 32767");
}

// Record 0 is the spare; record 1 is there for the door to read first.
TEST_F(ImportTest, AWrittenCatalogueHoldsTheBlankRecordsZeroAndOneAtLeast) {
  const ImportReport report = Import({Volume("001", {})});
  EXPECT_EQ(Lines(), (std::vector<std::string>{"||||", "||||"}));
  EXPECT_TRUE(report.volumes[0].complete);
}

TEST_F(ImportTest, BadArchivesAreNotedAndTheImportGoesOn) {
  const std::string bigDiz = "Big description\r\n" + std::string(1024 * 1024, 'x');
  std::string garbage;
  // 131 is odd, so each run of 256 steps gives all 256 byte values, zero and control bytes
  // included. The same bytes serve as a broken .ZIP, a broken .ARJ and a DIZ that is not text.
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) % 256));
  std::string noise;
  for (std::uint32_t state = 12345, i = 0; i < 20000; ++i) {
    // The arithmetic wraps at 32 bits, and the fixed start gives the same bytes on each run. Such
    // noise hardly compresses, so the first 300 bytes of the good archive end inside A.TXT, well
    // before its FILE_ID.DIZ.
    state = state * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(state >> 24));
  }
  const std::string good = ZipBytes({{"A.TXT", noise}, {"FILE_ID.DIZ", "Fine"}});
  const TapeVolume volume =
      Volume("001", {{"CORRUPT.ZIP", garbage},
                     {"TRUNC.ZIP", good.substr(0, 300)},
                     {"BIGDIZ.ZIP", ZipBytes({{"FILE_ID.DIZ", bigDiz}})},
                     {"BINDIZ.ZIP", ZipBytes({{"FILE_ID.DIZ", garbage}})},
                     {"BAD.ARJ", garbage},
                     {"GOOD.ZIP", good},
                     {"FILES.BBS", "BINDIZ.ZIP   From the list instead\r\nCORRUPT.ZIP  Listed\r\n"}});
  const ImportReport report = Import({volume});
  // A member with a broken archive still gets its record, and a list can still describe it, as
  // with CORRUPT.ZIP and BINDIZ.ZIP. The long line of the big DIZ is cut into pieces of 40 for the
  // two remaining fields, and the rest is dropped.
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{
                "||||", "CORRUPT.ZIP|001|Listed||", "TRUNC.ZIP|001|||",
                "BIGDIZ.ZIP|001|Big description|" + std::string(40, 'x') + "|" + std::string(40, 'x'),
                "BINDIZ.ZIP|001|From the list instead||", "BAD.ARJ|001|||", "GOOD.ZIP|001|Fine||"}));
  EXPECT_TRUE(report.volumes[0].complete);
  EXPECT_NE(NoteOf(report, "CORRUPT.ZIP").find("not a readable .ZIP"), std::string::npos)
      << NoteOf(report, "CORRUPT.ZIP");
  EXPECT_NE(NoteOf(report, "TRUNC.ZIP").find("damaged"), std::string::npos) << NoteOf(report, "TRUNC.ZIP");
  EXPECT_EQ(NoteOf(report, "BIGDIZ.ZIP"),
            "FILE_ID.DIZ of " + std::to_string(bigDiz.size()) + " bytes: only its first 64 KB read");
  EXPECT_EQ(NoteOf(report, "BINDIZ.ZIP"), "FILE_ID.DIZ is not text: not used");
  EXPECT_NE(NoteOf(report, "BAD.ARJ").find("arj"), std::string::npos) << NoteOf(report, "BAD.ARJ");
}

// A large DIZ in an .ARJ is read as one in a .ZIP is, to its first 64 KB,
// and is never unpacked to a file: with no file of more than 256 KB allowed
// (the limit that a full disk sets), the 2 MB DIZ is still read.
TEST_F(ImportTest, ADizInAnArjIsReadToItsFirst64KbAndNeverUnpackedToAFile) {
  const std::string bigDiz = "Big description\r\n" + std::string(2 * 1024 * 1024, 'x');
  // The archives are built before the limit is lowered, since the limit holds for any file this
  // process writes.
  const TapeVolume volume =
      Volume("001", {{"BIGDIZ.ARJ", ArjBytes({{"FILE_ID.DIZ", bigDiz}, {"A.TXT", "a"}}, dir.path() / "arj")},
                     {"SMALL.ARJ", ArjBytes({{"FILE_ID.DIZ", "Small one"}}, dir.path() / "arj2")}});
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  // Only the soft limit is lowered. The hard limit stays as it was, so an ordinary process may
  // raise the soft one again after the import.
  small.rlim_cur = 256 * 1024;
  // A write past the limit fails rather than ends the writer.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  // The default action of SIGXFSZ ends the process. Both the ignored signal and the limit pass on
  // to child processes, so they also hold for a program started during the import.
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ImportReport report = Import({volume});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{
                "||||", "BIGDIZ.ARJ|001|Big description|" + std::string(40, 'x') + "|" + std::string(40, 'x'),
                "SMALL.ARJ|001|Small one||"}));
  EXPECT_EQ(NoteOf(report, "BIGDIZ.ARJ"),
            "FILE_ID.DIZ of " + std::to_string(bigDiz.size()) + " bytes: only its first 64 KB read");
  EXPECT_EQ(report.notes.size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir.path() / "scratch"));
}

TEST_F(ImportTest, ADamagedVolumeKeepsWhatWasReadAndIsNotPruned) {
  WriteBytes(dir.path() / "Filelist.dat",
             CatalogueBytes({{}, {"LATER.ZIP", "001", "Beyond the damage", "", ""}}));
  const std::string whole = TarBytes({{"FIRST.ZIP", std::string(2000, 'f')},
                                      {"SECOND.TXT", std::string(3000, 's')},
                                      {"LATER.ZIP", std::string(3000, 'l')}});
  const fs::path path = dir.path() / "TAPES" / "001.tar";
  struct Cut {
    const char* name;
    std::string bytes;
  };
  std::string scribbled = whole;
  // A header takes 512 bytes and FIRST.ZIP's 2000 bytes are padded to 2048, so the second header
  // starts at 512 + 2048 = 2560. The cut at 2600 falls 40 bytes into it, and the cut at 4000 falls
  // into the data that starts at 3072.
  std::fill_n(scribbled.begin() + 2560, 512, '\xEE');  // SECOND.TXT's header
  const Cut cuts[] = {{"truncated in a member's data", whole.substr(0, 4000)},
                      {"truncated in a header", whole.substr(0, 2600)},
                      {"a header scribbled over", scribbled}};
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    WriteBytes(path, cut.bytes);
    // Pruning is asked for although LATER.ZIP lies beyond the damage. A member not met on a tape
    // read only in part may still be there, so its record must stay. The catalogue carries over
    // between the cuts: FIRST.ZIP is added in the first round and stays record 2.
    const ImportReport report = Import({{"001", path.string(), false}}, true);
    EXPECT_FALSE(report.volumes[0].complete);
    EXPECT_EQ(Lines()[1], "LATER.ZIP|001|Beyond the damage||");
    EXPECT_EQ(Lines()[2], "FIRST.ZIP|001|||");
    EXPECT_EQ(report.volumes[0].blanked, 0);
    bool pruneNote = false;
    for (const ImportNote& note : report.notes)
      pruneNote |= note.text == "not read to its end: /PRUNE left its records alone";
    EXPECT_TRUE(pruneNote);
  }
  // A volume that is no archive at all.
  WriteBytes(path, "this is not a tape");
  const ImportReport report = Import({{"001", path.string(), false}});
  // An unreadable volume differs from a damaged one: read is false, and the note has no member
  // name because no member was reached.
  EXPECT_FALSE(report.volumes[0].read);
  EXPECT_NE(NoteOf(report, "").find("cannot be read"), std::string::npos);
}

}  // namespace
}  // namespace reelhouse::listedit::testing
