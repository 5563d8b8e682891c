// dsz: its command line, the telnet layer of its relay, and real transfers
// received by lrzsz over a pseudo-terminal and over a telnet socket.
#include "tools/dsz.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/write_all.h"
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

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Reads what arrives on fd into *arrived until it holds marker, at most
// limit; true when it does.
bool ReadUntil(int fd, std::string_view marker, milliseconds limit, std::string* arrived) {
  const auto until = Clock::now() + limit;
  while (arrived->find(marker) == std::string::npos) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return arrived->find(marker) != std::string::npos;
    arrived->append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// The environment of the test with entries added or replaced.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& entries) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& mine : entries) replaced = replaced || mine.substr(0, mine.find('=')) == name;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), entries.begin(), entries.end());
  return env;
}

// A program running while the test plays the caller; killed if it still
// runs at the end.
class Running {
 public:
  struct Options {
    std::vector<std::string> argv;  // a name in the build's bin folder, or found on PATH
    std::filesystem::path folder;
    std::vector<std::string> env;
    int in = -1, out = -1;  // -1: /dev/null
    int lineFd = -1;        // given to the program as descriptor 10
    int otherFd = -1;       // given to the program as descriptor 11
    bool errPipe = true;    // standard error readable with Err(); else /dev/null
    int err = -1;           // standard error, when not a pipe
  };

