// Callers on today's terminals: the door run as a board runs it, the caller
// on a pseudo-terminal (the UART model) or a telnet socket (the FOSSIL), with
// REELHOUSE_CALLER_CHARSET utf8 or auto. The caller's terminal is libvterm in
// UTF-8 mode answering cursor-position requests, one that shows code page 437
// bytes and answers, or one that never answers; a relay in front of it can
// add a delay each way.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/file_list_record.h"
#include "e2e/board_fixture.h"
#include "platform/terminal/screen.h"
#include "support/board_files.h"
#include "support/door_on_line.h"
#include "support/line_receiver.h"
#include "support/pty_process.h"
#include "support/telnet_view.h"
#include "support/temp_dir.h"
#include "support/vterm_screen.h"
#include "update/update.h"

namespace reelhouse {
namespace {

using namespace std::chrono_literals;
using testing_support::EveryByte;
using testing_support::Little;
using testing_support::Pty;
using testing_support::PtyOptions;
using testing_support::PtyProcess;
using testing_support::TempDir;
using testing_support::VtermScreen;
using Clock = std::chrono::steady_clock;

enum class Terminal { Utf8, Cp437, Silent };

// The caller's end of the line. Telnet commands are taken out of what comes
// (the door's negotiation needs no answer for what is tested here). Every
// byte the door sent is kept in `raw`; the terminal's answers and the keys go
// back on the line. With a delay, each byte travels that much later in each
// direction, as through a slow proxy.
class Caller {
 public:
  Caller(int fd, bool telnet, Terminal terminal, std::chrono::milliseconds delay)
      : fd_(fd), telnet_(telnet), terminal_(terminal), delay_(delay) {
    screen_.SetAnswerSink([this](std::string_view answer) {
      if (terminal_ != Terminal::Silent) Send(answer);
    });
  }

  void Type(std::string_view keys) { Send(keys); }

  // Moves what is due in either direction; waits at most `wait` for something to come.
  void Pump(std::chrono::milliseconds wait = 0ms) {
    Deliver();
    if (!outgoing_.empty()) wait = std::min(wait, Until(outgoing_.front().due));
    if (!incoming_.empty()) wait = std::min(wait, Until(incoming_.front().due));
    pollfd in{fd_, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(wait.count())) > 0) {
      char buffer[4096];
      while (poll(&in, 1, 0) > 0 && (in.revents & POLLIN) != 0) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        incoming_.push_back({Clock::now() + delay_, StripTelnet(std::string_view(buffer, n))});
      }
    }
    Deliver();
  }

  template <typename Predicate>
  bool WaitUntil(Predicate holds, std::chrono::milliseconds wait = 15000ms) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      Pump();
      if (alsoPump) alsoPump();
      if (holds(screen_)) return true;
      if (Clock::now() >= deadline) return false;
      Pump(20ms);
    }
  }
  bool WaitForText(std::string_view text, std::chrono::milliseconds wait = 15000ms) {
    return WaitUntil([&](const VtermScreen& s) { return s.Contains(text); }, wait);
  }
  // Waits until everything typed has left for the door.
  void Flush() {
    while (!outgoing_.empty()) Pump(20ms);
  }

  [[nodiscard]] const VtermScreen& screen() const { return screen_; }
  [[nodiscard]] const std::string& raw() const { return raw_; }
  std::function<void()> alsoPump;

 private:
  struct Timed {
    Clock::time_point due;
    std::string bytes;
  };

  static std::chrono::milliseconds Until(Clock::time_point due) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
    return std::max(left, 0ms);
  }

  void Send(std::string_view bytes) { outgoing_.push_back({Clock::now() + delay_, std::string(bytes)}); }

  void Deliver() {
    const auto now = Clock::now();
    while (!outgoing_.empty() && outgoing_.front().due <= now) {
      const std::string& bytes = outgoing_.front().bytes;
      ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      outgoing_.pop_front();
    }
    while (!incoming_.empty() && incoming_.front().due <= now) {
      const std::string bytes = std::move(incoming_.front().bytes);
      incoming_.pop_front();
      raw_ += bytes;
      screen_.Feed(terminal_ == Terminal::Cp437 ? ShownByCp437Terminal(bytes) : bytes);
    }
  }

  // A PC ANSI terminal: every byte but the controls it acts on is a glyph.
  static std::string ShownByCp437Terminal(std::string_view bytes) {
    std::string shown;
    for (const char c : bytes) {
      const auto b = static_cast<std::uint8_t>(c);
      const bool control = b == 0 || b == 7 || b == 8 || b == 9 || b == 10 || b == 12 || b == 13 || b == 27;
      if (b >= 0x20 && b < 0x7F) {
        shown.push_back(c);
      } else if (control) {
        shown.push_back(c);
      } else {
        shown += platform::Cp437ToUtf8(std::string_view(&c, 1));
      }
    }
    return shown;
  }

  // The caller's client reads the telnet commands out of what comes.
  std::string StripTelnet(std::string_view bytes) {
    return telnet_ ? telnetView_.Feed(bytes) : std::string(bytes);
  }

  int fd_;
  bool telnet_;
  Terminal terminal_;
  std::chrono::milliseconds delay_;
  testing_support::TelnetView telnetView_;
  std::deque<Timed> outgoing_, incoming_;
  std::string raw_;
  VtermScreen screen_{25, 80};
};

