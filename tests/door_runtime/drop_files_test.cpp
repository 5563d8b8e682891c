/*
 * Writes drop files of the supported bulletin board formats into a scratch folder, parses a
 * command line that leads to them, and checks the caller, time, screen, port and link found in
 * Runtime(). Small builders make the files, as numbered text lines or as records with fixed
 * offsets, so that a test states just the fields it is about. Later tests hand real pipes, sockets
 * and pseudo-terminals to the door and read back what it sends. State and exit steps outlive a
 * parse and are reset between cases, and a driver must be shut down before its descriptor is
 * closed.
 */
#include "door/runtime/drop_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "door/runtime/bbsdev_drop_file.h"
#include "door/runtime/com_port_tables.h"
#include "door/runtime/current_line.h"
#include "door/runtime/door32_drop_file.h"
#include "door/runtime/drop_file_line.h"
#include "door/runtime/microsoft_binary_format.h"
#include "door/runtime/serial_link.h"
#include "platform/dos/dos_path.h"
#include "platform/lines/fossil.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/machine.h"
#include "startup_fixture.h"
#include "support/loopback.h"

namespace reelhouse::door::testing {
namespace {

using Lines = std::map<int, std::string>;

// A DOS text file whose numbered lines hold the given texts, the others empty.
std::string TextFile(const Lines& lines) {
  // The map is ordered, so its last key is the number of the last line. {{1, "A"}, {3, "B"}}
  // becomes A, an empty line and B; an empty map gives an empty file.
  const int last = lines.empty() ? 0 : lines.rbegin()->first;
  std::string text;
  for (int n = 1; n <= last; ++n) {
    const auto found = lines.find(n);
    text += (found == lines.end() ? "" : found->second) + "\r\n";
  }
  return text;
}

// Overwrites bytes in place and never lengthens the buffer: offset plus field length must lie
// within bytes, or the copy runs past its end. The builders therefore size the whole record first.
void Put(std::string& bytes, std::size_t offset, std::string_view field) {
  std::memcpy(bytes.data() + offset, field.data(), field.size());
}

// Low byte first, as on the PC: 60 is stored as 3C 00. The cast to unsigned before the shift keeps
// a negative value's bit pattern without shifting a negative number.
void PutInt16(std::string& bytes, std::size_t offset, std::int16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>((static_cast<std::uint16_t>(value) >> 8) & 0xFF);
}

// Layout A: 'L' at 10 for a local caller, the name at 14, MBF seconds at 76.
std::string LayoutA(bool local, std::string_view name, double seconds) {
  // Blanks fill what is not set, so without the L the byte at 10 is a blank. The seconds are four
  // bytes with the exponent last; 3600 is stored as 00 00 61 8C.
  std::string bytes(kLayoutASize, ' ');
  if (local) bytes[10] = 'L';
  Put(bytes, 14, name);
  const std::array<std::uint8_t, 4> mbf = DoubleToMbfSingle(seconds);
  for (std::size_t i = 0; i < 4; ++i) bytes[76 + i] = static_cast<char>(mbf[i]);
  return bytes;
}

// Layout B, /P: the name at 84, minutes at 109, the port byte at 125.
std::string PcBoardSys(std::string_view name, std::int16_t minutes, char port) {
  // Ten bytes longer than the format needs, so the file is valid with a tail, and the blanking
  // test can see that the tail is blanked too. The nine header bytes are the part that the exit
  // step keeps.
  std::string bytes(kPcBoardSize + 10, ' ');
  Put(bytes, 0, "PCBSYSHDR");
  Put(bytes, 84, name);
  PutInt16(bytes, 109, minutes);
  bytes[125] = port;
  return bytes;
}

// Layout B, /O: second item at 0, name at 104, screen byte at 173, local byte
// at 1024, port at 1026, minutes at 1030.
std::string LastUserDat(std::string_view extra, std::string_view name, std::int16_t minutes,
                        std::uint8_t screen, std::uint8_t local, std::uint8_t port) {
  // Filled with zeros rather than blanks, so the texts end at a zero byte and an empty name reads
  // as empty. The port here counts from 0, unlike the port byte of PCBoard.Sys, where 1 is the
  // first port.
  std::string bytes(kLastUserSize, '\0');
  Put(bytes, 0, extra);
  Put(bytes, 104, name);
  bytes[173] = static_cast<char>(screen);
  bytes[1024] = static_cast<char>(local);
  bytes[1026] = static_cast<char>(port);
  PutInt16(bytes, 1030, minutes);
  return bytes;
}

class DropFilesTest : public StartupFixture {
 protected:
  // "/S:<scratch folder>"
  std::string Opt(const std::string& option) const { return option + ":" + dir.path().string(); }
  // A fresh door for the next case, its log still in the scratch folder.
  void Fresh() {
    // The reset also puts the log's name back to its default, so the name slot must be set again
    // after it; in the other order the next case would log outside the scratch folder.
    ResetDoorState();
    ResetExitSteps();
    SetFileNameSlot(4, logPath);
  }
};

// One format with the values expected from it. The file name is spelled as the door looks for it,
// and lines holds just the lines that the format reads or that the case needs.
struct FormatCase {
  std::string option;
  std::string file;
  Lines lines;
  std::string name;
  std::uint8_t screenLength;
  std::string extra;  // empty: not known
};

// 60 minutes become 58 because two are held back, and a screen of 50 lines becomes 49. The extra
// text differs by format: /2 gives the alias alone, /4 joins number and alias as #42 JD, /6 has
// the number alone. In /2 and /R the caller's name is put together from two lines.
TEST_F(DropFilesTest, EveryTextFormatGivesNameTimeScreenPortAndExtra) {
  // Each file: 60 minutes left (3600 in the seconds formats), the caller on
  // COM2 at the format's port position, a screen length of 50 where the
  // format has one.
  const std::vector<FormatCase> cases = {
      {"/2",
       "Jumper.Dat",
       {{5, "Jane"}, {6, "Smith"}, {3, "alias"}, {8, "60"}, {9, "COM2"}},
       "Jane Smith",
       24,
       "alias"},
      {"/4",
       "Chain.Txt",
       {{1, "42"}, {2, "Jane Doe"}, {3, "JD"}, {10, "50"}, {15, "1"}, {16, "3600"}, {21, "2"}},
       "Jane Doe",
       49,
       "#42 JD"},
      {"/5", "CurrUser.BBS", {{1, "Jane Doe"}, {6, "2"}, {13, "60"}}, "Jane Doe", 24, ""},
      {"/6", "SFDoors.Dat", {{1, "7"}, {2, "Jane Doe"}, {5, "1"}, {6, "2"}, {7, "60"}}, "Jane Doe", 24, "#7"},
      {"/D", "Door.Sys", {{1, "Jane Doe"}, {2, "2"}, {4, "60"}}, "Jane Doe", 24, ""},
      {"/F", "UserInfo.Txt", {{1, "Jane Doe"}, {4, "3600"}, {5, "2"}}, "Jane Doe", 24, ""},
      {"/G",
       "CallInfo.BBS",
       {{1, "Jane Doe"}, {5, "60"}, {23, "50"}, {25, "2"}, {28, "REMOTE"}},
       "Jane Doe",
       49,
       ""},
      {"/H", "Info.Txt", {{1, "Jane Doe"}, {2, "remote"}, {3, "2"}, {7, "60"}}, "Jane Doe", 24, ""},
      {"/M", "Number.Txt", {{1, "Jane Doe"}, {4, "3600"}, {5, "2"}}, "Jane Doe", 24, ""},
      {"/R", "DoorInfo.Def", {{4, "COM2"}, {7, "JANE"}, {8, "DOE"}, {12, "60"}}, "JANE DOE", 24, ""},
      {"/S", "Door.Sys", {{1, "COM2:"}, {10, "Jane Doe"}, {19, "60"}, {21, "50"}}, "Jane Doe", 49, ""},
      {"/W",
       "CallInfo.BBS",
       {{1, "Jane Doe"}, {5, "60"}, {23, "50"}, {28, "REMOTE"}, {29, "COM2"}},
       "Jane Doe",
       49,
       ""},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.option);
    ResetDoorState();
    ResetExitSteps();
    // Some formats share a file name, Door.Sys for /D and /S and CallInfo.BBS for /G and /W. An
    // emptied folder makes sure the row's own file is the one read.
    std::filesystem::remove_all(dir.path() / "fmt");
    dir.Write("fmt/" + c.file, TextFile(c.lines));
    const Outcome outcome = Parse({c.option + ":" + Host("fmt")});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.message;
    const RuntimeState& door = Runtime();
    EXPECT_EQ(door.CallerName, c.name);
    EXPECT_TRUE(door.CallerNameKnown);
    EXPECT_EQ(door.TimeLeftMinutes, 58);
    EXPECT_EQ(door.TicksLeft.load(), 58 * 1092);
    EXPECT_EQ(door.ScreenLength, c.screenLength);
    EXPECT_FALSE(door.LocalMode);
    EXPECT_FALSE(door.DropFileLocal);
    // COM2 is number 1 here because the port counts from 0, with the usual IRQ 3 and base 2F8h of
    // that port.
    EXPECT_EQ(door.FossilPort, 1);
    EXPECT_EQ(door.Irq, 3);
    EXPECT_EQ(door.PortBase, 0x2F8);
    // Known and unknown are both checked: a format without an extra must leave the flag clear, not
    // set with an empty text.
    EXPECT_EQ(door.CallerExtraKnown, !c.extra.empty());
    if (!c.extra.empty()) {
      EXPECT_EQ(door.CallerExtra, c.extra);
    }
  }
}

TEST_F(DropFilesTest, LocalIndicationsOfTheTextFormats) {
  struct Case {
    std::string option;
    std::string file;
    Lines lines;
    bool local;
  };
  // Each format has its own test for a local caller. /4 trims its field and compares the whole of
  // it, so a padded 0 is local and 10 is not. /6 compares without trimming, so a blank before the
  // 0 makes the caller remote. /G accepts LOCAL at the end of a longer text, but in capitals only.
  const std::vector<Case> cases = {
      {"/4", "Chain.Txt", {{2, "A"}, {10, "24"}, {15, "  0 "}, {16, "600"}, {21, "2"}}, true},
      {"/4", "Chain.Txt", {{2, "A"}, {10, "24"}, {15, "10"}, {16, "600"}, {21, "2"}}, false},
      {"/6", "SFDoors.Dat", {{2, "A"}, {5, "0"}, {6, "2"}, {7, "60"}}, true},
      {"/6", "SFDoors.Dat", {{2, "A"}, {5, " 0"}, {6, "2"}, {7, "60"}}, false},  // not trimmed here
      {"/G", "CallInfo.BBS", {{1, "A"}, {5, "60"}, {23, "24"}, {25, "2"}, {28, "ON LOCAL"}}, true},
      {"/W", "CallInfo.BBS", {{1, "A"}, {5, "60"}, {23, "24"}, {28, "LOCAL"}, {29, "COM2"}}, true},
      {"/G", "CallInfo.BBS", {{1, "A"}, {5, "60"}, {23, "24"}, {25, "2"}, {28, "local"}}, false},
      {"/H", "Info.Txt", {{1, "A"}, {2, "LOCAL"}, {3, "2"}, {7, "60"}}, true},
      {"/D", "Door.Sys", {{1, "A"}, {2, "0"}, {4, "60"}}, true},  // port 0: the local console
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + " " + TextFile(c.lines));
    ResetDoorState();
    ResetExitSteps();
    std::filesystem::remove_all(dir.path() / "fmt");
    dir.Write("fmt/" + c.file, TextFile(c.lines));
    ASSERT_EQ(Parse({c.option + ":" + Host("fmt")}).exitCode, 0);
    EXPECT_EQ(Runtime().DropFileLocal, c.local);
    EXPECT_EQ(Runtime().LocalMode, c.local);
  }
}