  explicit Running(const Options& options) {
    int errPipe[2] = {-1, -1};
    if (options.errPipe && pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.in >= 0) {
      posix_spawn_file_actions_adddup2(&actions, options.in, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (options.out >= 0) {
      posix_spawn_file_actions_adddup2(&actions, options.out, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (options.errPipe) {
      posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    } else if (options.err >= 0) {
      posix_spawn_file_actions_adddup2(&actions, options.err, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (options.lineFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.lineFd, 10);
    if (options.otherFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.otherFd, 11);
    posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
    std::vector<std::string> args = options.argv;
    const std::string built = testing::BinPath(args[0]);
    if (access(built.c_str(), X_OK) == 0) args[0] = built;
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> env = EnvironmentWith(options.env);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (options.errPipe) {
      close(errPipe[1]);
      err_ = errPipe[0];
    }
    if (rc != 0) throw std::runtime_error(args[0] + ": " + std::strerror(rc));
  }
  ~Running() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) close(err_);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // The exit code once the program has ended, waiting at most limit.
  std::optional<int> Wait(milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() >= until) return std::nullopt;
      // Its standard error is read meanwhile, so it never fills.
      pollfd ready{err_, POLLIN, 0};
      if (poll(&ready, 1, 10) > 0) ReadErr();
    }
    return code_;
  }
  [[nodiscard]] bool Ended() { return Wait(milliseconds(0)).has_value(); }
  [[nodiscard]] pid_t Pid() const { return pid_; }
  void Signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
  }
  // Standard error so far, waiting at most limit for marker.
  std::string Err(std::string_view marker = {}, milliseconds limit = milliseconds(0)) {
    if (err_ >= 0 && !marker.empty()) (void)ReadUntil(err_, marker, limit, &errText_);
    return errText_;
  }

 private:
  void ReadErr() {
    char buffer[4096];
    const ssize_t n = read(err_, buffer, sizeof buffer);
    if (n > 0) errText_.append(buffer, static_cast<std::size_t>(n));
  }
  pid_t pid_ = -1;
  int err_ = -1;
  std::string errText_;
  std::optional<int> code_;
};

// Two pseudo-terminals joined like two serial ports by a null-modem cable,
// as a terminal program's receiver meets the door's line on a real board.
class NullModem {
 public:
  NullModem() {
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<std::string> args = {"socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"};
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "socat", &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(errPipe[1]);
    if (rc != 0) {
      close(errPipe[0]);
      throw std::runtime_error(std::string("socat: ") + std::strerror(rc));
    }
    std::string said;
    const bool ready = ReadUntil(errPipe[0], "starting data transfer loop", seconds(10), &said);
    close(errPipe[0]);
    for (std::size_t at = 0; (at = said.find("PTY is ", at)) != std::string::npos;) {
      at += 7;
      ends_.push_back(said.substr(at, said.find('\n', at) - at));
    }
    if (!ready || ends_.size() != 2) throw std::runtime_error("socat: " + said);
  }
  ~NullModem() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  NullModem(const NullModem&) = delete;
  NullModem& operator=(const NullModem&) = delete;

  [[nodiscard]] const std::string& DoorEnd() const { return ends_[0]; }
  [[nodiscard]] const std::string& CallerEnd() const { return ends_[1]; }

 private:
  pid_t pid_ = -1;
  std::vector<std::string> ends_;
};

std::uintmax_t SizeOf(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

std::string Payload(std::size_t size) {
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  // The bytes a line is most likely to mangle, in a row, and a cancel's
  // worth of CAN (XMODEM and YMODEM send the file's bytes as they are).
  const std::string awkward("\xFF\xFF\x18\x18\x18\x18\x18\x18\x11\x13\r\n\x00\xFF", 14);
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
  // The caller starts the receiver once dsz has begun: its first word on
  // the screen says so. Nobody reads the screen after that.
  std::string said;
  ASSERT_TRUE(ReadUntil(screen.Master(), "dsz: sending", seconds(20), &said)) << said;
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
  {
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
  }
  // The receiver's relay has stopped reading the caller's end only now.
  close(pair[0]);
  close(pair[1]);
}

// dsz as a caller's terminal program meets it: each receiver straight on its
// own tty, joined to the door's line by a null-modem pair, no relay between.
// A receiver that ends may flush its tty over its last acknowledgement
// (the batch end of YMODEM): dsz still ends soon after the file is received,
// and counts it as sent.
TEST(DszTransfer, ReceiversStraightOnANullModemTty) {
  TempDir board;
  const std::string sent = Payload(96 * 1024);
  board.Write("PAYLOAD.BIN", sent);
  for (const ProtocolCase& p : kProtocols) {
    SCOPED_TRACE(p.name);
    TempDir inbox;
    NullModem modem;
    Running dsz({Words(std::string("dsz port 1 speed 14400 ") + p.driver + " PAYLOAD.BIN"),
                 board.path(),
                 {"REELHOUSE_COM1=" + modem.DoorEnd(), "REELHOUSE_TRANSFER_IDLE=20"}});
    ASSERT_NE(dsz.Err("dsz: sending", seconds(20)).find("dsz: sending"), std::string::npos) << dsz.Err();
    const int tty = open(modem.CallerEnd().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(tty, 0);
    Running receiver({p.receiver, inbox.path(), {}, tty, tty, -1, false});
    close(tty);
    const auto path = inbox.path() / "PAYLOAD.BIN";
    std::optional<Clock::time_point> received;
    std::optional<int> code;
    const auto until = Clock::now() + seconds(90);
    while (!(code = dsz.Wait(milliseconds(20))) && Clock::now() < until) {
      if (!received && SizeOf(path) >= sent.size()) received = Clock::now();
    }
    ASSERT_TRUE(code) << "dsz still runs; " << dsz.Err();
    if (!received && SizeOf(path) >= sent.size()) received = Clock::now();
    ASSERT_TRUE(received) << "received " << SizeOf(path) << " bytes; " << dsz.Err();
    EXPECT_LT(Clock::now() - *received, seconds(10));
    EXPECT_EQ(*code, kDszSent) << dsz.Err();
    ExpectReceived(inbox.Read("PAYLOAD.BIN"), sent, p.padded);
    // The receiver had every word of the end, YMODEM's batch end among them
    // (lrzsz's receivers clear their input just after asking for it): it
    // ends well by itself rather than waiting out its time-outs while the
    // door's next screen reaches it.
    const auto receiverCode = receiver.Wait(seconds(30));
    ASSERT_TRUE(receiverCode) << "the receiver still waits";
    EXPECT_EQ(*receiverCode, 0);
  }
}

// lrzsz's YMODEM receiver asks for the file's header with C and clears its
// input just after: a header that came back before the clearing would be
// lost, and the exchange would stall for the receiver's 10 s time-out. The
// caller here does the same (its clearing a little late, as a receiver that
// lost the processor for a moment does); the header still reaches it.
TEST(DszTransfer, TheAnswerToCWaitsForTheReceiverToClearItsInput) {
  TempDir board;
  board.Write("PAYLOAD.BIN", Payload(4096));
  NullModem modem;
  Running dsz({Words("dsz port 1 speed 14400 sb -k PAYLOAD.BIN"),
               board.path(),
               {"REELHOUSE_COM1=" + modem.DoorEnd(), "REELHOUSE_TRANSFER_IDLE=20"}});
  ASSERT_NE(dsz.Err("dsz: sending", seconds(20)).find("dsz: sending"), std::string::npos) << dsz.Err();
  const int tty = open(modem.CallerEnd().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(tty, 0);
  ASSERT_EQ(write(tty, "C", 1), 1);
  const auto asked = Clock::now();
  // The late clearing itself: a delay on purpose, no condition to wait for.
  std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(tcflush(tty, TCIFLUSH), 0);
  const auto cleared = Clock::now();
  std::string arrived;
  const bool header = ReadUntil(tty, std::string("\x01\x00\xFFPAYLOAD.BIN", 14), seconds(5), &arrived);
  (void)platform::WriteAll(tty, std::string(8, '\x18'));
  close(tty);
  if (cleared - asked > milliseconds(80)) GTEST_SKIP() << "the test cleared its input too late to tell";
  EXPECT_TRUE(header) << arrived.size() << " bytes came after the clearing";
}

// The caller chose the protocol and started the receiver at once: its first
// request (C, G, NAK, ZRINIT) waits on the line before dsz has started. The
// sender answers that request, not the receiver's retry 10 s later.
TEST(DszTransfer, AReceiverThatAskedBeforeTheSenderStartedIsAnsweredAtOnce) {
  TempDir board;
  // A whole number of blocks: XMODEM adds no padding, so the size tells when it is complete.
  const std::string sent = Payload(32 * 1024);
  board.Write("PAYLOAD.BIN", sent);
  for (const ProtocolCase& p : kProtocols) {
    SCOPED_TRACE(p.name);
    TempDir inbox;
    testing_support::Pty line;
    // Raw, as the board keeps the caller's line: the request is readable as it comes.
    termios raw{};
    ASSERT_EQ(tcgetattr(line.Slave(), &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(line.Slave(), TCSANOW, &raw), 0);
    LineReceiver receiver({p.receiver, line.Master(), false, inbox.path()});
    pollfd asked{line.Slave(), POLLIN, 0};
    ASSERT_EQ(poll(&asked, 1, 20000), 1) << "the receiver never asked";
    const auto start = Clock::now();
    Running dsz({Words(std::string("dsz port 1 speed 14400 ") + p.driver + " PAYLOAD.BIN"),
                 board.path(),
                 {"REELHOUSE_COM1=" + line.SlavePath()}});
    const auto path = inbox.path() / "PAYLOAD.BIN";
    const bool complete =
        receiver.Wait(seconds(40), [&] { return testing_support::FileHasSize(path, sent.size()); });
    const auto took = Clock::now() - start;
    ASSERT_TRUE(complete) << dsz.Err();
    EXPECT_LT(took, seconds(7)) << "the first request was lost: the sender waited for the receiver's retry";
    ExpectReceived(inbox.Read("PAYLOAD.BIN"), sent, p.padded);
    EXPECT_EQ(dsz.Wait(seconds(20)), std::optional<int>(kDszSent)) << dsz.Err();
  }
}

// A socket pair for the line: the caller's end for the test, the other end
// for dsz (as descriptor 10, the way the door hands a line over).
struct SocketLine {
  SocketLine() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  }
  ~SocketLine() {
    close(fds[0]);
    close(fds[1]);
  }
  SocketLine(const SocketLine&) = delete;
  SocketLine& operator=(const SocketLine&) = delete;
  [[nodiscard]] int Caller() const { return fds[0]; }
  [[nodiscard]] int Door() const { return fds[1]; }
  int fds[2] = {-1, -1};
};

Running::Options DszOnSocket(const std::string& words, const TempDir& board, const SocketLine& line,
                             std::vector<std::string> env = {}) {
  if (std::none_of(env.begin(), env.end(),
                   [](const std::string& e) { return e.rfind("REELHOUSE_LINE=", 0) == 0; }))
    env.push_back("REELHOUSE_LINE=fd:10:raw");
  Running::Options options{Words("dsz " + words), board.path(), env};
  options.lineFd = line.Door();
  return options;
}

// Waits until the receiver has been given at least bytes (its relay counts
// them). The count has no event to wait on, so it is looked at every 5 ms.
bool ReceivedAtLeast(const LineReceiver& receiver, std::uint64_t bytes, milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (receiver.BytesIn() < bytes) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// The processes a process has started (its main thread's children).
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

// The descriptors a process holds.
std::vector<int> DescriptorsOf(pid_t pid) {
  std::vector<int> fds;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    fds.push_back(std::stoi(entry.path().filename().string()));
  std::sort(fds.begin(), fds.end());
  return fds;
}

// The door hands its line over open across exec, with more descriptors of
// its own beside it: the sender gets its three pipes and nothing else, so
// the caller's line is never held by it.
TEST(DszTransfer, TheSenderHoldsNeitherTheLineNorAnythingElseHandedOver) {
  TempDir board;
  board.Write("PAYLOAD.BIN", Payload(1024 * 1024));
  SocketLine line;
  struct stat lineStat {};
  ASSERT_EQ(fstat(line.Door(), &lineStat), 0);
  Running::Options options = DszOnSocket("port 1 speed 14400 sz PAYLOAD.BIN", board, line);
  const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  options.otherFd = other;
  Running dsz(options);
  close(other);
  // The sender's invitation on the caller's end: it is running.
  std::string arrived;
  ASSERT_TRUE(ReadUntil(line.Caller(), "rz\r**", seconds(20), &arrived)) << dsz.Err();
  const std::vector<pid_t> children = ChildrenOf(dsz.Pid());
  ASSERT_EQ(children.size(), 1u);
  const pid_t sender = children[0];
  // Past its three pipes it holds only what it opened itself: the file.
  const std::vector<int> held = DescriptorsOf(sender);
  ASSERT_GE(held.size(), 3u);
  EXPECT_EQ(std::vector<int>(held.begin(), held.begin() + 3), (std::vector<int>{0, 1, 2}));
  for (const int fd : held) {
    const std::string path = "/proc/" + std::to_string(sender) + "/fd/" + std::to_string(fd);
    struct stat what {};
    ASSERT_EQ(stat(path.c_str(), &what), 0) << path;
    EXPECT_FALSE(what.st_dev == lineStat.st_dev && what.st_ino == lineStat.st_ino) << "descriptor " << fd;
    if (fd > 2) {
      std::error_code error;
      EXPECT_EQ(std::filesystem::read_symlink(path, error).filename(), "PAYLOAD.BIN") << "descriptor " << fd;
    }
  }
  // dsz itself was given both.
  const std::vector<int> given = DescriptorsOf(dsz.Pid());
  EXPECT_TRUE(std::count(given.begin(), given.end(), 10) == 1 &&
              std::count(given.begin(), given.end(), 11) == 1);
}

// The caller breaks off with Ctrl-X eight times: the file is not sent.
TEST(DszTransfer, CancelledByTheCallerIsNotSent) {
  TempDir board, inbox;
  board.Write("PAYLOAD.BIN", Payload(8 * 1024 * 1024));
  SocketLine line;
  LineReceiver receiver({{"rz", "-b", "-y"}, line.Caller(), false, inbox.path()});
  Running dsz(DszOnSocket("port 1 speed 14400 sz PAYLOAD.BIN", board, line));
  ASSERT_TRUE(ReceivedAtLeast(receiver, 256 * 1024, seconds(30))) << dsz.Err();
  ASSERT_TRUE(platform::WriteAll(line.Caller(), std::string(8, '\x18')));
  const auto code = dsz.Wait(seconds(30));
  ASSERT_TRUE(code) << dsz.Err();
  EXPECT_EQ(*code, kDszNotTaken) << dsz.Err();
}

// A socket line whose buffers hold little, so that a caller who stops
// reading soon stops dsz's writes.
void ShrinkBuffers(const SocketLine& line) {
  const int size = 16 * 1024;
  setsockopt(line.Caller(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(line.Door(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

constexpr std::uint64_t kSlowLine = 200 * 1024;  // bytes a second

// The caller's terminal program says its cancel and opens a dialog: it
// reads nothing more, so dsz's writes stay blocked and the sender behind
// them hears nothing. dsz hears the five CAN itself, on a telnet line too
// when a telnet command comes between them, and ends the sender.
TEST(DszTransfer, ACallersCancelIsHeardWhenTheCallerStopsReading) {
  TempDir board;
  board.Write("PAYLOAD.BIN", Payload(16 * 1024 * 1024));
  const std::string backspaces(10, '\b');
  struct Case {
    const char* name;
    bool telnet;
    std::string cancel;
  };
  const Case cases[] = {
      {"raw", false, std::string(10, '\x18') + backspaces},
      {"telnet, a NOP amid the CANs", true, "\x18\x18\xFF\xF1\x18\x18\x18" + backspaces},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir inbox;
    SocketLine line;
    ShrinkBuffers(line);
    LineReceiver receiver({{"rz", "-b", "-y"}, line.Caller(), c.telnet, inbox.path(), kSlowLine});
    Running dsz(DszOnSocket("port 1 speed 14400 sz PAYLOAD.BIN", board, line,
                            {std::string("REELHOUSE_LINE=fd:10:") + (c.telnet ? "telnet" : "raw")}));
    ASSERT_TRUE(ReceivedAtLeast(receiver, 256 * 1024, seconds(60))) << dsz.Err();
    receiver.Abandon(c.cancel);
    const auto code = dsz.Wait(seconds(10));
    ASSERT_TRUE(code) << "dsz still runs 10 s after the caller's cancel; " << dsz.Err();
    EXPECT_EQ(*code, kDszNotTaken) << dsz.Err();
    EXPECT_NE(dsz.Err().find("the caller cancelled"), std::string::npos) << dsz.Err();
  }
}

// What only looks like a cancel is not one: CANs inside a telnet command,
// and the file's own CANs that the sender escapes.
TEST(DszTransfer, TelnetsOwnBytesAreNoCancel) {
  TempDir board, inbox;
  const std::string sent = Payload(512 * 1024);
  board.Write("PAYLOAD.BIN", sent);
  SocketLine line;
  Running dsz(DszOnSocket("port 1 speed 14400 sz PAYLOAD.BIN", board, line, {"REELHOUSE_LINE=fd:10:telnet"}));
  // A subnegotiation whose body is five CAN, before the receiver starts.
  ASSERT_TRUE(platform::WriteAll(line.Caller(), "\xFF\xFA\x18\x18\x18\x18\x18\xFF\xF0"));
  LineReceiver receiver({{"rz", "-b", "-y"}, line.Caller(), true, inbox.path()});
  EXPECT_EQ(dsz.Wait(seconds(60)), std::optional<int>(kDszSent)) << dsz.Err();
  const auto path = inbox.path() / "PAYLOAD.BIN";
  receiver.Wait(seconds(20), [&] { return testing_support::FileHasSize(path, sent.size()); });
  EXPECT_TRUE(inbox.Read("PAYLOAD.BIN") == sent);
}

// picocom's Ctrl-C kills the receiver without a word, and the terminal
// goes on showing what arrives: the ZMODEM sender gets no acknowledgement
// for its window, stops, and once everything has left the line and nobody
// has spoken for a quarter of the idle time, dsz ends it -- long before the
// idle time, which would never come while the terminal takes bytes.
TEST(DszTransfer, AReceiverKilledSilentlyIsNotStreamedTheRestOfTheFile) {
  TempDir board, inbox;
  board.Write("PAYLOAD.BIN", Payload(16 * 1024 * 1024));
  SocketLine line;
  ShrinkBuffers(line);
  LineReceiver receiver({{"rz", "-b", "-y"}, line.Caller(), false, inbox.path(), kSlowLine});
  Running dsz(DszOnSocket("port 1 speed 14400 sz PAYLOAD.BIN", board, line, {"REELHOUSE_TRANSFER_IDLE=20"}));
  ASSERT_TRUE(ReceivedAtLeast(receiver, 1024 * 1024, seconds(60))) << dsz.Err();
  receiver.SilenceReceiver();
  const std::uint64_t atKill = receiver.BytesIn();
  // At 200 KB/s the rest would take over a minute; the window (5 s of
  // this line) and a quarter of 20 s take about 11.
  const auto code = dsz.Wait(seconds(40));
  ASSERT_TRUE(code) << "dsz still runs 40 s after the receiver died; " << receiver.BytesIn() - atKill
                    << " bytes shown since; " << dsz.Err();
  EXPECT_EQ(*code, kDszNotTaken) << dsz.Err();
  EXPECT_NE(dsz.Err().find("stopped answering"), std::string::npos) << dsz.Err();
  // Past the window (1 MB of the file, escaped) nothing more went out.
  EXPECT_LT(receiver.BytesIn() - atKill, 2u * 1024 * 1024);
}

// The caller hangs up after 1 MB of 8 MB: dsz ends its sender at once,
// whether it finds out by writing (the caller no longer takes bytes) or by
// reading (the line is gone both ways).
TEST(DszTransfer, AHangUpMidTransferEndsTheSenderAtOnce) {
  // The receiver's relay writes to the hung-up end: an error, not a signal.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  TempDir board;
  board.Write("PAYLOAD.BIN", Payload(8 * 1024 * 1024));
  struct Case {
    const char* name;
    int how;
  };
  for (const Case& c : {Case{"writes fail", SHUT_RD}, Case{"gone both ways", SHUT_RDWR}}) {
    SCOPED_TRACE(c.name);
    TempDir inbox;
    SocketLine line;
    LineReceiver receiver({{"rz", "-b", "-y"}, line.Caller(), false, inbox.path()});
    Running dsz(DszOnSocket("port 1 speed 14400 sz PAYLOAD.BIN", board, line));
    ASSERT_TRUE(ReceivedAtLeast(receiver, 1024 * 1024, seconds(60))) << dsz.Err();
    const auto hungUp = Clock::now();
    ASSERT_EQ(shutdown(line.Caller(), c.how), 0);
    const auto code = dsz.Wait(seconds(30));
    const auto took = Clock::now() - hungUp;
    ASSERT_TRUE(code) << dsz.Err();
    EXPECT_LT(took, seconds(2));
    EXPECT_EQ(*code, kDszLineLost) << dsz.Err();
  }
  sigaction(SIGPIPE, &before, nullptr);
}

// Nothing passes either way: the caller never starts a receiver. dsz cancels
// after the idle time, or when the whole transfer's time is up, and tells
// the caller's side with eight CANs.
TEST(DszTransfer, ASilentTransferIsCancelled) {
  TempDir board;
  board.Write("PAYLOAD.BIN", Payload(100 * 1024));
  struct Case {
    const char* name;
    std::vector<std::string> env;
    int code;
    milliseconds atLeast;
  };
  const Case cases[] = {
      {"idle time", {"REELHOUSE_TRANSFER_IDLE=1"}, kDszIdle, seconds(1)},
      {"time limit",
       {"REELHOUSE_TRANSFER_IDLE=60", "REELHOUSE_TRANSFER_LIMIT=1.5"},
       kDszTimeLimit,
       seconds(1)},
      {"no time left", {"REELHOUSE_TRANSFER_LIMIT=0"}, kDszTimeLimit, seconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketLine line;
    const auto started = Clock::now();
    Running dsz(DszOnSocket("port 1 speed 14400 sz PAYLOAD.BIN", board, line, c.env));
    std::string arrived;
    const std::string cancel = std::string(8, '\x18') + std::string(8, '\b');
    EXPECT_TRUE(ReadUntil(line.Caller(), cancel, seconds(20), &arrived));
    const auto code = dsz.Wait(seconds(20));
    ASSERT_TRUE(code) << dsz.Err();
    EXPECT_EQ(*code, c.code) << dsz.Err();
    EXPECT_GE(Clock::now() - started, c.atLeast);
    // The sender's invitation came first, when there was time for it.
    if (c.atLeast > seconds(0)) {
      EXPECT_EQ(arrived.rfind("rz\r**\x18"
                              "B00",
                              0),
                0u);
    }
  }
}

// A receiver that stops reading, straight on its tty: once the line's
// buffers are full nothing passes, and dsz cancels after the idle time.
TEST(DszTransfer, AReceiverThatStopsIsCancelledAfterTheIdleTime) {
  TempDir board, inbox;
  board.Write("PAYLOAD.BIN", Payload(8 * 1024 * 1024));
  NullModem modem;
  Running dsz({Words("dsz port 1 speed 14400 sz PAYLOAD.BIN"),
               board.path(),
               {"REELHOUSE_COM1=" + modem.DoorEnd(), "REELHOUSE_TRANSFER_IDLE=1"}});
  ASSERT_NE(dsz.Err("dsz: sending", seconds(20)).find("dsz: sending"), std::string::npos) << dsz.Err();
  const int tty = open(modem.CallerEnd().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(tty, 0);
  Running receiver({{"rz", "-b", "-y"}, inbox.path(), {}, tty, tty, -1, false});
  close(tty);
  const auto path = inbox.path() / "PAYLOAD.BIN";
  const auto until = Clock::now() + seconds(60);
  // The received file's growth has no event of its own: its size is looked at every 5 ms.
  while (SizeOf(path) < 64 * 1024 && Clock::now() < until && !dsz.Ended())
    std::this_thread::sleep_for(milliseconds(5));
  ASSERT_GE(SizeOf(path), 64u * 1024) << dsz.Err();
  receiver.Signal(SIGSTOP);
  const auto code = dsz.Wait(seconds(30));
  receiver.Signal(SIGCONT);
  ASSERT_TRUE(code) << dsz.Err();
  EXPECT_EQ(*code, kDszIdle) << dsz.Err();
}

// The caller stops the receiver with Ctrl-C mid-file (SIGINT, as a
// terminal program's "CTRL-C to quit" does) and the terminal goes on taking
// whatever arrives: nothing answers the sender any more, and dsz ends within
// the idle time without counting the file as sent.
TEST(DszTransfer, AReceiverStoppedByTheCallerEndsWithinTheIdleTime) {
  TempDir board, inbox;
  board.Write("PAYLOAD.BIN", Payload(8 * 1024 * 1024));
  NullModem modem;
  Running dsz({Words("dsz port 1 speed 14400 sz PAYLOAD.BIN"),
               board.path(),
               {"REELHOUSE_COM1=" + modem.DoorEnd(), "REELHOUSE_TRANSFER_IDLE=2"}});
  ASSERT_NE(dsz.Err("dsz: sending", seconds(20)).find("dsz: sending"), std::string::npos) << dsz.Err();
  const int tty = open(modem.CallerEnd().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(tty, 0);
  Running receiver({{"rz", "-b", "-y"}, inbox.path(), {}, tty, tty, -1, false});
  const auto path = inbox.path() / "PAYLOAD.BIN";
  const auto until = Clock::now() + seconds(60);
  // The received file's growth has no event of its own: its size is looked at every 5 ms.
  while (SizeOf(path) < 256 * 1024 && Clock::now() < until && !dsz.Ended())
    std::this_thread::sleep_for(milliseconds(5));
  ASSERT_GE(SizeOf(path), 256u * 1024) << dsz.Err();
  receiver.Signal(SIGINT);
  ASSERT_TRUE(receiver.Wait(seconds(10))) << "the receiver did not stop";
  const auto stopped = Clock::now();
  // The terminal shows what still comes.
  std::optional<int> code;
  std::uint64_t shown = 0;
  while (!(code = dsz.Wait(milliseconds(0))) && Clock::now() - stopped < seconds(60)) {
    pollfd ready{tty, POLLIN, 0};
    if (poll(&ready, 1, 20) <= 0) continue;
    char buffer[16384];
    const ssize_t n = read(tty, buffer, sizeof buffer);
    if (n > 0) shown += static_cast<std::uint64_t>(n);
  }
  close(tty);
  ASSERT_TRUE(code) << "dsz still runs a minute after the receiver stopped; " << shown << " bytes shown";
  EXPECT_TRUE(*code == kDszIdle || *code == kDszNotTaken) << *code << "; " << dsz.Err();
  EXPECT_LT(SizeOf(path), 8u * 1024 * 1024);
}

// A board's line that turns every LF into CR LF: with REELHOUSE_DSZ_ESCAPE
// the ZMODEM sender escapes every control character and the file arrives
// whole.
TEST(DszTransfer, EscapedZmodemCrossesALineThatAddsCrToLf) {
  TempDir board, inbox;
  const std::string sent = Payload(150 * 1024);
  board.Write("PAYLOAD.BIN", sent);
  SocketLine door, caller;
  int stop[2];
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
  std::thread board_line([&] {
    char buffer[16384];
    for (;;) {
      pollfd fds[3] = {{stop[0], POLLIN, 0}, {door.Caller(), POLLIN, 0}, {caller.Door(), POLLIN, 0}};
      if (poll(fds, 3, -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        const ssize_t n = read(door.Caller(), buffer, sizeof buffer);
        if (n <= 0) return;
        std::string out;
        for (ssize_t i = 0; i < n; ++i) {
          if (buffer[i] == '\n') out.push_back('\r');
          out.push_back(buffer[i]);
        }
        if (!platform::WriteAll(caller.Door(), out)) return;
      }
      if (fds[2].revents != 0) {
        const ssize_t n = read(caller.Door(), buffer, sizeof buffer);
        if (n <= 0) return;
        if (!platform::WriteAll(door.Caller(), std::string_view(buffer, static_cast<std::size_t>(n)))) return;
      }
    }
  });
  std::optional<int> code;
  {
    LineReceiver receiver({{"rz", "-b", "-y"}, caller.Caller(), false, inbox.path()});
    Running dsz(DszOnSocket("port 1 speed 14400 sz PAYLOAD.BIN", board, door, {"REELHOUSE_DSZ_ESCAPE=1"}));
    code = dsz.Wait(seconds(60));
    EXPECT_TRUE(code) << dsz.Err();
    if (code) {
      EXPECT_EQ(*code, kDszSent) << dsz.Err();
    }
    receiver.Wait(seconds(10));
  }
  ASSERT_EQ(write(stop[1], "x", 1), 1);
  board_line.join();
  close(stop[0]);
  close(stop[1]);
  ExpectReceived(inbox.Read("PAYLOAD.BIN"), sent, false);
}

TEST(DszSettings, FromTheEnvironment) {
  struct Case {
    const char *idle, *limit, *escape;
    double idleSeconds;
    std::optional<double> limitSeconds;
    bool escapeControls;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 60, std::nullopt, false},
      {"5", "120", "1", 5, 120, true},
      {"0.5", "x", "yes", 0.5, std::nullopt, false},
      // The door's "no time left" is a bound of its own.
      {"-3", "0", "0", 60, 0, false},
      {"0", "-1", "", 60, std::nullopt, false},
      {"", "", "", 60, std::nullopt, false},
  };
  for (const Case& c : cases) {
    for (const auto& [name, value] :
         {std::pair{"REELHOUSE_TRANSFER_IDLE", c.idle}, std::pair{"REELHOUSE_TRANSFER_LIMIT", c.limit},
          std::pair{"REELHOUSE_DSZ_ESCAPE", c.escape}}) {
      if (value == nullptr) {
        unsetenv(name);
      } else {
        setenv(name, value, 1);
      }
    }
    const TransferSettings settings = TransferSettingsFromEnvironment();
    EXPECT_EQ(settings.idleSeconds, c.idleSeconds);
    EXPECT_EQ(settings.limitSeconds, c.limitSeconds);
    EXPECT_EQ(settings.escapeControls, c.escapeControls);
  }
  for (const char* name : {"REELHOUSE_TRANSFER_IDLE", "REELHOUSE_TRANSFER_LIMIT", "REELHOUSE_DSZ_ESCAPE"})
    unsetenv(name);
  for (const bool escape : {false, true}) {
    const std::vector<std::string> zmodem = SenderArguments(DszProtocol::kZmodem, escape);
    EXPECT_EQ(std::count(zmodem.begin(), zmodem.end(), "-e"), escape ? 1 : 0);
  }
  EXPECT_EQ(SenderArguments(DszProtocol::kYmodem, true), (std::vector<std::string>{"sb", "-b", "-k"}));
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