enum class Line { Uart, Telnet };

struct Road {
  const char* name;
  const char* setting;
  Terminal terminal;
  std::chrono::milliseconds delay;
  bool utf8Expected;
};

const Road kRoads[] = {
    {"Utf8Setting", "utf8", Terminal::Utf8, 0ms, true},
    {"AutoUtf8Terminal", "auto", Terminal::Utf8, 0ms, true},
    {"AutoUtf8Terminal200msEachWay", "auto", Terminal::Utf8, 200ms, true},
    {"AutoCp437Terminal", "auto", Terminal::Cp437, 0ms, false},
    {"AutoCp437Terminal200msEachWay", "auto", Terminal::Cp437, 200ms, false},
    {"AutoTerminalThatNeverAnswers", "auto", Terminal::Silent, 0ms, false},
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }
void PrintTo(Line line, std::ostream* out) { *out << (line == Line::Uart ? "pty" : "telnet"); }

using Param = std::tuple<Line, Road>;

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
  return std::string(std::get<0>(info.param) == Line::Uart ? "Pty" : "Telnet") + "_" +
         std::get<1>(info.param).name;
}

class Utf8CallerE2e : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    board.Write("reelhous.ctl", testing_support::kDoorSysControl);
    // Every byte value: code page 437's letters and box drawing among them,
    // none of which may be touched in a transfer.
    sent = EveryByte(20000);
    ASSERT_NO_FATAL_FAILURE(testing_support::MakePlainBinBoard(board, sent));
    testing_support::WriteAliceDropFile(board);
  }

  void TearDown() override {
    door.reset();
    if (telnetFd >= 0) close(telnetFd);
  }

  [[nodiscard]] const Road& road() const { return std::get<1>(GetParam()); }
  [[nodiscard]] bool telnet() const { return std::get<0>(GetParam()) == Line::Telnet; }

  void Start() {
    PtyOptions options;
    options.argv = {std::string(REELHOUSE_BIN_DIR) + "/reelhous", "/C:1", "/6"};
    options.env = testing_support::DoorEnvironment(board.path(), board.path() / "tapes",
                                                   "REELHOUSE_CONSOLE=" + local.SlavePath());
    options.env.push_back(std::string("REELHOUSE_CALLER_CHARSET=") + road().setting);
    options.cwd = board.path().string();
    lineFd = testing_support::StartDoorOnLine(options, telnet(), callerPty, telnetFd, door);
    ASSERT_GE(lineFd, 0) << "no loopback pair for the telnet line";
    caller = std::make_unique<Caller>(lineFd, telnet(), road().terminal, road().delay);
    caller->alsoPump = [this] {
      PumpLocal();
      door->Pump();
    };
  }

  // The sysop's screen is read too, so its pseudo-terminal never fills.
  void PumpLocal() {
    char buffer[4096];
    pollfd in{local.Master(), POLLIN, 0};
    while (poll(&in, 1, 0) > 0 && (in.revents & POLLIN) != 0) {
      const ssize_t n = read(local.Master(), buffer, sizeof buffer);
      if (n <= 0) return;
      localScreen.Feed(std::string_view(buffer, n));
    }
  }

  void Keys(const std::string& keys, const std::string& thenShown) {
    caller->Type(keys);
    ASSERT_TRUE(caller->WaitForText(thenShown))
        << "after \"" << keys << "\" waiting for \"" << thenShown << "\"; the caller's screen:\n"
        << caller->screen().Text();
  }

  void ExpectCredited(std::uint16_t count, std::uint32_t kilobytes) {
    const std::string users = board.Read("USERS.DAT");
    const std::size_t alice = update::kUserRecordSize;
    EXPECT_EQ(Little(users, alice + update::kDownloadCountOffset, 2), count);
    EXPECT_EQ(Little(users, alice + update::kDownloadKilobytesOffset, 4), kilobytes);
  }

  TempDir board;
  std::string sent;
  Pty local;
  VtermScreen localScreen{25, 80};
  std::unique_ptr<Pty> callerPty;
  int telnetFd = -1;
  int lineFd = -1;
  std::unique_ptr<PtyProcess> door;
  std::unique_ptr<Caller> caller;
};