TEST_F(DropFilesTest, DoorSysPortCharacter) {
  struct Case {
    std::string line1;
    bool local;
    std::uint16_t fossilPort;
    std::uint8_t irq;
  };
  // The port is the fourth character of the first line, and 1 to 4 are the ports accepted. Other
  // characters, and a line too short to have a fourth one, leave the caller local with the default
  // port 0 and IRQ 4.
  const std::vector<Case> cases = {
      {"COM2:", false, 1, 3}, {"COM1:", false, 0, 4}, {"COM4", false, 3, 3},
      {"COM0:", true, 0, 4},  {"COM5:", true, 0, 4},  // nothing changes: no caller on the line
      {"COM", true, 0, 4},                            // the port character lies past the end of the line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line1);
    ResetDoorState();
    ResetExitSteps();
    dir.Write("Door.Sys", TextFile({{1, c.line1}, {10, "A"}, {19, "60"}, {21, "24"}}));
    ASSERT_EQ(Parse({Opt("/S")}).exitCode, 0);
    EXPECT_EQ(Runtime().LocalMode, c.local);
    EXPECT_EQ(Runtime().FossilPort, c.fossilPort);
    EXPECT_EQ(Runtime().Irq, c.irq);
  }
}

TEST_F(DropFilesTest, TimeAndScreenLengthLines) {
  struct Case {
    std::string seconds;
    std::string screen;
    int abortCode;
    std::int16_t minutes;
    std::uint8_t screenLength;
  };
  // Seconds are cut to whole minutes before 2 are taken off: 3599.9 gives 59 and then 57, and 299
  // gives 4, then 2, which the floor raises to 8. Blanks around a number and an exponent are
  // accepted, so 36e2 is 3600; a second decimal point is not. The screen must be a whole number:
  // 24.5 aborts although 3599.9 seconds does not.
  const std::vector<Case> cases = {
      {"3600", "24", 0, 58, 24},
      {"3599.9", "25", 0, 57, 24},
      {" 1800 ", "50", 0, 28, 49},
      {"299", "24", 0, 8, 24},
      {"-600", "24", 0, 8, 24},
      {"abc", "24", 5, 0, 0},
      {"", "24", 5, 0, 0},
      {"3600", "x", 5, 0, 0},
      {"3600", "", 5, 0, 0},
      {"3600", "24.5", 5, 0, 0},
      {"36e2", "280", 0, 58, 24},
      {"12.5.1", "24", 5, 0, 0},
      // Beyond 16 bits the minutes are clamped, not wrapped: 99999 min would wrap to a negative.
      {"5999940", "24", 0, 90, 24},
      {"1e300", "24", 0, 90, 24},
      {"-1e300", "24", 0, 8, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.seconds + "' '" + c.screen + "'");
    ResetDoorState();
    ResetExitSteps();
    dir.Write("Chain.Txt", TextFile({{2, "A"}, {10, c.screen}, {16, c.seconds}, {21, "1"}}));
    const Outcome outcome = Parse({Opt("/4")});
    EXPECT_EQ(outcome.abortCode, c.abortCode);
    // A refused row has no time or screen to compare; its last two columns are fillers.
    if (c.abortCode != 0) {
      EXPECT_EQ(outcome.message, "Error in " + dir.path().string() + "/Chain.Txt.  Check implementation.");
      continue;
    }
    EXPECT_EQ(Runtime().TimeLeftMinutes, c.minutes);
    EXPECT_EQ(Runtime().ScreenLength, c.screenLength);
  }
}

TEST_F(DropFilesTest, ShortFileAndBareLineEnds) {
  // A file that stops early reads as empty lines; Linux line ends work too.
  dir.Write("Door.Sys", "COM2:\nline2\n\n\n\n\n\n\n\nJane\n\n\n\n\n\n\n\n\n45\n\n33\n");
  ASSERT_EQ(Parse({Opt("/S")}).exitCode, 0);
  EXPECT_EQ(Runtime().CallerName, "Jane");
  EXPECT_EQ(Runtime().TimeLeftMinutes, 43);
  EXPECT_EQ(Runtime().ScreenLength, 32);

  ResetDoorState();
  dir.Write("Door.Sys", TextFile({{1, "COM2:"}, {10, "Jane"}}));  // no line 19
  EXPECT_EQ(Parse({Opt("/S")}).abortCode, 5);
}

TEST_F(DropFilesTest, NamesAreCutTo39AndKeptUntrimmed) {
  // The first name is a blank and 36 letters, 37 characters. The joining blank makes 38, which
  // leaves room for just the S of the surname. The blank in front stays, since this format does
  // not trim names.
  dir.Write("Jumper.Dat", TextFile({{5, " " + std::string(36, 'a')}, {6, "Surname"}, {8, "60"}}));
  ASSERT_EQ(Parse({Opt("/2")}).exitCode, 0);
  EXPECT_EQ(Runtime().CallerName, " " + std::string(36, 'a') + " S");
}

