// A headless node watched with reelview: the door has no terminal of its own
// (REELHOUSE_CONSOLE=none) and offers its local screen on a view socket
// (REELHOUSE_VIEW). The caller is on a pseudo-terminal (the UART model on
// COM1); reelview runs on a terminal of its own, as a sysop would run it.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/file_list_record.h"
#include "support/board_files.h"
#include "support/catalogue.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "support/terminal_side.h"

namespace reelhouse {
namespace {

using namespace std::chrono_literals;
using testing_support::Bin;
using testing_support::CatalogueBytes;
using testing_support::Entry;
using testing_support::Pty;
using testing_support::PtyOptions;
using testing_support::PtyProcess;
using testing_support::TempDir;
using testing_support::TerminalSide;
using testing_support::VtermScreen;
using Clock = std::chrono::steady_clock;

// A viewer that attaches and then never reads a byte.
int StuckViewer(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int small = 4096;  // its buffer fills after a frame or two
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class ViewE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    board.Write("NODE7/reelhous.ctl", "\r\nDOWNLOAD\\\r\n\r\n\r\n1\r\n\r\nUSERS.DAT\r\nDOOR.SYS\r\n\r\n\r\n");
    board.Write("NODE7/FILELIST.DAT", CatalogueBytes({Entry(""), Entry("TESTFILE.ZIP")}));
    board.Write("NODE7/SFDOORS.DAT", "17\r\nJOHN CALLER\r\nx\r\nx\r\n1\r\n1\r\n30\r\n");
    std::filesystem::create_directories(board.path() / "views");
    socketPath = (board.path() / "views" / "NODE7.view").string();
  }

  void StartDoor() {
    PtyOptions options;
    options.argv = {Bin("reelhous"), "/C:1", "/6"};
    options.env = {"REELHOUSE_DRIVES",
                   "REELHOUSE_FOSSIL",
                   "TERM=xterm-256color",
                   "REELHOUSE_CONSOLE=none",
                   "REELHOUSE_VIEW=" + (board.path() / "views").string(),
                   "REELHOUSE_COM1=" + callerPty.SlavePath()};
    options.cwd = (board.path() / "NODE7").string();
    door = std::make_unique<PtyProcess>(options);
    callerPty.CloseSlave();
    caller = std::make_unique<TerminalSide>(callerPty.Master());
    caller->alsoPump = [this] { door->Pump(); };
  }

  std::unique_ptr<PtyProcess> StartViewer(int rows = 25, int cols = 80) {
    PtyOptions options;
    options.argv = {Bin("reelview"), socketPath};
    options.env = {"TERM=xterm-256color"};
    options.rows = rows;
    options.cols = cols;
    return std::make_unique<PtyProcess>(options);
  }

  void Keys(const std::string& keys, const std::string& thenShown) {
    caller->Write(keys);
    ASSERT_TRUE(caller->WaitForText(thenShown)) << caller->Screen().Text();
  }

  // One pass of the menu loop as the caller makes it: out through the exit
  // question and back to the main menu. Each screen is cleared before the
  // next is drawn, so every wait is for text that is new on the screen.
  void MenuRound() {
    Keys("x", "Exit Reelhouse Y/N ?");
    Keys("n", "\"2\" ANSI Monochrome");
    Keys("1", "Enter [L] for File List");
  }

