// Several nodes on one board: the demo board's two nodes, each with its own
// home and download folder, sharing the catalogue, the tapes and USERS.DAT.
// Each door's caller is on a pseudo-terminal of its own (the UART model on
// COM1) and each sysop's screen on another.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/board_fixture.h"
#include "support/board_files.h"
#include "support/line_receiver.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "support/terminal_side.h"
#include "update/update.h"

namespace reelhouse {
namespace {

using namespace std::chrono_literals;
using testing_support::Bin;
using testing_support::Capture;
using testing_support::LineReceiver;
using testing_support::Little;
using testing_support::Pty;
using testing_support::PtyOptions;
using testing_support::PtyProcess;
using testing_support::TempDir;
using testing_support::TerminalSide;

// One node's door and the two terminals in front of it.
struct Node {
  // The pseudo-terminals are declared first and so destroyed last, after the door and the two
  // terminal readers that use their master sides.
  Pty callerPty;
  Pty localPty;
  std::unique_ptr<PtyProcess> door;
  std::unique_ptr<TerminalSide> caller;
  std::unique_ptr<TerminalSide> local;

  // The door's own terminal carries the children's reports: read it too.
  void PumpAll() {
    // Output that nobody reads fills a pseudo-terminal and blocks its writer, so this runs while
    // the test waits for something else. The caller's line is left out on purpose: during a
    // transfer its bytes belong to the receiver.
    if (door) door->Pump();
    if (local) local->Pump(0ms);
  }
  void Keys(const std::string& keys, const std::string& thenShown) {
    caller->Write(keys);
    ASSERT_TRUE(caller->WaitForText(thenShown, 20s))
        << "after \"" << keys << "\" waiting for \"" << thenShown << "\":\n"
        << caller->Screen().Text();
  }
};

class NodesE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears four variables so that the tester's own settings do not shape the board, and joins
    // the error output to the text so that a failure shows it.
    const std::string made =
        Capture("cd " + work.path().string() +
                " && env -u REELHOUSE_DRIVES -u REELHOUSE_TAPES -u REELHOUSE_CONSOLE -u COMSPEC " +
                Bin("make_board") + " board 2>&1");
    // The tool's closing words stand for its success. If they are missing, the fatal failure in
    // SetUp keeps the test body from running.
    ASSERT_NE(made.find("a second node at home in NODE2"), std::string::npos) << made;
    board = work.path() / "board";
  }

  // The door for a node, started in its home with its own drop file.
  std::unique_ptr<Node> Start(const std::filesystem::path& home, const std::string& dropFolder) {
    auto node = std::make_unique<Node>();
    PtyOptions options;
    // The drop file's folder is passed as a DOS path, such as C:\NODE1, apart from the home, which
    // is the working directory. The first node's home is the board's root while its drop file is
    // in NODE1.
    options.argv = {Bin("reelhous"), "/C:1", "/S:C:\\" + dropFolder};
    options.env = testing_support::DoorEnvironment(board, board / "TAPES",
                                                   "REELHOUSE_CONSOLE=" + node->localPty.SlavePath());
    options.env.push_back("REELHOUSE_COM1=" + node->callerPty.SlavePath());
    options.cwd = home.string();
    node->door = std::make_unique<PtyProcess>(options);
    node->callerPty.CloseSlave();
    node->caller = std::make_unique<TerminalSide>(node->callerPty.Master());
    node->local = std::make_unique<TerminalSide>(node->localPty.Master());
    // A plain pointer is enough: the callbacks belong to the node's own members, and returning the
    // unique_ptr does not move the Node itself.
    Node* raw = node.get();
    node->caller->alsoPump = [raw] { raw->PumpAll(); };
    // Pumps the door alone; PumpAll would pump the local screen from within its own wait.
    node->local->alsoPump = [raw] {
      if (raw->door) raw->door->Pump();
    };
    return node;
  }

  // The nodes are locals of the tests, so they are destroyed before this folder is.
  TempDir work;
  std::filesystem::path board;
};

TEST_F(NodesE2e, ASecondDoorInARunningNodesHomeIsRefusedBeforeItsCallerSeesAnything) {
  auto first = Start(board, "NODE1");
  // The first door must be at its prompt before the second starts; otherwise it would be open
  // which of the two gets the home.
  ASSERT_TRUE(first->caller->WaitForText("\"2\" ANSI Monochrome", 15s)) << first->caller->Screen().Text();

  auto second = Start(board, "NODE1");
  const auto code = second->door->WaitExit(10s);
  ASSERT_TRUE(code.has_value()) << second->local->Screen().Text();
  EXPECT_EQ(*code, 255);
  // The door has ended: whatever it wrote is in the terminals' buffers now.
  second->local->Pump();
  second->caller->Pump();
  const std::string sysop = second->local->Screen().Text();
  EXPECT_NE(sysop.find("C:\\ is in use by another running node."), std::string::npos) << sysop;
  EXPECT_NE(sysop.find("needs its own home and download folder"), std::string::npos) << sysop;
  // Compares the raw bytes, not the screen, so even a control sequence sent to the caller would
  // fail the test.
  EXPECT_EQ(second->caller->Raw(), "");
  // The refusal also goes to the log in the shared home, there as two lines joined by CR LF.
  const std::string log = work.Read("board/DRL.LOG");
  EXPECT_NE(
      log.find(
          "C:\\ is in use by another running node.\r\nEach node needs its own home and download folder."),
      std::string::npos)
      << log;

  // The first node's caller goes on as if nothing happened.
  first->Keys("1", "Enter [L] for File List");
  first->Keys("x", "Exit Reelhouse Y/N ?");
  first->caller->Write("y");
  const auto firstCode = first->door->WaitExit(10s);
  ASSERT_TRUE(firstCode.has_value());
  EXPECT_EQ(*firstCode, 0);

  // Its folders are free again: a door starts there now.
  auto third = Start(board, "NODE1");
  ASSERT_TRUE(third->caller->WaitForText("\"2\" ANSI Monochrome", 15s)) << third->local->Screen().Text();
}