TEST_F(DropFilesTest, LocatingChecks) {
  dir.Write("Door.Sys", TextFile({{1, "COM1:"}, {4, "60"}, {10, "A"}, {19, "60"}, {21, "24"}}));
  std::filesystem::create_directory(dir.path() / "empty");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const std::string d = dir.path().string();
  // The order of the checks shows in the codes: a second drop-file option is 7, a folder that is
  // not there is 9, and a folder without the file is 4. The messages show the separator being
  // added once, whether or not the option ended with one. A bare /S looks in the working folder,
  // so the tests must not run in one that holds a Door.Sys.
  const std::vector<Case> cases = {
      {{Opt("/D"), Opt("/S")}, 7, "Duplicate directives."},
      {{"/9", Opt("/S")}, 7, "Duplicate directives."},
      {{Opt("/S"), "/9"}, 7, "Duplicate directives."},
      {{"/S:" + d + "/missing"}, 9, d + "/missing/ is not a valid path."},
      {{"/S:" + d + "/empty/"},
       4,
       "Unable to find " + d + "/empty/Door.Sys.  Check implementation or notify Sysop."},
      {{"/S"}, 4, "Unable to find Door.Sys.  Check implementation or notify Sysop."},
      {{"/S:" + d + "/empty"},
       4,
       "Unable to find " + d + "/empty/Door.Sys.  Check implementation or notify Sysop."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ResetDoorState();
    ResetExitSteps();
    const Outcome outcome = Parse(c.args);
    EXPECT_EQ(outcome.abortCode, c.code);
    EXPECT_EQ(outcome.message, c.message);
  }
  // Looking for a file must not create it, unlike the Hall of Fame path, which is tried by making
  // the file.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "empty" / "Door.Sys"));
}

// Drives C and D are folders of the scratch folder, as a board would name them.
class DropFilesOnDrivesTest : public DropFilesTest {
 protected:
  void SetUp() override {
    DropFilesTest::SetUp();
    // The value is copied into a string because the pointer from getenv may no longer be good once
    // setenv has changed the variable.
    if (const char* drives = std::getenv("REELHOUSE_DRIVES")) savedDrives = drives;
    std::filesystem::create_directories(dir.path() / "c" / "BBS");
    std::filesystem::create_directories(dir.path() / "d" / "RA");
    const std::string map = "C=" + Host("c") + ",D=" + Host("d");
    ::setenv("REELHOUSE_DRIVES", map.c_str(), 1);
    // The drive map is read again after the variable changes, here and in TearDown; drives named
    // before the reload would not go to these folders.
    platform::ReloadDriveMap();
  }
  void TearDown() override {
    // Unset and empty are different states. A variable that did not exist before the test is
    // removed again instead of being left behind as an empty one.
    if (savedDrives) {
      ::setenv("REELHOUSE_DRIVES", savedDrives->c_str(), 1);
    } else {
      ::unsetenv("REELHOUSE_DRIVES");
    }
    platform::ReloadDriveMap();
    DropFilesTest::TearDown();
  }
  // Holds nothing when the variable was not set as the test began.
  std::optional<std::string> savedDrives;
};

TEST_F(DropFilesOnDrivesTest, NamesAreFoundWhateverTheirCase) {
  // Neither spelling is the Door.Sys that the door asks for, and the option writes the folder as
  // bbs while the disk has BBS. Both the folder and the file therefore have to be matched without
  // regard to case.
  for (const std::string spelling : {"DOOR.SYS", "door.sys"}) {
    SCOPED_TRACE(spelling);
    ResetDoorState();
    ResetExitSteps();
    // On a file system that keeps case apart, the file of the first pass would stay beside the
    // second one and could be read in its place.
    std::filesystem::remove_all(dir.path() / "c" / "BBS");
    dir.Write("c/BBS/" + spelling, TextFile({{1, "Jane"}, {2, "COM2"}, {4, "60"}}));
    const Outcome outcome = Parse({"/D:c:\\bbs"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.message;
    EXPECT_EQ(Runtime().CallerName, "Jane");
  }
}

TEST_F(DropFilesOnDrivesTest, NodeAndHexNamesOfDorInfoAndLastUser) {
  const std::string dorInfo = TextFile({{4, "COM1"}, {7, "Ann"}, {8, "Lee"}, {12, "60"}});
  dir.Write("c/BBS/DoorInfo.Def", dorInfo);
  dir.Write("c/BBS/DorInfo2.Def", TextFile({{4, "COM1"}, {7, "Node"}, {8, "Two"}, {12, "60"}}));
  // The files differ in the caller's name, which tells which one was read. What follows the option
  // letter chooses the file: /R2 reads DorInfo2.Def and /O1A reads LastUS1A.Dat, while without it
  // the plain names are used. The colon before the folder may be left out, as in /r2C:.
  dir.Write("d/RA/LastUS1A.Dat", LastUserDat("", "Hex Named", 60, 22, 1, 0));
  dir.Write("d/RA/LastUser.Dat", LastUserDat("", "Plain Named", 60, 22, 1, 0));
  struct Case {
    std::string arg;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"/R:C:\\BBS", "Ann Lee"},    {"/R2:C:\\BBS", "Node Two"},  {"/r2C:\\BBS\\", "Node Two"},
      {"/O1A:D:\\RA", "Hex Named"}, {"/o1a:D:\\RA", "Hex Named"}, {"/O:D:\\RA", "Plain Named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    ResetDoorState();
    ResetExitSteps();
    const Outcome outcome = Parse({c.arg});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.message;
    EXPECT_EQ(Runtime().CallerName, c.name);
  }
  // The message repeats the DOS path as the option gave it, not the folder on the disk that the
  // drive stands for.
  ResetDoorState();
  EXPECT_EQ(Parse({"/R3:C:\\BBS"}).message,
            "Unable to find C:\\BBS\\DorInfo3.Def.  Check implementation or notify Sysop.");
  ResetDoorState();
  EXPECT_EQ(Parse({"/R:C:\\NOPE"}).message, "C:\\NOPE\\ is not a valid path.");
}

TEST_F(DropFilesTest, OrderOfNameOptionAndDropFile) {
  dir.Write("PCBoard.Sys", PcBoardSys("BOARD NAME", 60, '0'));
  dir.Write("Door.Sys", TextFile({{1, "COM1:"}, {10, "Drop Name"}, {19, "60"}, {21, "24"}}));
  struct Case {
    std::vector<std::string> args;
    std::string name;
  };
  // Normally the later of the two wins: /S after /N replaces the name, and /N after /S replaces it
  // back. PCBoard.Sys is different, as its name does not displace one that /N has already given.
  const std::vector<Case> cases = {
      {{"/N:Sysop", Opt("/P")}, "Sysop"},
      {{Opt("/P")}, "BOARD NAME"},
      {{"/N:Sysop", Opt("/S")}, "Drop Name"},
      {{Opt("/S"), "/N:Sysop"}, "Sysop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ResetDoorState();
    ResetExitSteps();
    ASSERT_EQ(Parse(c.args).exitCode, 0);
    EXPECT_EQ(Runtime().CallerName, c.name);
    EXPECT_TRUE(Runtime().CallerNameKnown);
  }
}

TEST_F(DropFilesTest, OrderOfPortOptionsAndDropFile) {
  const Lines chainLocal = {{2, "A"}, {10, "24"}, {15, "0"}, {16, "3600"}, {21, "2"}};
  dir.Write("Chain.Txt", TextFile(chainLocal));
  dir.Write("Door.Sys", TextFile({{1, "COM0:"}, {10, "A"}, {19, "60"}, {21, "24"}}));
  // /C before a drop file that says local: the format's own local test still counts.
  ASSERT_EQ(Parse({"/C:3", Opt("/4")}).exitCode, 0);
  EXPECT_TRUE(Runtime().LocalMode);

  // A local drop file first: /C after it is passed over.
  ResetDoorState();
  ResetExitSteps();
  ASSERT_EQ(Parse({Opt("/S"), "/C:2"}).exitCode, 0);
  EXPECT_TRUE(Runtime().LocalMode);
  EXPECT_FALSE(Runtime().ComPortGiven);

  // /C first: the drop file's port and local fields are not read.
  ResetDoorState();
  ResetExitSteps();
  ASSERT_EQ(Parse({"/C:2", Opt("/S")}).exitCode, 0);
  EXPECT_FALSE(Runtime().LocalMode);
  EXPECT_EQ(Runtime().FossilPort, 1);

  // /L first: nor with /L.
  ResetDoorState();
  ResetExitSteps();
  // The file now names COM2, so if its port were read after /L the result would be port 1 with IRQ
  // 3. The defaults, 0 and 4, show that it was not.
  dir.Write("Door.Sys", TextFile({{1, "COM2:"}, {10, "A"}, {19, "60"}, {21, "24"}}));
  ASSERT_EQ(Parse({"/L", Opt("/S")}).exitCode, 0);
  EXPECT_TRUE(Runtime().LocalMode);
  EXPECT_EQ(Runtime().FossilPort, 0);
  EXPECT_EQ(Runtime().Irq, 4);
}

TEST_F(DropFilesTest, MaxTimeBeforeAndAfterTheDropFile) {
  struct Case {
    std::vector<std::string> args;
    std::string minutes;
    std::int16_t expected;
  };
  // The limit gives the same result on either side of the file. 60 minutes become 58 and are
  // capped to 30 - 2 = 28, and 5 minutes are raised to 8, which the cap leaves alone. When /Z
  // comes second, it has to work on the time already stored.
  const std::vector<Case> cases = {
      {{"/Z:30", Opt("/D")}, "60", 28}, {{Opt("/D"), "/Z:30"}, "60", 28}, {{Opt("/D")}, "5", 8},
      {{Opt("/D")}, "200", 90},         {{"/Z:30", Opt("/D")}, "5", 8},   {{Opt("/D"), "/Z:30"}, "5", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.minutes);
    ResetDoorState();
    ResetExitSteps();
    dir.Write("Door.Sys", TextFile({{1, "A"}, {2, "0"}, {4, c.minutes}}));
    ASSERT_EQ(Parse(c.args).exitCode, 0);
    EXPECT_EQ(Runtime().TimeLeftMinutes, c.expected);
    EXPECT_EQ(Runtime().TicksLeft.load(), c.expected * 1092);
  }
}

TEST_F(DropFilesTest, LayoutA) {
  struct Case {
    std::string option;
    std::string file;
    std::vector<std::string> before;
    bool local;
    std::string nameField;
    std::string name;
  };
  // The name is trimmed of blanks and ends at a zero byte. The explicit length 8 is what gets the
  // zero and the DOE behind it into the string; built from the literal alone it would stop at JANE
  // and the row would show nothing.
  const std::vector<Case> cases = {
      {"/1", "PCBoard.Sys", {}, true, "  JANE DOE   ", "JANE DOE"},
      {"/7", "Auntie.Sys", {}, true, std::string("JANE\0DOE", 8), "JANE"},
      {"/1", "PCBoard.Sys", {"/C:2"}, false, "JANE", "JANE"},  // 'L' is not read after /C
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ResetDoorState();
    ResetExitSteps();
    // The L is written for every row, so the row that starts with /C:2 proves that it is ignored
    // there and not that it was absent.
    dir.Write(c.file, LayoutA(true, c.nameField, 3600.0));
    std::vector<std::string> args = c.before;
    args.push_back(Opt(c.option));
    ASSERT_EQ(Parse(args).exitCode, 0);
    EXPECT_EQ(Runtime().CallerName, c.name);
    EXPECT_EQ(Runtime().TimeLeftMinutes, 58);
    EXPECT_EQ(Runtime().LocalMode, c.local);
  }
  // No 'L' and no port option: still local, the layout carries no port.
  ResetDoorState();
  ResetExitSteps();
  // 1199 seconds are 19 whole minutes, and 17 remain after the two held back.
  dir.Write("PCBoard.Sys", LayoutA(false, "JANE", 1199.0));
  ASSERT_EQ(Parse({Opt("/1")}).exitCode, 0);
  EXPECT_TRUE(Runtime().LocalMode);
  EXPECT_EQ(Runtime().TimeLeftMinutes, 17);
}

TEST_F(DropFilesTest, FixedOffsetFilesTooShortNameTheFile) {
  struct Case {
    std::string option;
    std::string file;
    std::size_t size;
  };
  // One byte short of the size each format needs is the closest case that must fail. A missing
  // tail is an error of the file, not a set of empty fields as in the text formats.
  const std::vector<Case> cases = {{"/1", "PCBoard.Sys", kLayoutASize - 1},
                                   {"/P", "PCBoard.Sys", kPcBoardSize - 1},
                                   {"/O", "LastUser.Dat", kLastUserSize - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ResetDoorState();
    ResetExitSteps();
    dir.Write(c.file, std::string(c.size, '1'));
    const Outcome outcome = Parse({Opt(c.option)});
    EXPECT_EQ(outcome.abortCode, 5);
    EXPECT_EQ(outcome.message, "Error in " + Host(c.file) + ".  Check implementation.");
  }
}

TEST_F(DropFilesTest, PcBoardSysPortByte) {
  struct Case {
    char port;
    bool local;
    std::uint16_t fossilPort;
    std::uint8_t irq;
  };
  // The port may be written as a digit or as a plain number: '2' and the byte 2 both mean the
  // second port, which is number 1 in FossilPort. Zero, L and whatever else falls outside 1 to 4
  // mean a local caller, with the port left at its default.
  const std::vector<Case> cases = {
      {'\0', true, 0, 4},    {'0', true, 0, 4},     {'L', true, 0, 4},     {'1', false, 0, 4},
      {'2', false, 1, 3},    {'4', false, 3, 3},    {'\x01', false, 0, 4}, {'\x02', false, 1, 3},
      {'\x03', false, 2, 4}, {'\x04', false, 3, 3}, {'5', true, 0, 4},     {'X', true, 0, 4},
  };
  for (const Case& c : cases) {
    // Shown as a number, since several of these bytes cannot be printed.
    SCOPED_TRACE(static_cast<int>(c.port));
    ResetDoorState();
    ResetExitSteps();
    dir.Write("PCBoard.Sys", PcBoardSys("  SOME ONE  ", 45, c.port));
    ASSERT_EQ(Parse({Opt("/P")}).exitCode, 0);
    EXPECT_EQ(Runtime().LocalMode, c.local);
    EXPECT_EQ(Runtime().FossilPort, c.fossilPort);
    EXPECT_EQ(Runtime().Irq, c.irq);
    EXPECT_EQ(Runtime().CallerName, "SOME ONE");
    EXPECT_EQ(Runtime().TimeLeftMinutes, 43);
    // This flag and the path are what PcBoardExitStep goes by when the door ends, so the reader
    // has to leave both behind.
    EXPECT_TRUE(Runtime().PcBoardSysUsed);
    EXPECT_EQ(Runtime().DropFilePath, Host("PCBoard.Sys"));
  }
}

TEST_F(DropFilesTest, LastUserDat) {
  struct Case {
    std::string extra;
    std::string name;
    // The local byte reads the other way round from its name: 0 marks a caller at the console and
    // 1 a remote one.
    std::uint8_t screen, local, port;
    std::string expectName;
    std::string expectExtra;
    bool extraKnown;
    bool remote;
    std::uint16_t fossilPort;
    std::uint8_t irq;
    std::uint8_t screenLength;
  };
  // The screen byte counts one less than the lines: 23 gives 24 and 25 gives 26, but 22 is raised
  // to the least value, 24. With the local byte at 0 the port 3 is not used. When the alias has to
  // serve as the name, its text stays in CallerExtra but is not marked as known. The 120 minutes
  // of the rows run into the ceiling of 90.
  const std::vector<Case> cases = {
      {"Alias", "Real Name", 23, 1, 1, "Real Name", "Alias", true, true, 1, 3, 24},
      {"Alias", "Real Name", 25, 1, 2, "Real Name", "Alias", true, true, 2, 4, 26},
      {"Alias", "Real Name", 22, 0, 3, "Real Name", "Alias", true, false, 0, 4, 24},
      {"Alias", "", 22, 1, 0, "Alias", "Alias", false, true, 0, 4, 24},  // no name: the alias stands in
      {"", "Real Name", 22, 1, 0, "Real Name", "", false, true, 0, 4, 24},
      {"  Padded  " + std::string(26, ' '), "Real Name", 22, 1, 0, "Real Name", "Padded", true, true, 0, 4,
       24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra + "/" + c.name);
    ResetDoorState();
    ResetExitSteps();
    dir.Write("LastUser.Dat", LastUserDat(c.extra, c.name, 120, c.screen, c.local, c.port));
    ASSERT_EQ(Parse({Opt("/O")}).exitCode, 0);
    const RuntimeState& door = Runtime();
    EXPECT_EQ(door.CallerName, c.expectName);
    EXPECT_EQ(door.CallerExtra, c.expectExtra);
    EXPECT_EQ(door.CallerExtraKnown, c.extraKnown);
    EXPECT_EQ(door.LocalMode, !c.remote);
    EXPECT_EQ(door.FossilPort, c.fossilPort);
    EXPECT_EQ(door.Irq, c.irq);
    EXPECT_EQ(door.ScreenLength, c.screenLength);
    EXPECT_EQ(door.TimeLeftMinutes, 90);
    EXPECT_FALSE(door.PcBoardSysUsed);
  }
}

TEST_F(DropFilesTest, PcBoardSysIsBlankedAfterAHangUp) {
  const std::string original = PcBoardSys("JANE", 45, '2');
  struct Case {
    bool localMode, hungUp, used;
    bool blanked;
  };
  // The file is blanked when a remote caller has hung up and PCBoard.Sys was in fact used. The
  // first row meets all three conditions and each of the others breaks one.
  const std::vector<Case> cases = {{false, true, true, true},
                                   {true, true, true, false},
                                   {false, false, true, false},
                                   {false, true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.localMode) + std::to_string(c.hungUp) + std::to_string(c.used));
    ResetDoorState();
    dir.Write("PCBoard.Sys", original);
    Runtime().DropFilePath = Host("PCBoard.Sys");
    Runtime().LocalMode = c.localMode;
    Runtime().HungUp = c.hungUp;
    Runtime().PcBoardSysUsed = c.used;
    PcBoardExitStep();
    const std::string after = dir.Read("PCBoard.Sys");
    ASSERT_EQ(after.size(), original.size());
    if (c.blanked) {
      // The nine header bytes stay, the rest turns to blanks, and the size does not change.
      EXPECT_EQ(after, original.substr(0, 9) + std::string(original.size() - 9, ' '));
    } else {
      EXPECT_EQ(after, original);
    }
  }
  // Shorter than the kept bytes: left as it is.
  dir.Write("PCBoard.Sys", "SHORT");
  PcBoardExitStep();
  EXPECT_EQ(dir.Read("PCBoard.Sys"), "SHORT");
}

TEST(MicrosoftBinaryFormat, KnownValues) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    double value;
  };
  // The last byte is the exponent plus 128, the top bit of the third byte is the sign, and the
  // leading one of the mantissa is not stored. For 60 the exponent is 86h - 80h = 6 and the
  // mantissa, with its leading one put back, is F0h / 100h = 0.9375; 0.9375 times 64 is 60. The
  // last row sets the lowest mantissa bit, the smallest step above 1. These values fit in 24 bits,
  // so they can be compared exactly.
  const std::vector<Case> cases = {
      {{0x00, 0x00, 0x70, 0x86}, 60.0},
      {{0x00, 0x00, 0xF0, 0x86}, -60.0},
      {{0x00, 0x00, 0x00, 0x81}, 1.0},
      {{0x00, 0x00, 0x00, 0x80}, 0.5},
      {{0x00, 0x00, 0x40, 0x80}, 0.75},
      {{0x00, 0x00, 0x61, 0x8C}, 3600.0},
      {{0x12, 0x34, 0x56, 0x00}, 0.0},  // a zero exponent is zero, whatever the mantissa
      {{0x00, 0x00, 0x80, 0x00}, 0.0},
      {{0x00, 0x00, 0x00, 0x7F}, 0.25},
      {{0x01, 0x00, 0x00, 0x81}, 1.0 + 1.0 / 8388608.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(MbfSingleToDouble(c.bytes), c.value);
    // Many byte patterns mean zero, and the writer produces just one of them, four zero bytes.
    // Rows with a zero exponent therefore cannot be expected to come back unchanged.
    if (c.bytes[3] != 0) {
      EXPECT_EQ(DoubleToMbfSingle(c.value), c.bytes);
    }
  }
  EXPECT_EQ(DoubleToMbfSingle(0.0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  // 3599.9 is not exact in 24 bits; the reader still truncates it to 59 minutes.
  EXPECT_NEAR(MbfSingleToDouble(DoubleToMbfSingle(3599.9)), 3599.9, 0.001);
}

// DOOR32.SYS: comm type, handle, baud, board, record, real name, alias,
// security, minutes, emulation, node; lines end in a bare LF as Linux boards
// write them.
std::string Door32(std::string_view type, std::string_view handle, std::string_view minutes = "45",
                   std::string_view emulation = "1") {
  return std::string(type) + "\n" + std::string(handle) + "\n38400\nBoard 1.0\n3\nJane Doe\njd\n10\n" +
         std::string(minutes) + "\n" + std::string(emulation) + "\n1\n";
}

class Door32Test : public DropFilesTest {
 protected:
  // The UARTs and the FOSSIL driver go with the fixture's fresh machine.
  void TearDown() override {
    // The link is dropped while the machine it runs on still stands, so it comes before the base
    // class's part.
    ResetLink();
    DropFilesTest::TearDown();
  }
  // The file in a folder of its own, its name in lower case as Linux boards
  // write it; the option is matched whatever its case.
  std::string Write(const std::string& text) {
    // Returns the option that leads to the new file. The folder is emptied first, because one test
    // also puts a Door.Sys in it.
    std::filesystem::remove_all(dir.path() / "node");
    dir.Write("node/door32.sys", text);
    return "/t:" + Host("node");
  }
  // The spelling the door uses in its messages, which is not the lower-case name that the file has
  // on the disk.
  std::string FullName() const { return Host("node") + "/Door32.Sys"; }
};

TEST_F(Door32Test, LocalFileGivesRealNameTimeAliasAndEmulation) {
  struct Case {
    std::string emulation;
    bool avatar;
  };
  // Just the value 2 allows AVATAR. Higher numbers are accepted without an error and leave it off,
  // so a board may write them.
  const std::vector<Case> cases = {{"0", false}, {"1", false}, {"2", true}, {"3", false}, {"4", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.emulation);
    ResetDoorState();
    ResetExitSteps();
    const std::string option = Write(Door32("0", "0", "45", c.emulation));
    // /C after a local drop file is passed over, as after the others.
    const Outcome outcome = Parse({option, "/C:2"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.message;
    const RuntimeState& door = Runtime();
    EXPECT_EQ(door.CallerName, "Jane Doe");
    EXPECT_TRUE(door.CallerNameKnown);
    EXPECT_EQ(door.CallerExtra, "#3 jd");
    EXPECT_EQ(door.TimeLeftMinutes, 43);
    EXPECT_EQ(door.AvatarAllowed, c.avatar);
    EXPECT_TRUE(door.DropFileLocal);
    EXPECT_TRUE(door.LocalMode);
    EXPECT_FALSE(door.ComPortGiven);
    EXPECT_EQ(door.LinkType, kLinkNone);
  }
}

// 10.9 is the row that tells cutting from rounding: cut to 10 it leaves 8, rounded to 11 it would
// leave 9. With /Z:30 the 58 minutes come down to 28.
TEST_F(Door32Test, TimeFollowsTheUsualRules) {
  struct Case {
    std::string minutes;
    std::int16_t left;
  };
  // Two minutes in hand, never fewer than 8 nor more than 90; a fraction is
  // cut; a number beyond 16 bits is held at the largest.
  const std::vector<Case> cases = {{"60", 58},  {"5", 8},      {"200", 90},
                                   {"10.9", 8}, {"99999", 90}, {" 30 ", 28}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    ResetDoorState();
    ResetExitSteps();
    ASSERT_EQ(Parse({Write(Door32("0", "0", c.minutes))}).exitCode, 0);
    EXPECT_EQ(Runtime().TimeLeftMinutes, c.left);
  }
  ResetDoorState();
  ResetExitSteps();
  ASSERT_EQ(Parse({"/Z:30", Write(Door32("0", "0", "60"))}).exitCode, 0);
  EXPECT_EQ(Runtime().TimeLeftMinutes, 28);
}

TEST_F(Door32Test, OnlyTheTOptionReadsIt) {
  // /E is a letter with no meaning: even aimed at a folder holding the file,
  // nothing is read, and a /T after it is no duplicate.
  const std::string folder = Write(Door32("0", "0")).substr(3);
  for (const std::string letter : {"/E:", "/e:", "/E"}) {
    SCOPED_TRACE(letter);
    ResetDoorState();
    ResetExitSteps();
    // The bare /E has no place for a folder, so it is passed as it is; the other two point
    // straight at the file.
    const std::string ignored = letter == "/E" ? letter : letter + folder;
    ASSERT_EQ(Parse({ignored}).exitCode, 0);
    EXPECT_FALSE(Runtime().CallerNameKnown);
    EXPECT_FALSE(Runtime().DropFileLocal);
    ResetDoorState();
    ResetExitSteps();
    const Outcome outcome = Parse({ignored, "/T:" + folder});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.message;
    EXPECT_EQ(Runtime().CallerName, "Jane Doe");
  }
}

TEST_F(Door32Test, ASecondDropFileOptionIsADuplicate) {
  const std::string option = Write(Door32("0", "0"));
  // A Door.Sys is put there so that /S would find its file. The abort must then be for the second
  // option and not for a missing file.
  dir.Write("node/Door.Sys", "COM0:\r\n");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{option, option}, {option, "/S:" + Host("node")}, {"/9", option}}) {
    ResetDoorState();
    ResetExitSteps();
    const Outcome outcome = Parse(arguments);
    EXPECT_EQ(outcome.abortCode, 7);
    EXPECT_EQ(outcome.message, "Duplicate directives.");
  }
}

TEST_F(Door32Test, BadFilesEndWithCode5NamingTheFile) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets), 0);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int stream[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, stream), 0);
  // A number that was just in use and is now closed. It is taken last, after the other descriptors
  // are open: had it been freed earlier, one of those calls could have been given the same number
  // and the rows for a closed descriptor would test an open one.
  const int closed = dup(pipeFds[0]);
  ASSERT_GE(closed, 0);
  close(closed);
  struct Case {
    std::string what, text;
  };
  // Each row spoils one thing. The unknown type 3 comes with a good stream socket so that the type
  // alone is at fault, and the wrong kinds of descriptor are open, so that the check must look at
  // what they are. Telnet needs a stream socket and serial a terminal. The handle -3 is refused
  // although -1 has a meaning of its own for type 2.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"short: no time line", "2\n5\n38400\n"},
      {"no emulation line", "0\n0\n38400\nB\n3\nJane\njd\n10\n45\n"},
      {"non-numeric handle", Door32("2", "five")},
      {"empty handle", Door32("2", "")},
      {"non-numeric type", Door32("telnet", "5")},
      {"unknown type", Door32("3", std::to_string(stream[0]))},
      {"negative type", Door32("-1", "0")},
      {"time not a number", Door32("0", "0", "abc")},
      {"emulation not a number", Door32("0", "0", "45", "ANSI")},
      {"closed descriptor", Door32("2", std::to_string(closed))},
      {"negative descriptor", Door32("2", "-3")},
      {"telnet on a pipe", Door32("2", std::to_string(pipeFds[1]))},
      {"telnet on a datagram socket", Door32("2", std::to_string(sockets[0]))},
      {"telnet on a tty", Door32("2", std::to_string(slave))},
      {"serial on a socket", Door32("1", std::to_string(stream[0]))},
      {"serial on a pipe", Door32("1", std::to_string(pipeFds[0]))},
      {"serial on a closed descriptor", Door32("1", std::to_string(closed))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetDoorState();
    ResetExitSteps();
    const Outcome outcome = Parse({Write(c.text)});
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_EQ(outcome.abortCode, 5);
    EXPECT_EQ(outcome.message, "Error in " + FullName() + ".  Check implementation.");
    // The abort has to come before a link is opened on the descriptor.
    EXPECT_EQ(Runtime().LinkType, kLinkNone);
  }
  for (const int fd : {pipeFds[0], pipeFds[1], sockets[0], sockets[1], master, slave, stream[0], stream[1]})
    close(fd);
}

TEST_F(Door32Test, TheHandleIsNotLookedAtAfterLocalOrPortOptions) {
  // The sysop trying the door at the console with the board's file: the
  // descriptor is not the door's to check.
  const std::string option = Write(Door32("2", "999"));
  // Handle 999 would end the parse with code 5 if it were checked. The type left at 0 shows that
  // the file's line was not taken up, while its name and time may still be used.
  ASSERT_EQ(Parse({"/L", option}).exitCode, 0);
  EXPECT_TRUE(Runtime().LocalMode);
  EXPECT_EQ(Runtime().Door32CommType, 0);
  ResetDoorState();
  ResetExitSteps();
  // /C before: the port is the option's, and its device is missing here.
  ASSERT_EQ(Parse({"/C:2", option}).exitCode, 0);
  EXPECT_FALSE(Runtime().LocalMode);
  EXPECT_EQ(Runtime().FossilPort, 1);
  EXPECT_EQ(Runtime().LinkType, kLinkInternal);
  EXPECT_EQ(Runtime().Door32CommType, 0);
}

// Reads from fd until the text has come or five seconds have passed.
std::string ReadUntil(int fd, std::string_view text) {
  std::string got;
  // A hundred waits of at most 50 ms make the five seconds. The pieces are joined before the
  // search, so a text split over two reads is still found. On a timeout the caller gets what has
  // come so far and its own check fails with that.
  for (int waits = 0; waits < 100 && got.find(text) == std::string::npos; ++waits) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 50) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // The other end has closed or the read failed, so waiting longer would bring nothing.
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

TEST_F(Door32Test, TelnetHandleBecomesTheFossilLineOnThatSocket) {
  int doorEnd = -1, ourEnd = -1;
  ASSERT_TRUE(testing_support::LoopbackPair(doorEnd, ourEnd));
  const std::string option = Write(Door32("2", std::to_string(doorEnd)));
  // F- (never a FOSSIL driver) cannot send a socket's caller to a serial port.
  const int code = RunProgram([&] {
    ParseCommandLine({"F-", option});
    for (const char c : std::string_view("HELLO\xFF")) SendByte(static_cast<std::uint8_t>(c));
    (void)CarrierDetect();  // asking the driver anything sends what it holds
    return 0;
  });
  ASSERT_EQ(code, 0);
  EXPECT_FALSE(Runtime().LocalMode);
  EXPECT_EQ(Runtime().LinkType, kLinkFossil);
  EXPECT_EQ(Runtime().Door32CommType, kDoor32Telnet);
  // The telnet line doubles IAC in the caller's data.
  const std::string got = ReadUntil(ourEnd, "HELLO\xFF\xFF");
  EXPECT_NE(got.find("HELLO\xFF\xFF"), std::string::npos);
  // The driver ends before its descriptor is closed.
  platform::ResetFossil();
  close(ourEnd);
  close(doorEnd);
}

TEST_F(Door32Test, SerialHandleBecomesTheInternalDriverOnThatTty) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The door is given the slave end as its terminal, and the test reads at the master end what a
  // caller would receive.
  const std::string option = Write(Door32("1", std::to_string(slave)));
  const int code = RunProgram([&] {
    ParseCommandLine({option});
    for (const char c : std::string_view("HELLO\n")) SendByte(static_cast<std::uint8_t>(c));
    return 0;
  });
  ASSERT_EQ(code, 0);
  EXPECT_FALSE(Runtime().LocalMode);
  EXPECT_EQ(Runtime().LinkType, kLinkInternal);
  EXPECT_EQ(Runtime().LinkDescription, " Internal Comm Active");
  // The door has switched the descriptor it was given to non-blocking, so that a caller who stops
  // reading cannot hold it up.
  EXPECT_NE(fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
  // Raw mode: the LF goes out as it is, with no CR put before it.
  const std::string got = ReadUntil(master, "HELLO\n");
  EXPECT_NE(got.find("HELLO\n"), std::string::npos) << got;
  EXPECT_EQ(got.find('\r'), std::string::npos);
  // The UART ends before its tty is closed.
  platform::ShutdownUarts();
  platform::DetachDevice(0x3F8);
  close(master);
  close(slave);
}

TEST_F(Door32Test, TheSysopsFossilLineWinsOverTheFilesCommTypeAndHandle) {
  // Handles that are no descriptor of the door's: with the sysop's line
  // named they are not looked at.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "0"}, {"1", "999"}, {"2", "999"}, {"2", "-1"}};
  // Type 0 would by itself mean a local caller, and the other handles would be refused. With the
  // sysop's line set, all four rows have to end as a remote caller on that line.
  for (const auto& [type, handle] : cases) {
    SCOPED_TRACE(type + "/" + handle);
    Fresh();
    int doorEnd = -1, ourEnd = -1;
    ASSERT_TRUE(testing_support::LoopbackPair(doorEnd, ourEnd));
    ::setenv("REELHOUSE_FOSSIL", ("fd:" + std::to_string(doorEnd)).c_str(), 1);
    const std::string option = Write(Door32(type, handle));
    const int code = RunProgram([&] {
      ParseCommandLine({option});
      for (const char c : std::string_view("HELLO")) SendByte(static_cast<std::uint8_t>(c));
      (void)CarrierDetect();
      return 0;
    });
    ASSERT_EQ(code, 0);
    EXPECT_FALSE(Runtime().LocalMode);
    EXPECT_FALSE(Runtime().DropFileLocal);
    // Records where the line came from, as the file's own handle must not replace it.
    EXPECT_TRUE(Runtime().DropLineBySysop);
    EXPECT_EQ(Runtime().LinkType, kLinkFossil);
    EXPECT_NE(ReadUntil(ourEnd, "HELLO").find("HELLO"), std::string::npos);
    // The driver ends before its descriptor is closed.
    platform::ResetFossil();
    ResetLink();
    close(ourEnd);
    close(doorEnd);
  }
}

TEST_F(Door32Test, HandleMinusOneIsStdioAndOptionsAfterTheFileStillWin) {
  // The stdio line itself is the test's own output, so it is not opened:
  // /L or /C after the file takes the call elsewhere.
  const std::string option = Write(Door32("2", "-1"));
  ASSERT_EQ(Parse({option, "/L"}).exitCode, 0);
  // For type 2 the handle -1 is turned into the setting stdio instead of a descriptor number. The
  // parse notes the setting, and the choice of link comes after the remaining options.
  EXPECT_EQ(Runtime().DropLineFossil, "stdio");
  EXPECT_TRUE(Runtime().LocalMode);
  EXPECT_EQ(Runtime().LinkType, kLinkNone);
  Fresh();
  ASSERT_EQ(Parse({option, "/C:2"}).exitCode, 0);
  EXPECT_FALSE(Runtime().LocalMode);
  EXPECT_EQ(Runtime().FossilPort, 1);
  EXPECT_EQ(Runtime().LinkType, kLinkInternal);
  // No driver was started for the noted line, so the test's own output stays untouched.
  EXPECT_EQ(platform::CurrentFossil(), nullptr);
  // Type 1 never means stdio: -1 is no tty.
  Fresh();
  EXPECT_EQ(Parse({Write(Door32("1", "-1"))}).abortCode, 5);
}

TEST(DropFileSocket, TelnetUnlessTheSettingSaysRaw) {
  // A variable of the test's own, passed by name, so that the setting of a real door is neither
  // read nor changed.
  const char* name = "REELHOUSE_TEST_SOCKET_KIND";
  // Raw must be written exactly so, in lower case. Unset, empty, RAW and an unknown word all fall
  // back to telnet.
  const std::vector<std::pair<const char*, std::string>> cases = {{nullptr, "fd:7"},  {"", "fd:7"},
                                                                  {"telnet", "fd:7"}, {"raw", "fd:7:raw"},
                                                                  {"RAW", "fd:7"},    {"x", "fd:7"}};
  for (const auto& [value, setting] : cases) {
    SCOPED_TRACE(value != nullptr ? value : "unset");
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
    EXPECT_EQ(SocketLineSetting(7, name), setting);
  }
  ::unsetenv(name);
}

// BBSDEV.DRP: nineteen lines, CR LF after each; a local caller with no
// log-off time unless a test changes a line.
struct BbsDevFile {
  std::array<std::string, 19> lines{"1.0",   "local", "",      "Jane Doe", "u-77",   "80",    "25",
                                    "Y",     "N",     "",      "",         "IBM437", "en-US", "Board 2.0",
                                    "Board", "Sys",   "sysop", "3",        "Y"};
  // Lines after the nineteenth, as a later minor version of the format may have.
  std::vector<std::string> appended;
  // n counts from 1 and must be within 1 to 19, as it is not checked. The returned reference lets
  // calls be chained on a temporary; the tables copy the result before that temporary ends.
  BbsDevFile& Set(int n, std::string value) {
    lines[static_cast<std::size_t>(n - 1)] = std::move(value);
    return *this;
  }
  [[nodiscard]] std::string Text() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    for (const std::string& line : appended) text += line + "\r\n";
    return text;
  }
};

