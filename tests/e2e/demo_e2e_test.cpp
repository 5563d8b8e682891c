// The demo as a newcomer runs it: make_board writes a fresh board, the bridge
// runs the door on it as a remote session, and this test is the user's
// terminal in front of the bridge, downloading a taped file to ./downloads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "support/board_files.h"
#include "support/line_receiver.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "update/update.h"

namespace reelhouse {
namespace {

using namespace std::chrono_literals;
using testing_support::Bin;
using testing_support::Capture;
using testing_support::Little;
using testing_support::PtyOptions;
using testing_support::PtyProcess;
using testing_support::TempDir;

// Settings of the machine the test runs on are not the demo's.
const char* const kCleanEnvironment =
    "env -u REELHOUSE_DRIVES -u REELHOUSE_TAPES -u REELHOUSE_CONSOLE -u COMSPEC -u REELHOUSE_DOSDIRS "
    "-u REELHOUSE_DIR_HANDOVER -u REELHOUSE_LINE -u REELHOUSE_FOSSIL ";

class DemoE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string made = Capture("cd " + work.path().string() + " && " + kCleanEnvironment +
                                     Bin("make_board") + " board 2>&1");
    ASSERT_NE(made.find("FILELIST.DAT with 12 entries"), std::string::npos) << made;
    board = work.path() / "board";
  }

  void StartBridge() {
    PtyOptions options;
    options.argv = {Bin("bridge"), "board"};
    options.env = {"REELHOUSE_DRIVES", "REELHOUSE_TAPES",   "REELHOUSE_CONSOLE",
                   "COMSPEC",          "REELHOUSE_DOSDIRS", "REELHOUSE_DIR_HANDOVER",
                   "REELHOUSE_LINE",   "REELHOUSE_FOSSIL",  "TERM=xterm-256color"};
    options.cwd = work.path().string();
    bridge = std::make_unique<PtyProcess>(options);
  }

  void Keys(const std::string& keys, const std::string& thenShown, std::chrono::milliseconds wait = 15s) {
    bridge->Write(keys);
    ASSERT_TRUE(bridge->WaitForText(thenShown, wait))
        << "after \"" << keys << "\" waiting for \"" << thenShown << "\"; the screen:\n"
        << bridge->screen().Text() << "\ndoor.log:\n"
        << Capture("cat " + (board / "door.log").string());
  }

  // The file as it lies on its tape volume.
  std::string FromTape(const std::string& volume, const std::string& name) {
    return Capture("tar -xOf " + (board / "TAPES" / (volume + ".tar")).string() + " " + name);
  }

  // Pumps the terminal until the download has the given size (the received
  // file is the judge; the protocol's own ending may linger).
  bool WaitForDownload(const std::filesystem::path& path, std::uintmax_t size) {
    return bridge->WaitUntil([&](const auto&) { return testing_support::FileHasSize(path, size); }, 60s);
  }

  TempDir work;
  std::filesystem::path board;
  std::unique_ptr<PtyProcess> bridge;
};

TEST_F(DemoE2e, ZmodemDownloadFromTapeLandsInDownloadsAndIsCredited) {
  StartBridge();
  ASSERT_TRUE(bridge->WaitForText("\"2\" ANSI Monochrome", 15s)) << bridge->screen().Text();
  Keys("1", "Enter [L] for File List and Descriptions or [D] to Download Files");
  Keys("d", "WHAT FILE DO YOU WANT TO DOWNLOAD?");
  Keys("TESTFILE.ZIP\r", "**Note [S] command only works on .ZIP and .ARJ files**");
  // Code page 437 box and arrow characters reach the user's terminal as UTF-8.
  Keys("d", "PROTOCOL CHOICE \u2500\u2500\u2500\u25BA");

  const std::string expected = FromTape("001", "TESTFILE.ZIP");
  ASSERT_GT(expected.size(), 12000u);
  bridge->Write("1\r");
  const auto received = work.path() / "downloads" / "TESTFILE.ZIP";
  ASSERT_TRUE(WaitForDownload(received, expected.size())) << bridge->screen().Text();
  EXPECT_TRUE(work.Read("downloads/TESTFILE.ZIP") == expected);

  ASSERT_TRUE(bridge->WaitForText("Exit Reelhouse Y/N ?", 45s)) << bridge->screen().Text();
  EXPECT_TRUE(bridge->screen().Contains("ZMODEM done: received TESTFILE.ZIP")) << bridge->screen().Text();
  const std::string users = work.Read("board/DATA/USERS.DAT");
  const std::size_t alice = 2 * update::kUserRecordSize;
  ASSERT_EQ(users.size(), 3 * update::kUserRecordSize);
  EXPECT_EQ(Little(users, alice + update::kDownloadCountOffset, 2), 1u);
  EXPECT_EQ(Little(users, alice + update::kDownloadKilobytesOffset, 4), expected.size() / 1000);
  EXPECT_EQ(Little(users, update::kUserRecordSize + update::kDownloadCountOffset, 2), 0u);  // the sysop
  EXPECT_EQ(Capture(Bin("make_board") + " --show-user " + board.string()),
            "ALICE: 1 download, " + std::to_string(expected.size() / 1000) + " KB\n");
  // The restored copy is gone again.
  EXPECT_TRUE(std::filesystem::is_empty(board / "DOWNLOAD"));

  bridge->Write("y");
  const auto code = bridge->WaitExit(15s);
  ASSERT_TRUE(code.has_value()) << bridge->screen().Text();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(bridge->screen().Contains("the door ended with code 0")) << bridge->screen().Text();
}

