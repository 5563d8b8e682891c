// The mended waits and transfers with the real programs: the door run as a
// board runs it for a caller on the UART model over a pseudo-terminal or on
// a telnet socket behind the FOSSIL, the sysop's screen on a pseudo-terminal
// of its own, and the command interpreter, tape, the archivers, dsz and
// update behind it. A hang-up or a
// silent caller at the door's pauses ends the door as at any prompt; only a
// file the caller received is credited; a browse typed ahead still shows
// what another program wrote to the catalogue before the next key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/file_list_record.h"
#include "e2e/board_fixture.h"
#include "support/board_files.h"
#include "support/catalogue.h"
#include "support/door_on_line.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "support/terminal_side.h"
#include "update/update.h"

namespace reelhouse {
namespace {

using namespace std::chrono_literals;
using testing_support::Bin;
using testing_support::CatalogueBytes;
using testing_support::Entry;
using testing_support::EveryByte;
using testing_support::Pty;
using testing_support::PtyOptions;
using testing_support::PtyProcess;
using testing_support::TempDir;
using testing_support::TerminalSide;
using testing_support::TerminalSideOptions;
using testing_support::WriteTwoCallers;

using testing_support::Line;
using testing_support::LineName;

std::uint16_t DownloadsOf(const std::string& users, std::size_t record) {
  const std::size_t at = record * update::kUserRecordSize + update::kDownloadCountOffset;
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(users[at]) |
                                    static_cast<std::uint8_t>(users[at + 1]) << 8);
}

class MendsE2e : public testing_support::DoorOnBoardTest<::testing::TestWithParam<Line>> {
 protected:
  void SetUp() override {
    const auto root = board.path();
    std::filesystem::create_directories(root / "DL");
    std::filesystem::create_directories(root / "tapes");
    std::filesystem::create_directories(root / "work");
    WriteControl("");
    board.Write("FILELIST.DAT", CatalogueBytes({Entry(""), Entry("TESTFILE.ZIP")}));
    board.Write("work/README.TXT", std::string(3000, 'r'));
    board.Write("work/PROG.EXE", EveryByte(60000));
    const std::string work = (root / "work").string();
    ASSERT_EQ(std::system(("cd " + work + " && zip -q -X TESTFILE.ZIP README.TXT PROG.EXE").c_str()), 0);
    ASSERT_EQ(std::system(("cd " + work + " && tar -cf ../tapes/001.tar TESTFILE.ZIP").c_str()), 0);
    WriteTwoCallers(board);
    testing_support::WriteAliceDropFile(board);
  }

  // HomeDir is the board's root; the catalogue's folder as given.
  void WriteControl(const std::string& fileListDir) {
    board.Write(
        "reelhous.ctl",
        fileListDir + "\r\nC:\\DL\\\r\n\r\n\r\n1\r\n\r\nC:\\USERS.DAT\r\nC:\\DOOR.SYS\r\nC:\\\r\n\r\n");
  }

  void Start(const std::vector<std::string>& moreEnv = {}) {
    PtyOptions options = DoorOptions({"/C:1", "/6"});
    options.env.push_back("REELHOUSE_TICK_HZ");
    options.env.insert(options.env.end(), moreEnv.begin(), moreEnv.end());
    ASSERT_NO_FATAL_FAILURE(StartOnLine(options, GetParam() == Line::Telnet));
    localScreen->alsoPump = [this] {
      caller->Pump();
      door->Pump();
    };
  }

  void Keys(const std::string& keys, const std::string& thenSent) {
    if (HasFatalFailure()) return;
    caller->Write(keys);
    ASSERT_TRUE(caller->WaitForData(thenSent))
        << "after \"" << keys << "\" waiting for \"" << thenSent << "\"; the caller's screen:\n"
        << caller->Text() << "\nthe local screen:\n"
        << localScreen->Text();
  }

  // Search, found, restore, [S]: the pause after the listing is on the line.
  void ToPressAnyKey() {
    Start();
    ASSERT_TRUE(caller->WaitForData("\"2\" ANSI Monochrome")) << caller->Text();
    Keys("1", "Enter [L] for File List and Descriptions or [D] to Download Files");
    Keys("d", "ENTER FILE");
    Keys("testfile.zip\r", "**Note [S] command only works on .ZIP and .ARJ files**\r\n");
    ASSERT_TRUE(std::filesystem::exists(board.path() / "DL" / "TESTFILE.ZIP"));
    Keys("s", "Press Any Key To Continue\r\n");
  }

