// update as the door runs it: a real process on a small board, judged by its
// exit code, its report and the bytes of USERS.DAT.
#include <gtest/gtest.h>

#include <functional>

#include "update/update.h"
#include "update/update_board.h"

namespace reelhouse::update::testing {
namespace {

const std::vector<std::string> kUsers = {"SYSOP", "BOB", "ALICE", "CAROL"};

std::string UsersWithCounters(const std::vector<std::string>& names, int record, std::int32_t kilobytes,
                              std::uint16_t count) {
  std::string users = MakeUserFile(names);
  SetCounters(users, record, kilobytes, count);
  return users;
}

TEST(UpdateProgram, CreditsThousandsOfBytesAndOneDownload) {
  struct Case {
    std::size_t bytes;
    std::int32_t kilobytes;
  } cases[] = {{999, 0}, {1000, 1}, {1999, 1}, {2000, 2}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Board board;
    const std::string before = UsersWithCounters(kUsers, 2, 100, 7);
    board.WriteUsers(before);
    board.WriteSentFile(c.bytes);
    const ProcessResult result = board.Run();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    ExpectOnlyCountersChanged(before, board.Users(), 2, 100 + c.kilobytes, 8);
  }
}

TEST(UpdateProgram, OnlyTheHighestExactMatchIsCredited) {
  Board board;
  // Record 0 and 3 carry the name too; case and a trailing blank differ in 1 and 2.
  const std::string before = MakeUserFile({"ALICE", "alice", "ALICE ", "ALICE", "BOB", "ALICE", "ALIC"});
  board.WriteUsers(before);
  ASSERT_EQ(board.Run().exitCode, 0);
  ExpectOnlyCountersChanged(before, board.Users(), 5, KilobytesIn(before, 5) + 1,
                            static_cast<std::uint16_t>(CountIn(before, 5) + 1));
}

// A board that writes DOOR32.SYS or BBSDEV.DRP names it in the control
// file: the caller is the real name on the sixth line, or the alias on the
// fourth, whatever case the file's name is written in. Another line names
// another user, so only the right one may count.
TEST(UpdateProgram, Door32AndBbsDevDropFilesGiveTheNameFromTheirOwnLine) {
  const std::string door32 = "2\n5\n38400\nBoard 1.0\n3\nALICE\nali\n10\n45\nBOB\n1\n";
  const std::string bbsDev =
      "1.0\r\nstdio\r\n\r\nALICE\r\n77\r\n80\r\n25\r\nY\r\nN\r\nBOB\r\n\r\nIBM437\r\nen\r\n"
      "Board 1.0\r\nBoard\r\nsysop\r\n10\r\n1\r\nN\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"DOOR32.SYS", door32}, {"door32.sys", door32}, {"BBSDEV.DRP", bbsDev}, {"bbsdev.drp", bbsDev}};
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    Board board;
    const std::string before = MakeUserFile(kUsers);
    board.WriteUsers(before);
    board.dir.Write("DROP/" + name, text);
    board.control[7] = "C:\\DROP\\" + name;
    ASSERT_EQ(board.Run().exitCode, 0);
    ExpectOnlyCountersChanged(before, board.Users(), 2, KilobytesIn(before, 2) + 1,
                              static_cast<std::uint16_t>(CountIn(before, 2) + 1));
  }
}

// A user file far longer than one read of the scan: the match is found
// wherever it lies, block edges and the last record included.
TEST(UpdateProgram, FindsTheCallerAnywhereInALongUserFile) {
  constexpr int kCount = 1201;
  std::vector<std::string> names;
  for (int i = 0; i < kCount; ++i) names.push_back("USER " + std::to_string(i));
  for (int record : {1, 511, 512, 513, 1024, 1025, kCount - 1}) {
    SCOPED_TRACE(record);
    Board board;
    std::vector<std::string> withCaller = names;
    withCaller[record] = "ALICE";
    const std::string before = MakeUserFile(withCaller);
    board.WriteUsers(before);
    ASSERT_EQ(board.Run().exitCode, 0);
    ExpectOnlyCountersChanged(before, board.Users(), record, KilobytesIn(before, record) + 1,
                              static_cast<std::uint16_t>(CountIn(before, record) + 1));
  }
}

// Record numbers are 16-bit: in a file longer than 32,768 records the name
// in record 32,768 is out of reach and record 32,767 is the highest credited.
TEST(UpdateProgram, NoRecordPastNumber32767IsLookedAt) {
  std::vector<std::string> names(32770, "SOMEONE");
  names[32767] = "ALICE";
  names[32768] = "ALICE";
  Board board;
  const std::string before = MakeUserFile(names);
  board.WriteUsers(before);
  ASSERT_EQ(board.Run().exitCode, 0);
  ExpectOnlyCountersChanged(before, board.Users(), 32767, KilobytesIn(before, 32767) + 1,
                            static_cast<std::uint16_t>(CountIn(before, 32767) + 1));
}

TEST(UpdateProgram, WrapsBothCountersWithoutComplaint) {
  Board board;
  const std::string before = UsersWithCounters(kUsers, 2, 0x7FFFFFFF, 0xFFFF);
  board.WriteUsers(before);
  const ProcessResult result = board.Run();
  EXPECT_EQ(result.exitCode, 0);
  ExpectOnlyCountersChanged(before, board.Users(), 2, INT32_MIN, 0);
}

TEST(UpdateProgram, NoMatchingRecordLeavesUserFileAsItWasAndEndsWithOne) {
  std::string recordZeroAndPartial = MakeUserFile({"ALICE", "ALICE"});
  recordZeroAndPartial.pop_back();
  const std::string cases[] = {
      "",                       // no records at all
      MakeUserFile({"ALICE"}),  // record 0 is never looked at
      recordZeroAndPartial,     // a trailing partial record is not a record
      MakeUserFile({"SYSOP", "alice", "ALICE ", " ALICE", "ALICEA"}),
  };
  for (const std::string& users : cases) {
    SCOPED_TRACE(users.size());
    Board board;
    board.WriteUsers(users);
    const ProcessResult result = board.Run();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(board.Users(), users);
  }
}

TEST(UpdateProgram, CallerNameIsTheTenthDosTextLineOfTheDropFile) {
  const std::string longName(300, 'N');
  struct Case {
    const char* what;
    std::string drop;
    int record;
  } cases[] = {
      {"fewer than ten lines: empty name", "1\r\n2\r\n3\r\n", 2},
      {"Ctrl-Z ends the text",
       "1\r\n2\r\n3\r\n4\r\n\x1A"
       "6\r\n7\r\n8\r\n9\r\nALICE\r\n",
       2},
      {"CR alone ends a line", "1\r2\r3\r4\r5\r6\r7\r8\r9\rALICE\r", 1},
      {"LF alone ends a line", "1\n2\n3\n4\n5\n6\n7\n8\n9\nALICE", 1},
      {"a long line is cut to 255", MakeDropFile(longName), 3},
      {"no blanks are trimmed", MakeDropFile("ALICE "), 4},
  };
  const std::vector<std::string> names = {"SYSOP", "ALICE", "", longName.substr(0, 255), "ALICE "};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    const std::string before = MakeUserFile(names);
    board.WriteUsers(before);
    board.WriteDrop(c.drop);
    ASSERT_EQ(board.Run().exitCode, 0);
    ExpectOnlyCountersChanged(before, board.Users(), c.record, KilobytesIn(before, c.record) + 1,
                              static_cast<std::uint16_t>(CountIn(before, c.record) + 1));
  }
}