class BbsDevTest : public DropFilesTest {
 protected:
  // The UARTs and the FOSSIL driver go with the fixture's fresh machine.
  void TearDown() override {
    ::unsetenv(kBbsDevVariable);
    ::unsetenv(kBbsDevSocketSetting);
    ResetLink();
    DropFilesTest::TearDown();
  }
  // Writes the file where BBSDEV_DRP names it.
  void Put(const std::string& text) {
    dir.Write("node/BBSDEV.DRP", text);
    ::setenv(kBbsDevVariable, Path().c_str(), 1);
  }
  // Starts from a fresh state, writes the file, points the variable at it and parses. The
  // arguments do not mention the file, since the variable alone leads to it.
  Outcome Run(const BbsDevFile& file, const std::vector<std::string>& arguments = {}) {
    Fresh();
    Put(file.Text());
    return Parse(arguments);
  }
  std::string Path() const { return Host("node/BBSDEV.DRP"); }
  // The log-off time that many seconds from the clock's now.
  std::string In(std::int64_t seconds) const {
    // Counted from the fixture's clock and not from the real time, so the minutes left are the
    // same whenever the tests run.
    const std::time_t at = static_cast<std::time_t>(clock.utcSeconds + seconds);
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[32];
    // Written in UTC with a Z at the end, 20 characters in all. Cutting the text to 19 removes
    // just the Z, which one of the bad files relies on.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
  }
};

