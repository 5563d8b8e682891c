// The whole download road with the real programs: the door run locally on a
// pseudo-terminal, the caller's line on a second one named as COM1, the
// command interpreter, tape, the archivers, dsz and update as a board runs
// them, and lrzsz receiving on the caller's side.
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/file_list_record.h"
#include "e2e/board_fixture.h"
#include "support/board_files.h"
#include "support/catalogue.h"
#include "support/line_receiver.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "update/update.h"

namespace reelhouse {
namespace {

using namespace std::chrono_literals;
using testing_support::Bin;
using testing_support::CatalogueBytes;
using testing_support::Entry;
using testing_support::EveryByte;
using testing_support::LineReceiver;
using testing_support::Little;
using testing_support::Pty;
using testing_support::PtyOptions;
using testing_support::PtyProcess;
using testing_support::TempDir;
using testing_support::WriteTwoCallers;

int Shell(const std::string& command) { return std::system(command.c_str()); }

class RoadE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // A board keeps its modem line raw; a pty's slave left cooked would echo
    // what the caller's side sends while no transfer runs.
    termios mode{};
    ASSERT_EQ(tcgetattr(line.Slave(), &mode), 0);
    cfmakeraw(&mode);
    ASSERT_EQ(tcsetattr(line.Slave(), TCSANOW, &mode), 0);
    const auto root = board.path();
    std::filesystem::create_directories(root / "DL");
    std::filesystem::create_directories(root / "tapes");
    std::filesystem::create_directories(root / "work");
    board.Write("reelhous.ctl",
                "\r\nC:\\DL\\\r\n\r\n\r\n1\r\n\r\nC:\\USERS.DAT\r\nC:\\DOOR.SYS\r\nC:\\\r\nC:\\\r\n");
    board.Write("FILELIST.DAT", CatalogueBytes({Entry("", ""), Entry("TESTFILE.ZIP"),
                                                Entry("TOOLS.ARJ", "002"), Entry("PLAIN.BIN", "002")}));
    // Archives with real members, on two tar volumes.
    board.Write("work/README.TXT", std::string(3000, 'r'));
    board.Write("work/NOTES.TXT", std::string(2000, 'n'));
    const std::string program = EveryByte(40000);
    board.Write("work/PROG.EXE", program);
    board.Write("work/PLAIN.BIN", program + program);
    const std::string work = (root / "work").string();
    ASSERT_EQ(Shell("cd " + work + " && zip -q -X TESTFILE.ZIP README.TXT NOTES.TXT PROG.EXE"), 0);
    ASSERT_EQ(Shell("cd " + work + " && arj a -y TOOLS.ARJ README.TXT NOTES.TXT PROG.EXE > /dev/null"), 0);
    ASSERT_EQ(Shell("cd " + work + " && tar -cf ../tapes/001.tar README.TXT TESTFILE.ZIP"), 0);
    ASSERT_EQ(Shell("cd " + work + " && tar -cf ../tapes/002.tar TOOLS.ARJ PLAIN.BIN"), 0);
    // Two callers; the drop file names the second.
    WriteTwoCallers(board);
  }

  void Start() {
    PtyOptions options;
    options.argv = {Bin("reelhous"), "/L"};
    options.env = testing_support::DoorEnvironment(board.path(), board.path() / "tapes", "REELHOUSE_CONSOLE");
    options.env.push_back("REELHOUSE_COM1=" + line.SlavePath());
    options.cwd = board.path().string();
    door = std::make_unique<PtyProcess>(options);
    ASSERT_TRUE(door->WaitForText("\"M\" Direct Video Monochrome")) << door->screen().Text();
    Keys("c", "Enter [L] for File List and Descriptions or [D] to Download Files");
  }

  void Keys(const std::string& keys, const std::string& thenShown) {
    door->Write(keys);
    ASSERT_TRUE(door->WaitForText(thenShown))
        << "after \"" << keys << "\" waiting for \"" << thenShown << "\"; the screen:\n"
        << door->screen().Text();
  }

  // Types a member name and waits for the next, empty deletion prompt: the
  // line just typed shows "FILENAME --->" too, and keys typed while the
  // archiver runs would meet the sysop's terminal in its normal mode.
  void DeleteMember(const std::string& keys) {
    door->Write(keys);
    ASSERT_TRUE(door->WaitUntil([](const auto& screen) {
      return screen.RowTrimmed(screen.CursorRow()) == "FILENAME --->";
    })) << "after \""
        << keys << "\" waiting for the next prompt; the screen:\n"
        << door->screen().Text();
  }