TEST(UpdateProgram, SentFileIsDownloadDirFollowedDirectlyByTheArgument) {
  Board board;
  board.control[1] = "C:\\DL\\PRE";
  board.sentName = "FILE.ZIP";
  board.dir.Write("DL/PREFILE.ZIP", std::string(5000, 'y'));
  const std::string before = UsersWithCounters(kUsers, 2, 1, 1);
  board.WriteUsers(before);
  ASSERT_EQ(board.Run().exitCode, 0);
  ExpectOnlyCountersChanged(before, board.Users(), 2, 6, 2);
}

TEST(UpdateProgram, OnlyTheFirstArgumentCounts) {
  Board board;
  board.WriteSentFile(3000);
  board.dir.Write("DL/OTHER.ZIP", std::string(9000, 'y'));
  const std::string before = UsersWithCounters(kUsers, 2, 0, 0);
  board.WriteUsers(before);
  board.WriteControl();
  const ProcessResult result =
      RunUpdateProcess(board.Root() / "HOME", {"FILE.ZIP", "OTHER.ZIP"}, {board.DrivesEntry()});
  ASSERT_EQ(result.exitCode, 0);
  ExpectOnlyCountersChanged(before, board.Users(), 2, 3, 1);
}

// Each failure ends at once with its report; what happened to USERS.DAT
// follows from how far the steps got.
TEST(UpdateProgram, FailuresReportTheOperationAndEndWithTheErrorNumber) {
  struct Case {
    const char* report;
    std::function<void(Board&)> arrange;
    bool credited;
  } cases[] = {
      {"Runtime error 002 at OpenControlFile.\n",
       [](Board& b) { b.control.clear(); },  // marker: no control file written
       false},
      {"Runtime error 002 at OpenSentFile.\n", [](Board& b) { b.sentName = "MISSING.ZIP"; }, false},
      {"Runtime error 002 at OpenDropFile.\n", [](Board& b) { b.control[7] = "C:\\DROP\\NONE.SYS"; }, false},
      {"Runtime error 003 at OpenDropFile.\n", [](Board& b) { b.control[7] = "C:\\NODIR\\DOOR.SYS"; }, false},
      {"Runtime error 002 at OpenUserFile.\n", [](Board& b) { b.control[6] = "C:\\DATA\\NOUSERS.DAT"; },
       false},
      {"Runtime error 003 at ChangeToUserDataDir.\n", [](Board& b) { b.control[9] = "C:\\NOWHERE"; }, false},
      {"Runtime error 015 at ChangeToUserDataDir.\n", [](Board& b) { b.control[9] = "Q:\\DATA"; }, false},
      {"Runtime error 002 at OpenUsersDat.\n", [](Board& b) { b.control[9] = "C:\\HOME"; }, false},
      // The lookup ran on a longer copy: record 5 lies past the end of USERS.DAT.
      {"Runtime error 100 at ReadUserRecord.\n",
       [](Board& b) {
         b.dir.Write("COPY/USERS.DAT", MakeUserFile({"SYSOP", "BOB", "ALICE", "CAROL", "DAVE", "ALICE"}));
         b.control[6] = "C:\\COPY\\USERS.DAT";
       },
       false},
      // A failure on the way back comes after the record was written.
      {"Runtime error 003 at ChangeToHomeDir.\n", [](Board& b) { b.control[8] = "C:\\GONE"; }, true},
      {"Runtime error 015 at ChangeToHomeDir.\n", [](Board& b) { b.control[8] = "Q:"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    Board board;
    const std::string before = UsersWithCounters(kUsers, 2, 40, 4);
    board.WriteUsers(before);
    c.arrange(board);
    ProcessResult result;
    if (board.control.empty()) {
      result = RunUpdateProcess(board.Root() / "HOME", {board.sentName}, {board.DrivesEntry()});
    } else {
      result = board.Run();
    }
    EXPECT_EQ(result.output, c.report);
    EXPECT_EQ(result.exitCode, std::stoi(std::string(c.report).substr(14, 3)));
    if (c.credited) {
      ExpectOnlyCountersChanged(before, board.Users(), 2, 41, 5);
    } else {
      EXPECT_EQ(board.Users(), before);
    }
  }
}

}  // namespace
}  // namespace reelhouse::update::testing