TEST_F(BbsDevTest, ALocalFileGivesTheAliasScreenAndCharsetBeforeTheCommandLine) {
  // 30 minutes and 30 seconds are cut to 30 minutes and leave 28. The spare half minute keeps the
  // value clear of the edge.
  const Outcome outcome = Run(BbsDevFile().Set(7, "50").Set(12, "UTF-8").Set(11, In(30 * 60 + 30)));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.message;
  const RuntimeState& door = Runtime();
  EXPECT_EQ(door.CallerName, "Jane Doe");
  EXPECT_TRUE(door.CallerNameKnown);
  // The file has a user key, but it is not passed on as the caller's extra text.
  EXPECT_FALSE(door.CallerExtraKnown);
  EXPECT_EQ(door.TimeLeftMinutes, 28);
  EXPECT_EQ(door.ScreenLength, 49);
  EXPECT_EQ(door.CallerCharsetGiven, DropFileCharset::kUtf8);
  EXPECT_FALSE(door.CallerAsciiOnly);
  EXPECT_TRUE(door.DropFileLocal);
  EXPECT_TRUE(door.LocalMode);
  EXPECT_TRUE(door.BbsDevUsed);
}

TEST_F(BbsDevTest, TimeCharsetAndAnsiFields) {
  struct Case {
    std::string what;
    BbsDevFile file;
    std::vector<std::string> arguments;
    std::optional<std::int16_t> minutes;  // none: no time given
    DropFileCharset charset;
    bool asciiOnly;
  };
  // 1799 seconds are 29 whole minutes and leave 27, and five minutes are raised to the floor of 8.
  // Twenty years are far more minutes than 16 bits hold and must end at the ceiling of 90 instead
  // of wrapping. The names of character sets are matched in either case, and cp437 means the same
  // as IBM437.
  const std::vector<Case> cases = {
      {"no log-off time", BbsDevFile(), {}, std::nullopt, DropFileCharset::kCp437, false},
      {"five minutes", BbsDevFile().Set(11, In(5 * 60)), {}, 8, DropFileCharset::kCp437, false},
      {"a second short of 30 minutes",
       BbsDevFile().Set(11, In(30 * 60 - 1)),
       {},
       27,
       DropFileCharset::kCp437,
       false},
      {"hours", BbsDevFile().Set(11, In(200 * 60)), {}, 90, DropFileCharset::kCp437, false},
      {"/Z after", BbsDevFile().Set(11, In(60 * 60)), {"/Z:30"}, 28, DropFileCharset::kCp437, false},
      {"years", BbsDevFile().Set(11, In(20LL * 365 * 86400)), {}, 90, DropFileCharset::kCp437, false},
      {"lower-case name", BbsDevFile().Set(12, "utf-8"), {}, std::nullopt, DropFileCharset::kUtf8, false},
      {"cp437 alias", BbsDevFile().Set(12, "cp437"), {}, std::nullopt, DropFileCharset::kCp437, false},
      {"no ANSI", BbsDevFile().Set(8, "N"), {}, std::nullopt, DropFileCharset::kCp437, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = Run(c.file, c.arguments);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.message;
    const RuntimeState& door = Runtime();
    if (c.minutes) {
      EXPECT_TRUE(door.TimeLimitKnown);
      EXPECT_EQ(door.TimeLeftMinutes, *c.minutes);
    } else {
      // Without a log-off time the day stays as the default, just as with an empty command line.
      EXPECT_FALSE(door.TimeLimitKnown);
      EXPECT_EQ(door.TicksLeft.load(), 1440 * kTicksPerMinute);
    }
    EXPECT_EQ(door.CallerCharsetGiven, c.charset);
    EXPECT_EQ(door.CallerAsciiOnly, c.asciiOnly);
  }
}

TEST_F(BbsDevTest, ALaterMinorVersionMayAppendLines) {
  BbsDevFile file;
  // Minor version 12 is more than one digit, so the part after the point is read as a number.
  file.Set(1, "1.12");
  file.appended = {"something new", "and more"};
  const Outcome outcome = Run(file);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.message;
  EXPECT_EQ(Runtime().CallerName, "Jane Doe");
  // A bare LF ends a line too, and the last line needs no line end.
  Fresh();
  std::string text;
  for (const std::string& line : BbsDevFile().lines) text += line + "\n";
  // Takes away the line feed after the nineteenth line.
  text.pop_back();
  Put(text);
  ASSERT_EQ(Parse({}).exitCode, 0);
  EXPECT_EQ(Runtime().CallerName, "Jane Doe");
}

TEST_F(BbsDevTest, BadFilesEndWithCode5NamingTheFile) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int stream[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, stream), 0);
  // A good file to spoil. Its last line is Y, so cutting at the last Y with its line end leaves
  // exactly eighteen lines.
  const std::string nineteen = BbsDevFile().Text();
  struct Case {
    std::string what, text;
  };
  // The format is read strictly. C0 A0 is a blank written in two bytes where UTF-8 demands one, so
  // it is refused like a stray FF. A log-off time must lie after the present, so now is as bad as
  // past, and dates that do not exist are not moved to the next month. Flags and types count in
  // their exact case, and hexadecimal must be in capitals, although /I on the command line takes
  // either. A parameter is an error for local and stdio.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"eighteen lines", nineteen.substr(0, nineteen.rfind("Y\r\n"))},
      {"byte-order mark", "\xEF\xBB\xBF" + nineteen},
      {"not UTF-8", BbsDevFile().Set(4, "Jane \xFF").Text()},
      {"overlong UTF-8", BbsDevFile().Set(4, "J\xC0\xA0").Text()},
      {"major version 2", BbsDevFile().Set(1, "2.0").Text()},
      {"no minor version", BbsDevFile().Set(1, "1").Text()},
      {"minor not a number", BbsDevFile().Set(1, "1.x").Text()},
      {"blank at a field's end", BbsDevFile().Set(15, "Board ").Text()},
      {"control character", BbsDevFile().Set(13, "en\tUS").Text()},
      {"empty alias", BbsDevFile().Set(4, "").Text()},
      {"empty user key", BbsDevFile().Set(5, "").Text()},
      {"width 0", BbsDevFile().Set(6, "0").Text()},
      {"height past 65535", BbsDevFile().Set(7, "65536").Text()},
      {"ANSI y", BbsDevFile().Set(8, "y").Text()},
      {"RIP empty", BbsDevFile().Set(9, "").Text()},
      {"local display X", BbsDevFile().Set(19, "X").Text()},
      {"log-off past", BbsDevFile().Set(11, In(-60)).Text()},
      {"log-off now", BbsDevFile().Set(11, In(0)).Text()},
      {"log-off without Z", BbsDevFile().Set(11, In(600).substr(0, 19)).Text()},
      {"log-off on 30 February", BbsDevFile().Set(11, "2099-02-30T10:00:00Z").Text()},
      {"log-off hour 24", BbsDevFile().Set(11, "2099-01-01T24:00:00Z").Text()},
      {"an encoding the door cannot send", BbsDevFile().Set(12, "windows-1252").Text()},
      {"unknown type", BbsDevFile().Set(2, "telnet").Text()},
      {"type in capitals", BbsDevFile().Set(2, "LOCAL").Text()},
      {"local with a parameter", BbsDevFile().Set(3, "0").Text()},
      {"stdio with a parameter", BbsDevFile().Set(2, "stdio").Set(3, "1").Text()},
      {"winserial", BbsDevFile().Set(2, "winserial").Set(3, "5").Text()},
      {"socket without a number", BbsDevFile().Set(2, "socket").Text()},
      {"socket on a pipe", BbsDevFile().Set(2, "socket").Set(3, std::to_string(pipeFds[1])).Text()},
      {"serial on a socket", BbsDevFile().Set(2, "serial").Set(3, std::to_string(stream[0])).Text()},
      {"uart at another base", BbsDevFile().Set(2, "uart").Set(3, "0220,5").Text()},
      {"uart IRQ 16", BbsDevFile().Set(2, "uart").Set(3, "03F8,16").Text()},
      {"uart in lower case", BbsDevFile().Set(2, "uart").Set(3, "03f8,4").Text()},
      {"fossil port 255", BbsDevFile().Set(2, "fossil").Set(3, "255").Text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Put(c.text);
    const Outcome outcome = Parse({});
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_EQ(outcome.abortCode, 5);
    // The path is repeated as the variable gave it.
    EXPECT_EQ(outcome.message, "Error in " + Path() + ".  Check implementation.");
    EXPECT_EQ(Runtime().LinkType, kLinkNone);
  }
  for (const int fd : {pipeFds[0], pipeFds[1], stream[0], stream[1]}) close(fd);
}