  // Chooses the protocol and, once dsz says it is sending, starts the
  // caller's receiver, as a caller would; the door goes on to update and the
  // clean-up. The door's screen is read all along: the sender's progress
  // goes there.
  std::string Receive(const std::string& choice, std::vector<std::string> receiver, const std::string& name,
                      std::uintmax_t size) {
    TempDir inbox;
    door->Write(choice);
    EXPECT_TRUE(door->WaitForText("dsz: sending", 30s)) << door->screen().Text();
    LineReceiver rx({std::move(receiver), line.Master(), false, inbox.path()});
    const auto path = inbox.path() / name;
    rx.Wait(90s, [&] {
      door->Pump();
      return testing_support::FileHasSize(path, size);
    });
    EXPECT_TRUE(door->WaitForText("Exit Reelhouse Y/N ?", 60s)) << door->screen().Text();
    return inbox.Read(name);
  }

  void EndDoor() {
    door->Write("y");
    const auto code = door->WaitExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
  }

  std::vector<std::string> ZipMembers(const std::string& bytes) {
    TempDir scratch;
    scratch.Write("GOT.ZIP", bytes);
    EXPECT_EQ(
        Shell("cd " + scratch.path().string() + " && " + Bin("pkunzip") + " -@list GOT.ZIP > /dev/null"), 0);
    std::vector<std::string> names;
    std::ifstream list(scratch.path() / "list");
    for (std::string l; std::getline(list, l);) {
      while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.pop_back();
      if (!l.empty()) names.push_back(l);
    }
    return names;
  }

  void ExpectCredited(std::uint16_t count, std::uint32_t kilobytes) {
    const std::string users = board.Read("USERS.DAT");
    const std::size_t alice = update::kUserRecordSize;
    EXPECT_EQ(Little(users, alice + update::kDownloadCountOffset, 2), count);
    EXPECT_EQ(Little(users, alice + update::kDownloadKilobytesOffset, 4), kilobytes);
    EXPECT_EQ(Little(users, update::kDownloadCountOffset, 2), 0u);  // not the other caller
  }

  void ExpectCleanedUp() {
    EXPECT_TRUE(std::filesystem::is_empty(board.path() / "DL"));
    EXPECT_FALSE(std::filesystem::exists(board.path() / "NULL"));
  }

  TempDir board;
  Pty line;
  std::unique_ptr<PtyProcess> door;
};

TEST_F(RoadE2e, ZipSeeInsideDeleteWithAWildcardThenZmodem) {
  Start();
  Keys("d", "ENTER FILE");
  Keys("testfile.zip\r", "**Note [S] command only works on .ZIP and .ARJ files**");
  Keys("s", "Press Any Key To Continue");
  for (const char* member : {"README.TXT", "NOTES.TXT", "PROG.EXE"})
    EXPECT_TRUE(door->screen().Contains(member)) << door->screen().Text();
  Keys("*", "FILENAME --->*");
  DeleteMember(".txt\r");
  Keys("a|b\r", "Invalid file name.");
  Keys("\r", "PROTOCOL CHOICE");
  // The restored copy, pruned, is in the download folder while the panel waits.
  const auto restored = board.path() / "DL" / "TESTFILE.ZIP";
  ASSERT_TRUE(std::filesystem::exists(restored));
  const std::string pruned = board.Read("DL/TESTFILE.ZIP");
  const std::string got =
      Receive("1\r", {"rz", "-b", "-y"}, "TESTFILE.ZIP", std::filesystem::file_size(restored));
  EXPECT_TRUE(got == pruned);
  EXPECT_EQ(ZipMembers(got), std::vector<std::string>{"PROG.EXE"});
  ExpectCredited(1, static_cast<std::uint32_t>(pruned.size() / 1000));
  ExpectCleanedUp();
  EndDoor();
}

TEST_F(RoadE2e, ArjSeeInsideDeleteOneMemberThenYmodem) {
  Start();
  Keys("d", "ENTER FILE");
  Keys("TOOLS.ARJ\r", "**Note [S]");
  Keys("s", "Press Any Key To Continue");
  EXPECT_TRUE(door->screen().Contains("PROG.EXE")) << door->screen().Text();
  Keys("n", "FILENAME --->n");
  DeleteMember("otes.txt\r");
  Keys("\r", "PROTOCOL CHOICE");
  const std::string pruned = board.Read("DL/TOOLS.ARJ");
  const std::string original = board.Read("work/TOOLS.ARJ");
  EXPECT_LT(pruned.size(), original.size());
  const std::string got = Receive("3\r", {"rb", "-b", "-y"}, "TOOLS.ARJ", pruned.size());
  EXPECT_TRUE(got == pruned);
  TempDir scratch;
  scratch.Write("GOT.ARJ", got);
  EXPECT_EQ(Shell("cd " + scratch.path().string() + " && arj e -y GOT.ARJ > /dev/null"), 0);
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "README.TXT"));
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "NOTES.TXT"));
  ExpectCredited(1, static_cast<std::uint32_t>(pruned.size() / 1000));
  ExpectCleanedUp();
  EndDoor();
}

