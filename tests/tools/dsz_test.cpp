// dsz: its command line, the telnet layer of its relay, and real transfers
// received by lrzsz over a pseudo-terminal and over a telnet socket.
#include "tools/dsz.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/line_receiver.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "tool_run.h"

extern char** environ;

namespace reelhouse::tools {
namespace {

using testing::RunTool;
using testing::ToolRun;
using testing_support::LineReceiver;
using testing_support::TempDir;

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : line + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

TEST(DszArguments, TheFourProtocolsAndBadCommandLines) {
  struct Case {
    const char* line;
    bool valid;
    DszProtocol protocol;
  };
  const Case cases[] = {
      {"port 1 speed 14400 sz C:\\TAPEDL\\TESTFILE.ZIP", true, DszProtocol::kZmodem},
      {"port 2 speed 14400 sb -g X.ZIP", true, DszProtocol::kYmodemG},
      {"PORT 1 SPEED 14400 SB -K X.ZIP", true, DszProtocol::kYmodem},
      {"port 1 speed 14400 sx X.ZIP", true, DszProtocol::kXmodem},
      {"", false, {}},
      {"port speed 14400 sz X", false, {}},
      {"port 0 speed 14400 sz X", false, {}},
      {"port 9 speed 14400 sz X", false, {}},
      {"port x speed 14400 sz X", false, {}},
      {"port 1 sz X", false, {}},
      {"port 1 speed 0 sz X", false, {}},
      {"port 1 speed 14400 sy X", false, {}},
      {"port 1 speed 14400 sb X", false, {}},
      {"port 1 speed 14400 sz", false, {}},
      {"port 1 speed 14400 sz X Y", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string error;
    const auto command = ParseDszArguments(Words(c.line), &error);
    ASSERT_EQ(command.has_value(), c.valid) << error;
    if (c.valid) {
      EXPECT_EQ(command->protocol, c.protocol);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  std::string error;
  const auto command = ParseDszArguments(Words("port 2 speed 14400 sz C:\\TAPEDL\\TESTFILE.ZIP"), &error);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->port, 2);
  EXPECT_EQ(command->file, "C:\\TAPEDL\\TESTFILE.ZIP");
}

TEST(DszTelnet, IacDoubledOutAndCommandsTakenOutIn) {
  EXPECT_EQ(TelnetEscape(std::string("a\xFF"
                                     "b\xFF\xFF",
                                     5)),
            std::string("a\xFF\xFF"
                        "b\xFF\xFF\xFF\xFF",
                        8));
  TelnetDecoder decoder;
  // IAC IAC split across two reads, an option command, a subnegotiation, NOP.
  EXPECT_EQ(decoder.Feed(std::string("x\xFF", 2)), "x");
  EXPECT_EQ(decoder.Feed(std::string("\xFFy\xFF\xFB\x01z", 6)), std::string("\xFFyz", 3));
  EXPECT_EQ(decoder.Feed(std::string("\xFF\xFA\x18\x00TERM\xFF\xF0q\xFF\xF1r", 14)), "qr");
}

TEST(DszLine, HandedOverLineFirstThenTheComDevice) {
  std::string error;
  unsetenv("REELHOUSE_LINE");
  setenv("REELHOUSE_COM2", "/dev/pts/77", 1);
  auto line = FindLine(2, &error);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->kind, LineKind::kDevice);
  EXPECT_EQ(line->device, "/dev/pts/77");
  line = FindLine(3, &error);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->device, "/dev/ttyS2");

  setenv("REELHOUSE_LINE", "stdio:raw", 1);
  line = FindLine(2, &error);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->kind, LineKind::kRaw);
  EXPECT_EQ(line->fd, 0);

  setenv("REELHOUSE_LINE", "fd:2:telnet", 1);
  line = FindLine(2, &error);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->kind, LineKind::kTelnet);
  EXPECT_EQ(line->fd, 2);
  for (const char* bad : {"fd:x:raw", "fd:2:serial", "tcp:1", "fd:999:raw"}) {
    setenv("REELHOUSE_LINE", bad, 1);
    EXPECT_FALSE(FindLine(1, &error)) << bad;
  }
  unsetenv("REELHOUSE_LINE");
  unsetenv("REELHOUSE_COM2");
}

std::string Payload(std::size_t size) {
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  // The bytes a line is most likely to mangle, in a row.
  const std::string awkward("\xFF\xFF\x18\x18\x11\x13\r\n\x00\xFF", 10);
  bytes.replace(100, awkward.size(), awkward);
  return bytes;
}

struct ProtocolCase {
  const char* name;
  const char* driver;  // the words after the speed
  std::vector<std::string> receiver;
  bool padded;  // XMODEM pads the last block with Ctrl-Z
};

const ProtocolCase kProtocols[] = {
    {"zmodem", "sz", {"rz", "-b", "-y"}, false},
    {"ymodem-g", "sb -g", {"rb", "-b", "-y"}, false},
    {"ymodem", "sb -k", {"rb", "-b", "-y"}, false},
    {"xmodem", "sx", {"rx", "-b", "-y", "PAYLOAD.BIN"}, true},
};

void ExpectReceived(const std::string& got, const std::string& sent, bool padded) {
  if (!padded) {
    EXPECT_TRUE(got == sent) << "received " << got.size() << " of " << sent.size()
                             << " bytes, or different ones";
    return;
  }
  ASSERT_GE(got.size(), sent.size());
  EXPECT_TRUE(got.compare(0, sent.size(), sent) == 0);
  EXPECT_LT(got.size() - sent.size(), 1024u);
  EXPECT_EQ(got.find_first_not_of('\x1A', sent.size()), std::string::npos);
}