TEST_F(BbsDevTest, TheCommandLinesDropFileIsPassedOverOptionsAfterItStillAct) {
  // Door.Sys describes a remote caller with another name. Its 60 minutes equal the log-off time of
  // the other file, so the name and LocalMode are what tell which of the two was read.
  dir.Write("Door.Sys", TextFile({{1, "DOOR CALLER"}, {4, "60"}, {2, "1"}}));
  const BbsDevFile file = BbsDevFile().Set(11, In(60 * 60));
  // A drop-file option, /9 among them, is neither read nor a duplicate.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{Opt("/D")}, {"/9"}, {Opt("/D"), "/9"}}) {
    const Outcome outcome = Run(file, arguments);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.message;
    EXPECT_EQ(Runtime().CallerName, "Jane Doe");
    EXPECT_EQ(Runtime().TimeLeftMinutes, 58);
    EXPECT_TRUE(Runtime().LocalMode);
  }
  // /N after it names the caller; /C after a local file is passed over.
  ASSERT_EQ(Run(file, {"/N:The_Sysop", "/C:2"}).exitCode, 0);
  EXPECT_EQ(Runtime().CallerName, "The Sysop");
  EXPECT_TRUE(Runtime().LocalMode);
  EXPECT_FALSE(Runtime().ComPortGiven);
  // BBSDEV_DRP naming no file: the command line's drop file, as always.
  Fresh();
  ::setenv(kBbsDevVariable, Host("nowhere/BBSDEV.DRP").c_str(), 1);
  ASSERT_EQ(Parse({Opt("/D")}).exitCode, 0);
  EXPECT_EQ(Runtime().CallerName, "DOOR CALLER");
  EXPECT_FALSE(Runtime().BbsDevUsed);
  EXPECT_FALSE(Runtime().LocalMode);
}