// SIGKILL cannot be caught, so the door gets no chance to tidy up. Its claim on the home has to
// end with the process for the next door to start.
TEST_F(NodesE2e, AKilledDoorLeavesNothingInTheWay) {
  auto first = Start(board, "NODE1");
  ASSERT_TRUE(first->caller->WaitForText("\"2\" ANSI Monochrome", 15s)) << first->caller->Screen().Text();
  first->door->Signal(SIGKILL);
  // Waits for the end itself, whatever the code, so that the next door does not meet one still
  // dying.
  ASSERT_TRUE(first->door->WaitExit(10s).has_value());
  auto next = Start(board, "NODE1");
  ASSERT_TRUE(next->caller->WaitForText("\"2\" ANSI Monochrome", 15s)) << next->local->Screen().Text();
}

TEST_F(NodesE2e, TwoNodesDownloadTheSameFileAtOnceAndBothAreCredited) {
  std::vector<std::unique_ptr<Node>> nodes;
  nodes.push_back(Start(board, "NODE1"));
  nodes.push_back(Start(board / "NODE2", "NODE2"));
  // Takes the nodes one after the other as far as the protocol prompt and leaves them there, so
  // both restored copies are on disk together.
  for (auto& node : nodes) {
    ASSERT_TRUE(node->caller->WaitForText("\"2\" ANSI Monochrome", 15s)) << node->caller->Screen().Text();
    node->Keys("1", "Enter [L] for File List");
    node->Keys("d", "WHAT FILE DO YOU WANT TO DOWNLOAD?");
    node->Keys("TESTFILE.ZIP\r", "**Note [S] command only works");
    node->Keys("d", "PROTOCOL CHOICE");
  }
  // Both restored copies lie in their own node's download folder.
  EXPECT_TRUE(std::filesystem::exists(board / "DOWNLOAD" / "TESTFILE.ZIP"));
  EXPECT_TRUE(std::filesystem::exists(board / "NODE2" / "DOWNLOAD" / "TESTFILE.ZIP"));
  const std::string expected =
      Capture("tar -xOf " + (board / "TAPES" / "001.tar").string() + " TESTFILE.ZIP");
  // If tar failed, the expected text would be empty or short and the comparisons below would prove
  // little.
  ASSERT_GT(expected.size(), 12000u);

  // Both doors are told to send before a receiver starts, so the two transfers overlap.
  for (auto& node : nodes) node->caller->Write("1\r");
  std::vector<std::unique_ptr<TempDir>> inboxes;
  std::vector<std::unique_ptr<LineReceiver>> receivers;
  for (auto& node : nodes) {
    // Both files are called TESTFILE.ZIP, so each receiver gets a folder of its own.
    inboxes.push_back(std::make_unique<TempDir>());
    // rz reads the caller's master side directly; until the receivers are cleared, the test leaves
    // that line to them.
    receivers.push_back(std::make_unique<LineReceiver>(testing_support::ReceiveOptions{
        {"rz", "-b", "-y"}, node->callerPty.Master(), false, inboxes.back()->path()}));
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const auto path = inboxes[i]->path() / "TESTFILE.ZIP";
    EXPECT_TRUE(receivers[i]->Wait(90s, [&] {
      // While one node's file is awaited the other node is pumped too, or its door could stall on
      // unread output.
      for (auto& node : nodes) node->PumpAll();
      return testing_support::FileHasSize(path, expected.size());
    }));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two archives.
    EXPECT_TRUE(inboxes[i]->Read("TESTFILE.ZIP") == expected);
  }
  receivers.clear();
  for (auto& node : nodes) {
    // A door back at its exit prompt is done with the download, so USERS.DAT is read after both
    // have come this far.
    ASSERT_TRUE(node->local->WaitForText("Exit Reelhouse Y/N ?", 60s)) << node->local->Screen().Text();
  }
  // The same caller on both nodes: two downloads credited.
  const std::string users = work.Read("board/DATA/USERS.DAT");
  // Records are counted from zero, so this caller's record is the third in the file.
  const std::size_t alice = 2 * update::kUserRecordSize;
  // Both doors update the same count; a 1 here would mean that one update overwrote the other.
  EXPECT_EQ(Little(users, alice + update::kDownloadCountOffset, 2), 2u);
  // Kilobytes are rounded down for each download before they are added: a file of 12900 bytes
  // would give 12 + 12 = 24, not 25.
  EXPECT_EQ(Little(users, alice + update::kDownloadKilobytesOffset, 4), 2 * (expected.size() / 1000));
  EXPECT_TRUE(std::filesystem::is_empty(board / "DOWNLOAD"));
  EXPECT_TRUE(std::filesystem::is_empty(board / "NODE2" / "DOWNLOAD"));
  for (auto& node : nodes) {
    node->caller->Write("y");
    const auto code = node->door->WaitExit(15s);
    ASSERT_TRUE(code.has_value()) << node->local->Screen().Text();
    EXPECT_EQ(*code, 0);
  }
}

}  // namespace
}  // namespace reelhouse