// Ctrl-] q hangs up: the door sees its carrier go and ends, and so does the bridge.
TEST_F(DemoE2e, HangUpKeyEndsTheCall) {
  StartBridge();
  ASSERT_TRUE(bridge->WaitForText("\"2\" ANSI Monochrome", 15s)) << bridge->screen().Text();
  Keys("1", "Enter [L] for File List and Descriptions or [D] to Download Files");
  bridge->Write("\x1dq");
  const auto code = bridge->WaitExit(10s);
  ASSERT_TRUE(code.has_value()) << bridge->screen().Text();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(bridge->screen().Contains("hanging up")) << bridge->screen().Text();
  EXPECT_TRUE(bridge->screen().Contains("the door ended with code 0")) << bridge->screen().Text();
}

}  // namespace
}  // namespace reelhouse

namespace reelhouse {
namespace {

// YMODEM and XMODEM senders give no sign a terminal could start on: the user
// starts the receiver with the bridge's own key after choosing the protocol.
struct KeyedCase {
  const char* name;
  const char* protocolChoice;
  const char* bridgeKeys;
  const char* file;
  const char* volume;
  bool padded;  // XMODEM fills the last block with Ctrl-Z
};

void PrintTo(const KeyedCase& c, std::ostream* out) { *out << c.name; }

class DemoKeyedE2e : public DemoE2e, public ::testing::WithParamInterface<KeyedCase> {};

TEST_P(DemoKeyedE2e, ReceiverStartedWithTheBridgeKey) {
  const KeyedCase& c = GetParam();
  StartBridge();
  ASSERT_TRUE(bridge->WaitForText("\"2\" ANSI Monochrome", 15s)) << bridge->screen().Text();
  Keys("1", "Enter [L] for File List and Descriptions or [D] to Download Files");
  Keys("d", "WHAT FILE DO YOU WANT TO DOWNLOAD?");
  Keys(std::string(c.file) + "\r", "**Note [S] command only works on .ZIP and .ARJ files**");
  Keys("d", "PROTOCOL CHOICE");
  // The driver forgets what came on the line before it started, so the
  // receiver is started once the door's log says the send has begun (the
  // driver says so after it has let go of the line's old input).
  bridge->Write(c.protocolChoice);
  ASSERT_TRUE(bridge->WaitUntil(
      [&](const auto&) { return work.Read("board/door.log").find("dsz: sending") != std::string::npos; },
      15s))
      << bridge->screen().Text();
  bridge->Write(c.bridgeKeys);

  const std::string expected = FromTape(c.volume, c.file);
  ASSERT_FALSE(expected.empty());
  const std::size_t size = c.padded ? (expected.size() + 127) / 128 * 128 : expected.size();
  const auto received = work.path() / "downloads" / c.file;
  ASSERT_TRUE(WaitForDownload(received, size)) << bridge->screen().Text();
  const std::string got = work.Read(std::string("downloads/") + c.file);
  EXPECT_TRUE(got.substr(0, expected.size()) == expected);
  EXPECT_EQ(got.substr(expected.size()), std::string(size - expected.size(), '\x1A'));
  ASSERT_TRUE(bridge->WaitForText("Exit Reelhouse Y/N ?", 45s)) << bridge->screen().Text();
  EXPECT_EQ(Capture(Bin("make_board") + " --show-user " + board.string()),
            "ALICE: 1 download, " + std::to_string(expected.size() / 1000) + " KB\n");
  bridge->Write("y");
  const auto code = bridge->WaitExit(15s);
  ASSERT_TRUE(code.has_value()) << bridge->screen().Text();
  EXPECT_EQ(*code, 0);
}

INSTANTIATE_TEST_SUITE_P(Protocols, DemoKeyedE2e,
                         ::testing::Values(KeyedCase{"YmodemArj", "3\r",
                                                     "\x1d"
                                                     "b",
                                                     "STARTREK.ARJ", "002", false},
                                           KeyedCase{"XmodemPlain", "4\r",
                                                     "\x1d"
                                                     "xBBSLIST.TXT\r",
                                                     "BBSLIST.TXT", "001", true}),
                         [](const ::testing::TestParamInfo<KeyedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace reelhouse