TEST_F(BbsDevTest, ASocketIsTheFossilTelnetLineOnIt) {
  int doorEnd = -1, ourEnd = -1;
  ASSERT_TRUE(testing_support::LoopbackPair(doorEnd, ourEnd));
  Fresh();
  // The parameter is the number of the door's own end of the connection; the test keeps the other
  // end to read from.
  Put(BbsDevFile().Set(2, "socket").Set(3, std::to_string(doorEnd)).Text());
  const int code = RunProgram([&] {
    ParseCommandLine({});
    for (const char c : std::string_view("HELLO\xFF")) SendByte(static_cast<std::uint8_t>(c));
    (void)CarrierDetect();
    return 0;
  });
  ASSERT_EQ(code, 0);
  EXPECT_FALSE(Runtime().LocalMode);
  EXPECT_EQ(Runtime().LinkType, kLinkFossil);
  // The socket is handed on as a setting for the FOSSIL line, with no :raw at the end, which is
  // why FF arrives doubled.
  EXPECT_EQ(Runtime().DropLineFossil, "fd:" + std::to_string(doorEnd));
  EXPECT_NE(ReadUntil(ourEnd, "HELLO\xFF\xFF").find("HELLO\xFF\xFF"), std::string::npos);
  // The driver ends before its descriptor is closed.
  platform::ResetFossil();
  close(ourEnd);
  close(doorEnd);
}