TEST(DszTransfer, EachProtocolOverAPseudoTerminal) {
  TempDir board;
  const std::string sent = Payload(150 * 1024);
  board.Write("DL/PAYLOAD.BIN", sent);
  for (const ProtocolCase& p : kProtocols) {
    SCOPED_TRACE(p.name);
    TempDir inbox;
    testing_support::Pty line;
    LineReceiver receiver({p.receiver, line.Master(), false, inbox.path()});
    ToolRun run;
    run.program = "dsz";
    run.arguments = Words(std::string("port 1 speed 14400 ") + p.driver + " C:\\DL\\payload.bin");
    run.folder = board.path();
    run.env = {"REELHOUSE_COM1=" + line.SlavePath(), "REELHOUSE_DRIVES=C=" + board.path().string()};
    const auto result = RunTool(run);
    EXPECT_EQ(result.code, 0) << result.err;
    const auto path = inbox.path() / "PAYLOAD.BIN";
    receiver.Wait(std::chrono::seconds(40), [&] { return std::filesystem::exists(path); });
    ExpectReceived(inbox.Read("PAYLOAD.BIN"), sent, p.padded);
  }
}

// XMODEM's sender reports every block: with the local screen a terminal
// nobody reads just now, the transfer still runs to its end.
TEST(DszTransfer, AScreenNobodyReadsDoesNotHoldTheTransferUp) {
  TempDir board, inbox;
  const std::string sent = Payload(150 * 1024);
  board.Write("PAYLOAD.BIN", sent);
  testing_support::Pty line, screen;
  const std::string program = testing::BinPath("dsz");
  std::vector<std::string> args = Words("dsz port 1 speed 14400 sx PAYLOAD.BIN");
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  setenv("REELHOUSE_COM1", line.SlavePath().c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, screen.Slave(), 2);
  posix_spawn_file_actions_addchdir_np(&actions, board.path().c_str());
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  unsetenv("REELHOUSE_COM1");
  // The caller starts the receiver once the sender waits for it.
  usleep(500 * 1000);
  LineReceiver receiver({{"rx", "-b", "-y", "PAYLOAD.BIN"}, line.Master(), false, inbox.path()});
  const auto path = inbox.path() / "PAYLOAD.BIN";
  const bool complete = receiver.Wait(std::chrono::seconds(60),
                                      [&] { return testing_support::FileHasSize(path, sent.size()); });
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(complete);
  ExpectReceived(inbox.Read("PAYLOAD.BIN"), sent, true);
}

// A board that runs its doors on standard input and output may hand standard
// error over as the same socket: the sysop's messages must not reach the
// caller. XMODEM sends nothing before the receiver asks, so anything that
// arrives here is a message.
TEST(DszTransfer, NothingButTheTransferReachesAStdioLine) {
  TempDir board;
  board.Write("PAYLOAD.BIN", Payload(4096));
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::string program = testing::BinPath("dsz");
  std::vector<std::string> args = Words("dsz port 1 speed 14400 sx PAYLOAD.BIN");
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  setenv("REELHOUSE_LINE", "stdio:raw", 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, board.path().c_str());
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  unsetenv("REELHOUSE_LINE");
  close(pair[1]);
  std::string arrived;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
    pollfd ready{pair[0], POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(pair[0], buffer, sizeof buffer);
    if (n <= 0) break;
    arrived.append(buffer, static_cast<std::size_t>(n));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(pair[0]);
  EXPECT_EQ(arrived, "");
}

TEST(DszTransfer, ZmodemOverAHandedOverTelnetSocket) {
  TempDir board, inbox;
  const std::string sent = Payload(100 * 1024);
  board.Write("PAYLOAD.BIN", sent);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  LineReceiver receiver({{"rz", "-b", "-y"}, pair[0], true, inbox.path()});
  ToolRun run;
  run.program = "dsz";
  run.arguments = Words("port 1 speed 14400 sz PAYLOAD.BIN");
  run.folder = board.path();
  run.env = {"REELHOUSE_LINE=fd:" + std::to_string(pair[1]) + ":telnet", "REELHOUSE_COM1=/nonexistent"};
  const auto result = RunTool(run);
  EXPECT_EQ(result.code, 0) << result.err;
  receiver.Wait(std::chrono::seconds(40), [&] { return false; });
  ExpectReceived(inbox.Read("PAYLOAD.BIN"), sent, false);
  close(pair[0]);
  close(pair[1]);
}

TEST(DszProgram, RefusesBadArgumentsAMissingFileAndAMissingLine) {
  TempDir board;
  board.Write("THERE.ZIP", "x");
  struct Case {
    const char* arguments;
    int code;
  };
  const Case cases[] = {
      {"", 1},
      {"port 1 speed 14400 sq THERE.ZIP", 1},
      {"port 1 speed 14400 sz NOTHERE.ZIP", 2},
      {"port 1 speed 14400 sz there.zip", 3},  // the device does not exist
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run;
    run.program = "dsz";
    run.arguments = Words(c.arguments);
    run.folder = board.path();
    run.env = {"REELHOUSE_COM1=" + (board.path() / "no-such-device").string()};
    const auto result = RunTool(run);
    EXPECT_EQ(result.code, c.code) << result.err;
    EXPECT_FALSE(result.err.empty());
    EXPECT_TRUE(result.out.empty());  // nothing for the caller's side but the transfer
  }
}

}  // namespace
}  // namespace reelhouse::tools