  // The door ends with code 0 and the local screen says why.
  void ExpectEnded(const std::string& reason) {
    if (HasFatalFailure()) return;
    const auto code = door->WaitExit(10s);
    ASSERT_TRUE(code.has_value()) << localScreen->Text();
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(localScreen->WaitForText(reason, 5s)) << localScreen->Text();
  }

  // The caller goes: the pseudo-terminal's far end shut, or the socket closed.
  void HangUp() {
    if (GetParam() == Line::Uart) {
      callerPty->CloseMaster();
    } else {
      close(telnetFd);
      telnetFd = -1;
    }
  }

  [[nodiscard]] std::uint16_t AliceDownloads() { return DownloadsOf(board.Read("USERS.DAT"), 1); }
};

TEST_P(MendsE2e, CarrierLostAtPressAnyKeyEndsTheDoorAndErasesTheCopy) {
  ToPressAnyKey();
  HangUp();
  ExpectEnded("Carrier Dropped.");
  EXPECT_TRUE(std::filesystem::is_empty(board.path() / "DL"));
  EXPECT_EQ(AliceDownloads(), 0u);
}

TEST_P(MendsE2e, CarrierLostAtTheMissingCatalogueMessageEndsTheDoor) {
  WriteControl("C:\\NOWHERE\\");
  Start();
  ASSERT_TRUE(caller->WaitForData("File List not found please report to Sysop.\r\n")) << caller->Text();
  HangUp();
  ExpectEnded("Carrier Dropped.");
}

TEST_P(MendsE2e, SilentCallerAtTheMissingCatalogueMessageHearsTheBellThenTimesOut) {
  WriteControl("C:\\NOWHERE\\");
  // Fast ticks: two minutes of the door's time pass in four seconds.
  Start({"REELHOUSE_TICK_HZ=546"});
  const std::string message = "File List not found please report to Sysop.\r\n";
  ASSERT_TRUE(caller->WaitForData(message)) << caller->Text();
  ExpectEnded("No input for 2 minutes.");
  const std::string& sent = caller->Data();
  EXPECT_EQ(sent.substr(sent.find(message)), message + "\a\a\r\n");
}

TEST_P(MendsE2e, SilentCallerAtPressAnyKeyHearsTheBellThenTimesOut) {
  // Fast ticks: two minutes of the door's time pass in four seconds. The
  // first prompts are answered long before their own bell.
  Start({"REELHOUSE_TICK_HZ=546"});
  ASSERT_TRUE(caller->WaitForData("\"2\" ANSI Monochrome")) << caller->Text();
  Keys("1", "Enter [L] for File List and Descriptions or [D] to Download Files");
  Keys("d", "ENTER FILE");
  Keys("testfile.zip\r", "**Note [S] command only works on .ZIP and .ARJ files**\r\n");
  Keys("s", "Press Any Key To Continue\r\n");
  ExpectEnded("No input for 2 minutes.");
  // After the pause's line: the bell at one minute, BEL CR LF at two.
  const std::string& sent = caller->Data();
  const std::size_t pause = sent.find("Press Any Key To Continue\r\n");
  ASSERT_NE(pause, std::string::npos);
  EXPECT_EQ(sent.substr(pause), "Press Any Key To Continue\r\n\a\a\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(board.path() / "DL"));
}

TEST_P(MendsE2e, BackspaceAsDelAndAnArchiveEmptiedAfterARefusedLongPattern) {
  Start();
  ASSERT_TRUE(caller->WaitForData("\"2\" ANSI Monochrome")) << caller->Text();
  Keys("1", "Enter [L] for File List and Descriptions or [D] to Download Files");
  Keys("d", "ENTER FILE");
  // A typo mended with the terminal's Backspace, DEL.
  Keys("testfile.zix\x7Fp\r", "Filename found = TESTFILE.ZIP\r\n");
  Keys("s", "Press Any Key To Continue\r\n");
  // A pattern the command tail has no room for: refused, nothing left
  // behind. The key that ends the pause starts the name.
  const std::string tooLong = std::string(96, 'A') + ".TXT";
  Keys(tooLong + "\r", "Invalid file name.\r\n");
  // Every member at once; the prompt comes again once the archiver is done.
  Keys("*.*\r",
       "FILENAME --->*.*\r\n"
       "Enter Filename to delete out of archive or hit ENTER to continue\r\n"
       "without deleting any more files. NOTE Wildcards are allowed.\r\n"
       "Hit \"ENTER\" to stop deleting.\r\n\r\nFILENAME --->");
  Keys("\r", "Archive is empty.\r\n");
  ASSERT_TRUE(caller->WaitForData("Exit Reelhouse Y/N ? ")) << caller->Text();
  EXPECT_EQ(caller->Data().find("PROTOCOL CHOICE"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(board.path() / "NU"));
  EXPECT_FALSE(std::filesystem::exists(board.path() / "NULL"));
  EXPECT_TRUE(std::filesystem::is_empty(board.path() / "DL"));
  EXPECT_EQ(AliceDownloads(), 0u);
  caller->Write("y");
  const auto code = door->WaitExit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

TEST_P(MendsE2e, ACancelledZmodemIsNotCredited) {
  Start();
  ASSERT_TRUE(caller->WaitForData("\"2\" ANSI Monochrome")) << caller->Text();
  Keys("1", "Enter [L] for File List and Descriptions or [D] to Download Files");
  Keys("d", "ENTER FILE");
  Keys("testfile.zip\r", "**Note [S] command only works on .ZIP and .ARJ files**\r\n");
  Keys("D", "PROTOCOL CHOICE");
  // The sender's first header on the line, then the caller's program gives
  // up the way terminal programs abort: a row of CAN.
  Keys("1\r",
       "**\x18"
       "B00");
  caller->Write(std::string(10, '\x18') + std::string(10, '\b'));
  ASSERT_TRUE(localScreen->WaitForText("Transfer aborted.", 60s)) << localScreen->Text();
  ASSERT_TRUE(localScreen->WaitForText("Exit Reelhouse Y/N ?", 20s)) << localScreen->Text();
  EXPECT_EQ(AliceDownloads(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(board.path() / "DL"));
  caller->Write("y");
  const auto code = door->WaitExit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

// The caller types ahead ("l" and a "c" in one write), so the door may
// answer the "c" from the read it made for record 1. Another program then
// rewrites record 3 in place while the door waits at record 2: the key that
// comes after that shows record 3 as it is now.
TEST_P(MendsE2e, AKeyTypedAfterTheCatalogueWasEditedShowsTheEdit) {
  const auto entries = [](const char* third) {
    return CatalogueBytes(
        {Entry(""), Entry("ONE.ZIP"), Entry("TWO.ZIP"), Entry(third, "001", "the third"), Entry("FOUR.ZIP")});
  };
  board.Write("FILELIST.DAT", entries("THREE.ZIP"));
  Start();
  ASSERT_TRUE(caller->WaitForData("\"2\" ANSI Monochrome")) << caller->Text();
  Keys("1", "Enter [L] for File List and Descriptions or [D] to Download Files");
  Keys("lc",
       "Filename = TWO.ZIP\r\nDescription Line 1 : \r\nDescription Line 2 : \r\nDescription Line 3 : "
       "\r\n\r\nHit [C]ontinue or [Q]uit\r\n");
  board.Write("FILELIST.DAT", entries("EDITED.ZIP"));
  Keys("c", "Filename = EDITED.ZIP\r\nDescription Line 1 : the third\r\n");
  EXPECT_EQ(caller->Data().find("THREE.ZIP"), std::string::npos);
  Keys("q", "Exit Reelhouse Y/N ?");
  caller->Write("y");
  const auto code = door->WaitExit(10s);
  ASSERT_TRUE(code.has_value()) << localScreen->Text();
  EXPECT_EQ(*code, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, MendsE2e, ::testing::Values(Line::Uart, Line::Telnet), LineName);

}  // namespace
}  // namespace reelhouse