TEST_F(BbsDevTest, SerialKindsBecomeThePortsTheDoorHas) {
  struct Case {
    std::string type, parameter;
    std::uint16_t port;
    std::uint8_t irq;
  };
  // Another base address than COM1-COM4's was refused above.
  const std::vector<Case> cases = {
      {"uart", "02F8,3", 1, 3}, {"uart", "03F8,11", 0, 11}, {"fossil", "0", 0, 4}, {"fossil", "3", 3, 3}};
  // A uart names its base address and IRQ: 02F8 is the second port, number 1, and the IRQ may
  // differ from the port's usual one, as 11 does on 03F8. A fossil parameter is the port number
  // itself, counted from 0, and the IRQ then follows from the port: 4 for port 0 and 3 for port 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.parameter);
    const Outcome outcome = Run(BbsDevFile().Set(2, c.type).Set(3, c.parameter));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.message;
    EXPECT_FALSE(Runtime().LocalMode);
    EXPECT_EQ(Runtime().FossilPort, c.port);
    EXPECT_EQ(Runtime().Irq, c.irq);
    EXPECT_EQ(Runtime().PortBase, ComBaseTable[c.port]);
    EXPECT_EQ(Runtime().LinkType, kLinkInternal);  // no FOSSIL driver here
    // The port free for the next case.
    platform::ShutdownUarts();
  }
  const Outcome outcome = Run(BbsDevFile().Set(2, "uart").Set(3, "03F8,11"));
  ASSERT_EQ(outcome.exitCode, 0);
  // IRQ 11 is above 7, so it belongs to the second interrupt controller and needs that
  // controller's mask as well.
  EXPECT_TRUE(Runtime().IrqOnSlave);
  EXPECT_EQ(Runtime().PicMask2, PicMask2Table[11]);
}

}  // namespace
}  // namespace reelhouse::door::testing