const std::string kFoundTop = "╔" + [] {
  std::string s;
  for (int i = 0; i < 24; ++i) s += "═";
  return s;
}() + "╗";

// Title, display mode (monochrome), the file-name panel, a name typed with a
// Backspace, the found-file box and the protocol panel, all as the caller's
// terminal shows them, then a ZMODEM download; what went down the line is in the character set the
// door settled on, and its answers to the door's questions were no keys.
TEST_P(Utf8CallerE2e, TheRoadDrawnRightOnTheCallersTerminal) {
  Start();
  ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->screen().Text();
  const std::string& raw = caller->raw();
  if (road().setting == std::string("auto")) {
    // Asked twice around the probe, which is erased before the title.
    const std::size_t question = raw.find("\r\x1B[6n\xE4\xB8\xAD\x1B[6n\r            \r");
    ASSERT_NE(question, std::string::npos);
    EXPECT_LT(question, raw.find("Reelhouse"));
  }
  if (road().utf8Expected) {
    EXPECT_NE(raw.find("\x1B[2J\x1B[HReelhouse version 1.00ß"), std::string::npos);
    EXPECT_EQ(raw.find('\xE1'), std::string::npos);  // no code page 437 byte reached the caller
  } else {
    EXPECT_NE(raw.find("Reelhouse version 1.00\xE1"), std::string::npos);  // bytes as always
  }
  if (road().terminal != Terminal::Silent) {
    EXPECT_EQ(caller->screen().RowTrimmed(1), "Reelhouse version 1.00ß");
  }
  EXPECT_TRUE(caller->screen().Contains("Before we get started, please pick a display mode:"));

  // Monochrome: had an answer's "1" been read as a key, the colour menu
  // choice would have been made already and "2" would reach the main menu.
  Keys("2", "Enter [L] for File List and Descriptions or [D] to Download Files");
  const bool sharp = road().terminal != Terminal::Silent;
  if (sharp && road().utf8Expected) {
    // The clear homes the cursor: the menu line is on the top row.
    EXPECT_EQ(caller->screen().RowTrimmed(1),
              "Enter [L] for File List and Descriptions or [D] to Download Files");
  }
  Keys("d", "WHAT FILE DO YOU WANT TO DOWNLOAD?");
  if (sharp) {
    ASSERT_TRUE(caller->WaitForText("──► ░░░░░░░░░░░░")) << caller->screen().Text();
    EXPECT_TRUE(caller->screen().Contains("╔════════"));
  }
  // A typo mended with Backspace (DEL): only the mended name is found.
  Keys("plainx", "plainx");
  caller->Type("\x7F");  // Backspace on a Linux terminal
  ASSERT_TRUE(caller->WaitUntil([&](const VtermScreen& screen) {
    return sharp ? screen.Contains("──► plain ░") : !screen.Contains("plainx");
  })) << caller->screen().Text();
  Keys(".bin\r", "**Note [S] command only works on .ZIP and .ARJ files**");
  if (sharp) {
    EXPECT_TRUE(caller->screen().Contains(kFoundTop)) << caller->screen().Text();
    EXPECT_TRUE(caller->screen().Contains("║ YOUR FILE WAS FOUND IN ║"));
    EXPECT_TRUE(caller->screen().Contains("║   FOR THE TAPE DRIVE!  ║"));
  }
  Keys("D", "PROTOCOL CHOICE");
  if (sharp) {
    ASSERT_TRUE(caller->WaitForText("║          PROTOCOL CHOICE ───► [░]        ║"))
        << caller->screen().Text();
  }
  // The transfer gets the caller's line itself: every byte of the file
  // arrives as it is, whatever the character set.
  caller->Type("1\r");
  caller->Flush();
  ASSERT_TRUE(door->WaitUntil(
      [&](const VtermScreen& screen) {
        PumpLocal();
        return screen.Contains("dsz: sending");
      },
      30s))
      << door->screen().Text();
  {
    TempDir inbox;
    testing_support::LineReceiver rz({{"rz", "-b", "-y"}, lineFd, telnet(), inbox.path()});
    const auto path = inbox.path() / "PLAIN.BIN";
    const bool complete = rz.Wait(60s, [&] {
      door->Pump();
      PumpLocal();
      return testing_support::FileHasSize(path, sent.size());
    });
    EXPECT_TRUE(complete);
    EXPECT_TRUE(inbox.Read("PLAIN.BIN") == sent);
  }
  // The receiver's relay may have taken the door's next lines off the
  // caller's side; the sysop's screen has them all.
  const auto deadline = Clock::now() + 60s;
  while (!localScreen.Contains("Exit Reelhouse Y/N ?") && Clock::now() < deadline) {
    door->Pump();
    caller->Pump();
    pollfd in{local.Master(), POLLIN, 0};
    (void)poll(&in, 1, 20);
    PumpLocal();
  }
  ASSERT_TRUE(localScreen.Contains("Exit Reelhouse Y/N ?")) << localScreen.Text();
  ExpectCredited(1, static_cast<std::uint32_t>(sent.size() / 1000));
  caller->Type("y");
  caller->Flush();
  const auto code = door->WaitExit(10s);
  ASSERT_TRUE(code.has_value()) << caller->screen().Text();
  EXPECT_EQ(*code, 0);
}