// The row of the protocol panel's empty field, drawn whole, or 0. The window
// ends at row 15 by then, so the panel scrolls as it is drawn and the door's
// cursor request for the field falls outside the window: locally the caller
// types on the row under the panel. Rows are found, not fixed.
int ProtocolFieldRow(const testing_support::VtermScreen& screen) {
  for (int row = 1; row + 1 < screen.Rows(); ++row) {
    if (screen.Row(row).find("║          PROTOCOL CHOICE ───► [░]        ║") == 0 &&
        screen.Row(row + 1).find("╚══") == 0)
      return row;
  }
  return 0;
}
bool AskingForProtocol(const testing_support::VtermScreen& screen) { return ProtocolFieldRow(screen) != 0; }

TEST_F(RoadE2e, DownloadWithEachProtocolAfterAnInvalidChoice) {
  const std::string sent = board.Read("work/PLAIN.BIN");
  struct Case {
    const char* choice;
    std::vector<std::string> receiver;
    bool padded;  // XMODEM fills its last block up with Ctrl-Z
  };
  const Case cases[] = {
      {"1\r", {"rz", "-b", "-y"}, false},
      {"2\r", {"rb", "-b", "-y"}, false},
      {"3\r", {"rb", "-b", "-y"}, false},
      {"4\r", {"rx", "-b", "-y", "PLAIN.BIN"}, true},
  };
  Start();
  std::uint16_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    Keys("d", "ENTER FILE");
    Keys("plain.bin\r", "**Note [S]");
    Keys("D", "PROTOCOL CHOICE");
    // Anything but one of the four digits alone draws the panel again, its
    // field empty, and asks once more; nothing is sent meanwhile. The sign
    // that it asked again is the next key typed, echoed under a panel drawn
    // whole: the door echoes only while it reads a line, so a key shown there
    // was read after the last Enter ended its line. The keys follow at once,
    // as a caller's typing ahead would. Each entry starts differently from
    // the one before it, so the row left from the last line never matches;
    // the real choice's digit is the sign after the empty line.
    ASSERT_TRUE(door->WaitUntil(AskingForProtocol)) << door->screen().Text();
    const std::string digit(c.choice, 1);
    for (const std::string typed : {"9", "12", "0", " 1", "", digit.c_str()}) {
      door->Write(typed);
      if (!typed.empty()) {
        ASSERT_TRUE(door->WaitUntil([&](const auto& screen) {
          const int field = ProtocolFieldRow(screen);
          return field != 0 && screen.Row(field + 2).find(typed) == 0;
        })) << "\""
            << typed << "\"\n"
            << door->screen().Text();
      }
      if (typed != digit) door->Write("\r");
    }
    pollfd waiting{line.Master(), POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 0), 0) << "bytes were sent on the caller's line";
    const std::size_t padding = c.padded ? (128 - sent.size() % 128) % 128 : 0;
    const std::string got = Receive("\r", c.receiver, "PLAIN.BIN", sent.size() + padding);
    if (c.padded) {
      ASSERT_EQ(got.size(), sent.size() + padding);
      EXPECT_TRUE(got.compare(0, sent.size(), sent) == 0);
      EXPECT_EQ(got.find_first_not_of('\x1A', sent.size()), std::string::npos);
    } else {
      EXPECT_TRUE(got == sent) << got.size() << " bytes received of " << sent.size();
    }
    ++count;
    ExpectCredited(count, static_cast<std::uint32_t>(count * (sent.size() / 1000)));
    ExpectCleanedUp();
    Keys("n", "\"M\" Direct Video Monochrome");
    Keys("c", "Enter [L]");
  }
  Keys("d", "ENTER FILE");
  Keys("MISSING.ZIP\r", "Searching...FILE NOT FOUND");
  EndDoor();
  ExpectCredited(count, static_cast<std::uint32_t>(count * (sent.size() / 1000)));
  ExpectCleanedUp();
}

TEST_F(RoadE2e, AnotherKeyAtTheQuestionSendsNothingAndErasesTheCopy) {
  Start();
  Keys("d", "ENTER FILE");
  Keys("plain.bin\r", "**Note [S]");
  ASSERT_TRUE(std::filesystem::exists(board.path() / "DL" / "PLAIN.BIN"));
  Keys("x", "Exit Reelhouse Y/N ?");
  EXPECT_FALSE(door->screen().Contains("PROTOCOL CHOICE"));
  ExpectCleanedUp();
  ExpectCredited(0, 0);
  pollfd waiting{line.Master(), POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 200), 0) << "bytes were sent on the caller's line";
  EndDoor();
}

}  // namespace
}  // namespace reelhouse