  TempDir board;
  std::string socketPath;
  Pty callerPty;
  std::unique_ptr<PtyProcess> door;
  std::unique_ptr<TerminalSide> caller;
};

TEST_F(ViewE2e, AViewerAttachesMidCallSeesTheScreenAndEndsTheCallWithF10) {
  StartDoor();
  ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->Screen().Text();
  Keys("1", "Enter [L] for File List");

  // The socket is the sysop's alone.
  struct stat status {};
  ASSERT_EQ(stat(socketPath.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // What the caller receives for "x" at the menu with no viewer: the bytes
  // from the menu's line to the question. The same key with viewers attached
  // must bring the caller exactly these, the question itself the marker.
  const auto afterMenu = [this] {
    constexpr std::string_view menu = "Enter [L] for File List and Descriptions or [D] to Download Files";
    const std::size_t at = caller->Raw().rfind(menu);
    EXPECT_NE(at, std::string::npos) << caller->Raw();
    return at == std::string::npos ? caller->Raw().size() : at + menu.size();
  };
  const auto toQuestion = [this](std::size_t from) {
    constexpr std::string_view question = "Exit Reelhouse Y/N ?";
    caller->Write("x");
    EXPECT_TRUE(caller->WaitUntil([&] { return caller->Raw().find(question, from) != std::string::npos; }))
        << caller->Screen().Text();
    const std::size_t at = caller->Raw().find(question, from);
    return caller->Raw().substr(from, at == std::string::npos ? std::string::npos : at - from);
  };
  const std::string alone = toQuestion(afterMenu());
  Keys("n", "\"2\" ANSI Monochrome");
  Keys("1", "Enter [L] for File List");

  const std::size_t callerFrom = afterMenu();
  auto viewer = StartViewer();
  // The current screen at once, the status line with the caller's name
  // included, and code page 437 drawn as Unicode.
  ASSERT_TRUE(viewer->WaitUntil([](const VtermScreen& s) {
    return s.Contains("Enter [L] for File List") && s.RowTrimmed(25).find("JOHN CALLER") != std::string::npos;
  })) << viewer->screen().Text();
  // A second viewer sees the same.
  auto second = StartViewer();
  ASSERT_TRUE(second->WaitForText("Enter [L] for File List")) << second->screen().Text();

  // The caller sees nothing of the viewers: up to the question its next key
  // brings, the caller received what it did with no viewer.
  EXPECT_EQ(toQuestion(callerFrom), alone);
  Keys("n", "\"2\" ANSI Monochrome");
  Keys("1", "Enter [L] for File List");

  // F2 from the viewer is the sysop's key: the status line changes.
  const std::string status1 = viewer->screen().RowTrimmed(25);
  viewer->Write("\x1bOQ");
  ASSERT_TRUE(viewer->WaitUntil([&](const VtermScreen& s) { return s.RowTrimmed(25) != status1; }))
      << viewer->screen().Text();

  // F10: the caller gets the goodbye and the door ends.
  viewer->Write("\x1b[21~");
  ASSERT_TRUE(caller->WaitForText("The SysOp has terminated this program.")) << caller->Screen().Text();
  ASSERT_TRUE(caller->WaitForText("Please standby as control returns to the BBS."))
      << caller->Screen().Text();
  const auto code = door->WaitExit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  // The viewers learn the call has ended; the socket is gone.
  const auto viewerCode = viewer->WaitExit(10s);
  ASSERT_TRUE(viewerCode.has_value()) << viewer->screen().Text();
  EXPECT_EQ(*viewerCode, 0);
  EXPECT_FALSE(std::filesystem::exists(socketPath));
}

TEST_F(ViewE2e, CtrlBracketQDetachesAndTheDoorGoesOn) {
  StartDoor();
  ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->Screen().Text();
  auto viewer = StartViewer();
  ASSERT_TRUE(viewer->WaitForText("\"2\" ANSI Monochrome")) << viewer->screen().Text();
  viewer->Write("\x1dq");
  const auto viewerCode = viewer->WaitExit(10s);
  ASSERT_TRUE(viewerCode.has_value()) << viewer->screen().Text();
  EXPECT_EQ(*viewerCode, 0);
  Keys("1", "Enter [L] for File List");
  EXPECT_TRUE(door->Running());
  // Typing from a viewer that attached later is the local keyboard.
  auto again = StartViewer();
  ASSERT_TRUE(again->WaitForText("Enter [L] for File List")) << again->screen().Text();
  again->Write("x");
  ASSERT_TRUE(caller->WaitForText("Exit Reelhouse Y/N ?")) << caller->Screen().Text();
  again->Write("y");
  const auto code = door->WaitExit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

// The viewer's terminal is 60x20: it shows the screen's top left part and
// nothing past its edge, and its last row says, once, that the screen needs
// 80x25. Resized to 80x25 it draws the whole screen at once, status line
// included; made small again, it says so again.
TEST_F(ViewE2e, ASmallViewerShowsWhatFitsAndSaysSo) {
  StartDoor();
  ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->Screen().Text();
  auto viewer = StartViewer(20, 60);
  const std::string notice = "The local screen needs 80x25; this terminal is 60x20.";
  ASSERT_TRUE(viewer->WaitUntil([&](const VtermScreen& s) { return s.RowTrimmed(20) == notice; }))
      << viewer->screen().Text();
  Keys("1", "Enter [L] for File List");
  ASSERT_TRUE(viewer->WaitForText("Enter [L] for File List")) << viewer->screen().Text();
  EXPECT_EQ(viewer->screen().RowTrimmed(20), notice);
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(viewer->Output(), notice), 1u);
  // Nothing was drawn below row 19, nor right of column 60.
  EXPECT_EQ(viewer->Output().find("JOHN CALLER"), std::string::npos);

  auto resize = [&](int cols, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    ASSERT_EQ(ioctl(viewer->Master(), TIOCSWINSZ, &size), 0);
  };
  std::size_t from = viewer->Output().size();
  resize(80, 25);
  ASSERT_TRUE(viewer->WaitUntil([&](const VtermScreen&) {
    return viewer->Output().find("JOHN CALLER", from) != std::string::npos;
  })) << viewer->Output().substr(from);
  // What came since is a whole frame: an 80x25 terminal given only it shows the screen.
  auto wholeFrame = [&] {
    VtermScreen large(25, 80);
    large.Feed(viewer->Output().substr(from));
    return large.Contains("Enter [L] for File List") &&
           large.RowTrimmed(25).find("JOHN CALLER") != std::string::npos && !large.Contains("needs 80x25");
  };
  EXPECT_TRUE(viewer->WaitUntil([&](const VtermScreen&) { return wholeFrame(); }))
      << viewer->Output().substr(from);

  from = viewer->Output().size();
  resize(70, 24);
  ASSERT_TRUE(viewer->WaitUntil([&](const VtermScreen&) {
    return viewer->Output().find("this terminal is 70x24.", from) != std::string::npos;
  })) << viewer->Output().substr(from);
  viewer->Write("\x1dq");
  ASSERT_TRUE(viewer->WaitExit(10s).has_value());
}

// A viewer that stops reading is given no more than a frame and is never
// waited for: the caller's session runs on. The time of the same rounds
// with and without it is printed (a measurement, not a condition).
TEST_F(ViewE2e, AViewerThatNeverReadsDoesNotHoldTheCallerBack) {
  StartDoor();
  ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->Screen().Text();
  Keys("1", "Enter [L] for File List");
  constexpr int kRounds = 40;
  const auto timeRounds = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      MenuRound();
      if (::testing::Test::HasFatalFailure()) return Clock::duration{};
    }
    return Clock::now() - start;
  };
  const auto alone = timeRounds();
  const int stuck = StuckViewer(socketPath);
  ASSERT_GE(stuck, 0);
  auto watching = StartViewer();
  ASSERT_TRUE(watching->WaitForText("Enter [L] for File List")) << watching->screen().Text();
  const auto withStuck = timeRounds();
  // The reading viewer still follows the call.
  caller->Write("x");
  ASSERT_TRUE(caller->WaitForText("Exit Reelhouse Y/N ?"));
  ASSERT_TRUE(watching->WaitForText("Exit Reelhouse Y/N ?")) << watching->screen().Text();
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 1000.0;
  };
  std::printf(
      "%d menu rounds: %.1f ms with no viewer, %.1f ms with one viewer reading and one never reading\n",
      kRounds, ms(alone), ms(withStuck));
  caller->Write("y");
  const auto code = door->WaitExit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  close(stuck);
}

// The viewer answers --help and --version as a Linux program does.
TEST(Reelview, HelpAndVersion) {
  for (const std::string& option : {std::string("--help"), std::string("--version")}) {
    SCOPED_TRACE(option);
    FILE* pipe = popen((Bin("reelview") + " " + option).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(out.rfind(option == "--help" ? "Usage: reelview SOCKET\n" : "reelview (Reelhouse) ", 0), 0u)
        << out;
  }
}

}  // namespace
}  // namespace reelhouse