INSTANTIATE_TEST_SUITE_P(Callers, Utf8CallerE2e,
                         ::testing::Combine(::testing::Values(Line::Uart, Line::Telnet),
                                            ::testing::ValuesIn(kRoads)),
                         ParamName);

// The demo as a newcomer runs it, on a UTF-8 terminal or not: the bridge
// shows the road drawn right either way (on a UTF-8 locale the door itself
// sends UTF-8), and --local never touches the machine's serial ports.
class DemoCharsetE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system(("cd " + work.path().string() + " && env -u REELHOUSE_DRIVES -u REELHOUSE_TAPES " +
                           "-u COMSPEC -u REELHOUSE_CONSOLE " + std::string(REELHOUSE_BIN_DIR) +
                           "/make_board board > /dev/null")
                              .c_str()),
              0);
  }

  void StartBridge(std::vector<std::string> arguments, std::vector<std::string> env) {
    PtyOptions options;
    options.argv = {std::string(REELHOUSE_BIN_DIR) + "/bridge"};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.env = {"REELHOUSE_DRIVES",
                   "REELHOUSE_TAPES",
                   "REELHOUSE_CONSOLE",
                   "COMSPEC",
                   "REELHOUSE_DOSDIRS",
                   "REELHOUSE_DIR_HANDOVER",
                   "REELHOUSE_LINE",
                   "REELHOUSE_FOSSIL",
                   "REELHOUSE_CALLER_CHARSET",
                   "LANG",
                   "LC_CTYPE",
                   "TERM=xterm-256color"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.cwd = work.path().string();
    bridge = std::make_unique<PtyProcess>(options);
  }

  void Keys(const std::string& keys, const std::string& thenShown) {
    bridge->Write(keys);
    ASSERT_TRUE(bridge->WaitForText(thenShown, 15s))
        << "after \"" << keys << "\" waiting for \"" << thenShown << "\"; the screen:\n"
        << bridge->screen().Text();
  }

  [[nodiscard]] std::uint32_t AliceDownloads() {
    const std::string users = work.Read("board/DATA/USERS.DAT");
    return Little(users, 2 * update::kUserRecordSize + update::kDownloadCountOffset, 2);
  }

  TempDir work;
  std::unique_ptr<PtyProcess> bridge;
};

TEST_F(DemoCharsetE2e, TheBridgeShowsTheRoadOnAUtf8LocaleAndOnAnother) {
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    StartBridge({"board"}, {std::string("LC_ALL=") + locale});
    ASSERT_TRUE(bridge->WaitForText("\"2\" ANSI Monochrome")) << bridge->screen().Text();
    EXPECT_EQ(bridge->screen().RowTrimmed(1), "Reelhouse version 1.00ß");
    Keys("1", "Enter [L] for File List and Descriptions or [D] to Download Files");
    // A clear puts the cursor home, as on a PC.
    EXPECT_EQ(bridge->screen().RowTrimmed(1),
              "Enter [L] for File List and Descriptions or [D] to Download Files");
    Keys("d", "──► ░░░░░░░░░░░░");
    Keys("TESTFILE.ZIX", "──► TESTFILE.ZIX");
    bridge->Write("\x7F");  // Backspace on a Linux terminal
    ASSERT_TRUE(bridge->WaitUntil([](const VtermScreen& screen) {
      return screen.Contains("──► TESTFILE.ZI ") && !screen.Contains("ZIX");
    })) << bridge->screen().Text();
    Keys("P\r", "**Note [S] command only works on .ZIP and .ARJ files**");
    EXPECT_TRUE(bridge->screen().Contains("║ YOUR FILE WAS FOUND IN ║")) << bridge->screen().Text();
    Keys("d", "║          PROTOCOL CHOICE ───► [░]        ║");
    bridge->Write("\x1dq");
    const auto code = bridge->WaitExit(10s);
    ASSERT_TRUE(code.has_value()) << bridge->screen().Text();
    EXPECT_EQ(*code, 0);
  }
}

// The sysop's view: a transfer chosen there is refused, nothing is credited,
// and the port the machine has as COM1 (here a pseudo-terminal standing in
// for it) gets not a byte.
TEST_F(DemoCharsetE2e, LocalRunRefusesTransfersAndLeavesTheSerialPortAlone) {
  Pty machinePort;
  StartBridge({"--local", "board"}, {"REELHOUSE_COM1=" + machinePort.SlavePath()});
  ASSERT_TRUE(bridge->WaitForText("\"C\" Direct Video Color")) << bridge->screen().Text();
  Keys("c", "Enter [L] for File List and Descriptions or [D] to Download Files");
  Keys("d", "WHAT FILE DO YOU WANT TO DOWNLOAD?");
  Keys("TESTFILE.ZIP\r", "**Note [S] command only works on .ZIP and .ARJ files**");
  Keys("d", "PROTOCOL CHOICE");
  Keys("1\r", "Transfer aborted.");
  ASSERT_TRUE(bridge->WaitForText("Exit Reelhouse Y/N ?", 30s)) << bridge->screen().Text();
  EXPECT_EQ(AliceDownloads(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(work.path() / "board" / "DOWNLOAD"));
  bridge->Write("y");
  const auto code = bridge->WaitExit(10s);
  ASSERT_TRUE(code.has_value()) << bridge->screen().Text();
  EXPECT_EQ(*code, 0);
  pollfd sent{machinePort.Master(), POLLIN, 0};
  EXPECT_EQ(poll(&sent, 1, 0), 0) << "bytes were sent on the machine's COM1";
}

}  // namespace
}  // namespace reelhouse
