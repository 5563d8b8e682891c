#include "platform/lines/fossil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/host/clock.h"
#include "platform/host/serial_device.h"
#include "platform/lines/raw_socket_line.h"
#include "platform/lines/stdio_line.h"
#include "platform/lines/telnet_line.h"
#include "platform/lines/tty_line.h"
#include "platform/pc/dos_services.h"
#include "platform/pc/machine.h"
#include "platform/pc/timer.h"
#include "platform/terminal/console.h"
#include "support/fake_clock.h"
#include "support/fresh_platform.h"
#include "support/pty_process.h"
#include "support/read_up_to.h"
#include "support/thread_asleep.h"

namespace reelhouse::platform {
namespace {

// Each shape a setting names its kind in, and what is not a line.
TEST(FossilSetting, NamesAKindOfLineAndItsArgument) {
  struct Case {
    const char* text;
    const char* kind;  // null: not a line
    const char* argument;
  };
  for (const Case& c : std::vector<Case>{{"stdio", "stdio", ""},
                                         {"fd:5", "telnet", "5"},
                                         {"fd:5:telnet", "telnet", "5"},
                                         {"fd:5:raw", "raw", "5"},
                                         {"tcp:localhost:23", "tcp", "localhost:23"},
                                         {"tcp:[::1]:2323", "tcp", "[::1]:2323"},
                                         {"/dev/ttyS1", "tty", "/dev/ttyS1"},
                                         {"", nullptr, ""},
                                         {"fd:", nullptr, ""},
                                         {"fd:-1", nullptr, ""},
                                         {"fd:3x", nullptr, ""},
                                         {"fd:5:", nullptr, ""},
                                         {"fd::raw", nullptr, ""},
                                         {"fd:5:RAW", nullptr, ""},
                                         {"fd:5:raw:1", nullptr, ""},
                                         {"fd:5:serial", nullptr, ""},
                                         {"fd:5:stdio", nullptr, ""},
                                         {"fd:5:tcp", nullptr, ""},
                                         {"raw:5", nullptr, ""},
                                         {"stdio:x", nullptr, ""},
                                         {"tcp:host", nullptr, ""},
                                         {"tcp::23", nullptr, ""},
                                         {"tcp:host:2x", nullptr, ""},
                                         {"telnet", nullptr, ""},
                                         {"STDIO", nullptr, ""},
                                         {"ttyS0", nullptr, ""}}) {
    SCOPED_TRACE(c.text);
    const auto setting = ParseFossilSetting(c.text);
    ASSERT_EQ(setting.has_value(), c.kind != nullptr);
    if (c.kind != nullptr) {
      ASSERT_NE(setting->kind, nullptr);
      EXPECT_EQ(setting->kind->name, c.kind);
      EXPECT_EQ(setting->argument, c.argument);
    }
  }
  EXPECT_EQ(ParseFossilSetting("fd:12")->fd, 12);
  EXPECT_EQ(ParseFossilSetting("fd:12:raw")->fd, 12);
  EXPECT_EQ(SplitHostAndPort("[::1]:2323"), (std::pair<std::string, std::string>{"::1", "2323"}));
  EXPECT_EQ(SplitHostAndPort("localhost:23"), (std::pair<std::string, std::string>{"localhost", "23"}));
}

// Every kind says which line it is in its own words, from the setting's
// argument: the descriptor as a number, the place as the setting gives it.
TEST(FossilSetting, EveryKindDescribesItsLine) {
  const std::pair<const char*, const char*> cases[] = {{"fd:007", "telnet socket on descriptor 7"},
                                                       {"fd:5:raw", "raw socket on descriptor 5"},
                                                       {"tcp:[::1]:2323", "telnet connection to [::1]:2323"},
                                                       {"stdio", "standard input and output"},
                                                       {"/dev/ttyS1", "tty /dev/ttyS1"}};
  std::set<std::string_view> described;
  for (const auto& [text, description] : cases) {
    SCOPED_TRACE(text);
    const auto setting = ParseFossilSetting(text);
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->kind->describe(setting->argument), description);
    described.insert(setting->kind->name);
  }
  EXPECT_EQ(described.size(), LineKinds().size()) << "a kind of line has no case here";
}

// What a child reads in REELHOUSE_LINE: the line's place and, from the
// kind it names, whether the child speaks telnet on it.
TEST(HandedOverLine, NamesADescriptorOrStandardInputAndHowToReadIt) {
  struct Case {
    const char* text;
    bool valid;
    int fd;
    ChildEncoding encoding;
  };
  for (const Case& c : std::vector<Case>{{"fd:7:telnet", true, 7, ChildEncoding::Telnet},
                                         {"fd:7:raw", true, 7, ChildEncoding::AsIs},
                                         {"stdio:raw", true, 0, ChildEncoding::AsIs},
                                         {"fd:7", false, -1, {}},
                                         {"fd:x:raw", false, -1, {}},
                                         {"fd:7:tty", false, -1, {}},
                                         {"fd:7:serial", false, -1, {}},
                                         {"tcp:1", false, -1, {}},
                                         {"stdio", false, -1, {}},
                                         {"", false, -1, {}}}) {
    SCOPED_TRACE(c.text);
    const auto line = ParseHandedOverLine(c.text);
    ASSERT_EQ(line.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(line->fd, c.fd);
      EXPECT_EQ(line->encoding, c.encoding);
    }
  }
  // What every kind on a descriptor hands over reads back as that kind.
  for (const LineKind& kind : LineKinds()) {
    if (kind.shape != LineKind::Shape::Descriptor) continue;
    SCOPED_TRACE(kind.name);
    const auto line = ParseHandedOverLine(HandOverOnDescriptor(9, kind.name));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->fd, 9);
    EXPECT_EQ(line->encoding, kind.child);
  }
}

Registers Call(FossilDriver& driver, std::uint16_t ax, std::span<std::uint8_t> buffer = {}) {
  Registers regs;
  regs.ax = ax;
  regs.cx = static_cast<std::uint16_t>(buffer.size());
  driver.Call(regs, buffer);
  return regs;
}

using testing_support::ReadUpTo;

// Standard input and output swapped for the two ends of our own pipes
// while a test runs.
class StdioSwap {
 public:
  StdioSwap() {
    savedIn_ = dup(STDIN_FILENO);
    savedOut_ = dup(STDOUT_FILENO);
    int toDoor[2], fromDoor[2];
    EXPECT_EQ(pipe2(toDoor, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(fromDoor, O_CLOEXEC), 0);
    dup2(toDoor[0], STDIN_FILENO);
    dup2(fromDoor[1], STDOUT_FILENO);
    close(toDoor[0]);
    close(fromDoor[1]);
    caller = toDoor[1];
    callerReads = fromDoor[0];
  }
  ~StdioSwap() {
    dup2(savedIn_, STDIN_FILENO);
    dup2(savedOut_, STDOUT_FILENO);
    close(savedIn_);
    close(savedOut_);
    if (caller >= 0) close(caller);
    close(callerReads);
  }
  int caller = -1, callerReads = -1;

 private:
  int savedIn_, savedOut_;
};

TEST(FossilDriver, StdioPassesEveryByteValueBothWays) {
  StdioSwap swap;
  FossilDriver driver(*ParseFossilSetting("stdio"));
  ASSERT_TRUE(driver.Usable());
  EXPECT_EQ(Call(driver, 0x0400).ax, kFossilSignature);
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (unsigned char b : all) ASSERT_EQ(Call(driver, static_cast<std::uint16_t>(0x0B00 | b)).ax, 1);
  EXPECT_NE(Call(driver, 0x0300).ax & 0x80, 0);  // the status call sends the buffer
  EXPECT_EQ(ReadUpTo(swap.callerReads, 256), all);

  ASSERT_EQ(write(swap.caller, all.data(), all.size()), 256);
  std::string got;
  for (int i = 0; i < 256; ++i) {
    for (int tries = 0; (Call(driver, 0x0300).ax & 0x0100) == 0 && tries < 200; ++tries) poll(nullptr, 0, 5);
    got.push_back(static_cast<char>(Call(driver, 0x0200).ax & 0xFF));
  }
  EXPECT_EQ(got, all);

  // The caller's side closing is carrier loss.
  close(swap.caller);
  swap.caller = -1;
  EXPECT_EQ(Call(driver, 0x0300).ax & 0x80, 0);
  EXPECT_EQ(Call(driver, 0x0B41).ax, 0);
}

class NoKeys final : public Keyboard {
 public:
  bool KeyAvailable() override { return false; }
  BiosKey PeekKey() override { return {}; }
  BiosKey ReadKey() override { return {}; }
};

// The door's idle wait on a stdio line ends for a key on the line, at once
// for a key the driver has already taken in (the line's descriptor says
// nothing of it), and for the caller's side closing, which the status then
// gives as carrier loss.
TEST(FossilDriver, TheIdleWaitEndsForAKeyOnTheLineOrInTheDriverAndForALineThatEnds) {
  StdioSwap swap;
  // After the swap: the driver on the fresh machine ends while it is there.
  testing_support::FreshPlatform platform;
  InstallFossil(std::make_unique<FossilDriver>(*ParseFossilSetting("stdio")));
  SetIdleDescriptors(IdleSource::Line, {CurrentFossil()->ReceiveDescriptor()});
  SetIdleHeldInput(IdleSource::Line, [] { return CurrentFossil() != nullptr && CurrentFossil()->Holding(); });
  LocalConsole().SetKeyboard(std::make_unique<NoKeys>());
  setenv("REELHOUSE_TICK_HZ", "0.05", 1);  // the first tick is twenty seconds away
  StartTimer();
  const auto waiter = static_cast<pid_t>(gettid());
  const auto secondsOfWait = [waiter](const std::function<void()>& caller) {
    std::thread typing([&] {
      testing_support::UntilAsleep(waiter);
      caller();
    });
    SetIdleTickBudget(kMaxIdleTickBudget);
    const auto start = std::chrono::steady_clock::now();
    IdleWait();
    typing.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const auto call = [](std::uint16_t ax) {
    Registers regs;
    regs.ax = ax;
    FossilInterrupt(regs);
    return regs.ax;
  };
  EXPECT_LT(secondsOfWait([&] { ASSERT_EQ(write(swap.caller, "f", 1), 1); }), 10.0);
  EXPECT_EQ(call(0x0200), 'f');

  ASSERT_EQ(write(swap.caller, "k", 1), 1);
  ASSERT_NE(call(0x0300) & 0x0100, 0);  // the status took it in
  pollfd line{STDIN_FILENO, POLLIN, 0};
  ASSERT_EQ(poll(&line, 1, 0), 0);
  const std::uint64_t ticks = TicksDelivered();
  IdleWait();  // asleep, it would wake at the first tick
  EXPECT_EQ(TicksDelivered(), ticks);
  EXPECT_EQ(call(0x0200), 'k');

  EXPECT_LT(secondsOfWait([&] {
              close(swap.caller);
              swap.caller = -1;
            }),
            10.0);
  EXPECT_EQ(call(0x0300) & 0x80, 0);
  unsetenv("REELHOUSE_TICK_HZ");
}

// The driver is made once, by the start-up, from the setting: an interrupt
// before that finds no driver, whatever REELHOUSE_FOSSIL says.
TEST(FossilInterrupt, AnswersOnlyWhatTheStartUpInstalled) {
  StdioSwap swap;
  testing_support::FreshPlatform platform;
  setenv("REELHOUSE_FOSSIL", "stdio", 1);
  Registers regs;
  regs.ax = 0x0400;
  FossilInterrupt(regs);
  EXPECT_EQ(regs.ax, 0x0400);
  EXPECT_FALSE(FossilInstalled());
  InstallFossil(FossilFromEnvironment());
  EXPECT_TRUE(FossilInstalled());
  regs.ax = 0x0400;
  FossilInterrupt(regs);
  EXPECT_EQ(regs.ax, kFossilSignature);
  for (const char* bad : {"fd:5:serial", "/nonexistent/tty"}) {
    setenv("REELHOUSE_FOSSIL", bad, 1);
    EXPECT_EQ(FossilFromEnvironment(), nullptr) << bad;
  }
  unsetenv("REELHOUSE_FOSSIL");
  EXPECT_EQ(FossilFromEnvironment(), nullptr);
}

// What answers interrupt 14h is the machine's: a fresh machine has none, the
// one installed on it goes with it, and the machine before answers again.
TEST(FossilInterrupt, BelongsToTheMachineInForce) {
  testing_support::FreshPlatform platform;
  class StandIn final : public FossilService {
   public:
    explicit StandIn(bool& gone) : gone_(gone) {}
    ~StandIn() override { gone_ = true; }
    void Call(Registers& regs, std::span<std::uint8_t>) override { regs.ax = kFossilSignature; }
    [[nodiscard]] int ReceiveDescriptor() const override { return -1; }
    void Flush(int) override {}
    [[nodiscard]] std::string HandOverLine() override { return {}; }

   private:
    bool& gone_;
  };
  const auto answer = [] {
    Registers regs;
    regs.ax = 0x0400;
    FossilInterrupt(regs);
    return regs.ax;
  };
  bool outerGone = false, innerGone = false;
  InstallFossil(std::make_unique<StandIn>(outerGone));
  {
    ScopedMachine fresh;
    EXPECT_FALSE(FossilInstalled());
    EXPECT_EQ(CurrentFossil(), nullptr);
    EXPECT_EQ(answer(), 0x0400);
    InstallFossil(std::make_unique<StandIn>(innerGone));
    EXPECT_EQ(answer(), kFossilSignature);
  }
  EXPECT_TRUE(innerGone);
  EXPECT_FALSE(outerGone);
  EXPECT_TRUE(FossilInstalled());
  EXPECT_EQ(answer(), kFossilSignature);
  ResetFossil();
  EXPECT_TRUE(outerGone);
}

int OpenDescriptors() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) count += fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
  return count;
}

// The board's terminal as standard input and output, blocking as the board
// left it: the driver never waits on it, leaves its mode to the board, and
// keeps nothing of its own open once it hangs up.
TEST(FossilDriver, StdioOnTheBoardsBlockingTerminalNeverWaitsAndLeavesItsModeAlone) {
  testing_support::Pty pty;
  const int savedIn = dup(STDIN_FILENO), savedOut = dup(STDOUT_FILENO);
  dup2(pty.Slave(), STDIN_FILENO);
  dup2(pty.Slave(), STDOUT_FILENO);
  const int inFlags = fcntl(STDIN_FILENO, F_GETFL), outFlags = fcntl(STDOUT_FILENO, F_GETFL);
  ASSERT_EQ(inFlags & O_NONBLOCK, 0);
  const int before = OpenDescriptors();
  {
    FossilDriver driver(*ParseFossilSetting("stdio"));
    ASSERT_TRUE(driver.Usable());
    // Nothing typed: the status call answers at once (a blocking read would hang here).
    EXPECT_EQ(Call(driver, 0x0300).ax & 0x0100, 0);
    ASSERT_EQ(Call(driver, 0x0B41).ax, 1);
    (void)Call(driver, 0x0300);
    EXPECT_EQ(ReadUpTo(pty.Master(), 1), "A");
    ASSERT_EQ(write(pty.Master(), "z", 1), 1);
    int tries = 0;
    while ((Call(driver, 0x0300).ax & 0x0100) == 0 && ++tries < 400) poll(nullptr, 0, 5);
    EXPECT_EQ(Call(driver, 0x0200).ax & 0xFF, 'z');
    EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFL), inFlags);
    EXPECT_EQ(fcntl(STDOUT_FILENO, F_GETFL), outFlags);
    // The terminal window shut: carrier loss, at the next look.
    pty.CloseMaster();
    EXPECT_EQ(Call(driver, 0x0300).ax & 0x80, 0);
    Call(driver, 0x0600);
  }
  EXPECT_EQ(OpenDescriptors(), before - 1);  // the master, closed above
  dup2(savedIn, STDIN_FILENO);
  dup2(savedOut, STDOUT_FILENO);
  close(savedIn);
  close(savedOut);
}

// What the caller's side has been sent so far, without waiting.
std::string SentSoFar(int fd) {
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) got.append(buffer, n);
  return got;
}

// A byte after the line has been quiet for 2 ms (an echo) goes at once; one
// that follows a write sooner gathers until the driver is asked something
// that may come before a wait. The rule is read on the platform's clock.
TEST(FossilDriver, OnlyAByteAfterTwoQuietMillisecondsGoesAtOnce) {
  using namespace std::chrono_literals;
  testing_support::FakeClock clock;
  clock.SetMonotonic(100s);
  testing_support::FreshPlatform platform(&clock);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  {
    FossilDriver driver(std::make_unique<TelnetLine>(sockets[0]));
    ASSERT_FALSE(SentSoFar(sockets[1]).empty());  // the negotiation, just written
    struct Step {
      std::chrono::microseconds after;
      std::uint16_t ax;
      const char* sent;
    };
    const Step steps[] = {
        {1999us, 0x0B00 | 'a', ""},  {0us, 0x0300, "a"},      {2000us, 0x0B00 | 'b', "b"},
        {1999us, 0x0B00 | 'c', ""},  {1us, 0x0B00 | 'd', ""}, {0us, 0x0300, "cd"},
        {2000us, 0x0B00 | 'e', "e"},
    };
    for (const Step& step : steps) {
      clock.Advance(step.after);
      ASSERT_EQ(Call(driver, step.ax).ax & 0x80, step.ax == 0x0300 ? 0x80 : 0);
      EXPECT_EQ(SentSoFar(sockets[1]), step.sent) << std::hex << step.ax;
    }
  }
  close(sockets[1]);
}

TEST(FossilDriver, TelnetConnectionNamesItselfAndDoublesIac) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  FossilDriver driver(*ParseFossilSetting("tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port))));
  ASSERT_TRUE(driver.Usable());
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  close(listener);

  std::uint8_t info[8] = {};
  Call(driver, 0x1B00, info);
  const std::uint32_t far =
      info[4] | (info[5] << 8) | (info[6] << 16) | (static_cast<std::uint32_t>(info[7]) << 24);
  ASSERT_NE(FarText(far), nullptr);
  EXPECT_STREQ(FarText(far), "Reelhouse FOSSIL (telnet)");

  const std::string greeting = ReadUpTo(peer, 15);
  EXPECT_EQ(greeting.size(), 15u);
  // A screenful goes out in a few writes once the buffer fills or status is asked.
  for (int i = 0; i < 5000; ++i) Call(driver, static_cast<std::uint16_t>(0x0B00 | (i % 2 == 0 ? 0xFF : 'a')));
  (void)Call(driver, 0x0300);
  const std::string sent = ReadUpTo(peer, 7500);
  ASSERT_EQ(sent.size(), 7500u);
  EXPECT_EQ(sent.substr(0, 6),
            "\xFF\xFF"
            "a\xFF\xFF"
            "a");

  // An IAC split across two packets, commands mid-data, and an answer.
  ASSERT_EQ(write(peer, "k\xFF", 2), 2);
  poll(nullptr, 0, 20);
  (void)Call(driver, 0x0300);
  ASSERT_EQ(write(peer, "\xFF\xFF\xFD\x18z", 5), 5);
  std::string got;
  for (int tries = 0; got.size() < 3 && tries < 200; ++tries) {
    if ((Call(driver, 0x0300).ax & 0x0100) != 0) {
      got.push_back(static_cast<char>(Call(driver, 0x0200).ax & 0xFF));
    } else {
      poll(nullptr, 0, 5);
    }
  }
  EXPECT_EQ(got, "k\xFFz");
  EXPECT_EQ(ReadUpTo(peer, 3), "\xFF\xFC\x18");

  // Lowering DTR closes the line.
  Call(driver, 0x0600);
  EXPECT_EQ(Call(driver, 0x0300).ax & 0x80, 0);
  char byte = 0;
  EXPECT_EQ(read(peer, &byte, 1), 0);
  close(peer);
}

bool KeptAcrossExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0; }

// Every kind of line behind the same driver: its name in the identification,
// the line a child is given, and nothing left to give once DTR is down.
TEST(FossilLines, EachKindNamesItselfAndHandsItsLineOver) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int rawPair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, rawPair), 0);
  testing_support::Pty pty;
  StdioSwap swap;
  struct Case {
    std::unique_ptr<FossilLine> line;
    std::string name, handOver;
  };
  auto tty = std::make_unique<TtyLine>(pty.SlavePath());
  const int ttyFd = tty->ReadFd();
  std::vector<Case> cases;
  cases.push_back({std::make_unique<TelnetLine>(pair[0]), "Reelhouse FOSSIL (telnet)",
                   "fd:" + std::to_string(pair[0]) + ":telnet"});
  cases.push_back({std::make_unique<RawSocketLine>(rawPair[0]), "Reelhouse FOSSIL (raw socket)",
                   "fd:" + std::to_string(rawPair[0]) + ":raw"});
  cases.push_back({std::move(tty), "Reelhouse FOSSIL (tty)", "fd:" + std::to_string(ttyFd) + ":raw"});
  cases.push_back({std::make_unique<StdioLine>(), "Reelhouse FOSSIL (stdio)", "stdio:raw"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = c.line->ReadFd();
    ASSERT_FALSE(KeptAcrossExec(fd) && fd > 2);
    FossilDriver driver(std::move(c.line));
    ASSERT_TRUE(driver.Usable());
    EXPECT_EQ(driver.Identification(), c.name);
    EXPECT_EQ(driver.ReceiveDescriptor(), fd);
    EXPECT_EQ(driver.HandOverLine(), c.handOver);
    EXPECT_TRUE(KeptAcrossExec(fd));
    Call(driver, 0x0600);
    EXPECT_EQ(driver.HandOverLine(), "");
    EXPECT_EQ(driver.ReceiveDescriptor(), -1);
  }
  close(pair[1]);
  close(rawPair[1]);
}

// A socket whose board did the telnet work: the door says nothing first,
// doubles nothing and takes nothing out, so telnet's own bytes pass as data
// both ways and are never answered.
TEST(FossilLines, ARawSocketCarriesEveryByteAsItIs) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int peer = pair[1];
  FossilDriver driver(*ParseFossilSetting("fd:" + std::to_string(pair[0]) + ":raw"));
  ASSERT_TRUE(driver.Usable());
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // One byte at a time and as a block: the same bytes, no greeting before them.
  for (unsigned char b : all) ASSERT_EQ(Call(driver, static_cast<std::uint16_t>(0x0B00 | b)).ax, 1);
  std::string block = all;
  ASSERT_EQ(Call(driver, 0x1900, std::span(reinterpret_cast<std::uint8_t*>(block.data()), block.size())).ax,
            256);
  (void)Call(driver, 0x0300);
  EXPECT_EQ(ReadUpTo(peer, 512), all + all);

  const std::string commands("\xFF\xFD\x18\xFF\xFB\x01\xFF\xFFz\r\x00", 11);
  ASSERT_EQ(write(peer, commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
  std::string got;
  for (int tries = 0; got.size() < commands.size() && tries < 400; ++tries) {
    if ((Call(driver, 0x0300).ax & 0x0100) != 0) {
      got.push_back(static_cast<char>(Call(driver, 0x0200).ax & 0xFF));
    } else {
      poll(nullptr, 0, 5);
    }
  }
  EXPECT_EQ(got, commands);
  pollfd answer{peer, POLLIN, 0};
  EXPECT_EQ(poll(&answer, 1, 0), 0) << "the door answered telnet commands on a raw line";

  Call(driver, 0x0600);
  char byte = 0;
  EXPECT_EQ(read(peer, &byte, 1), 0);
  close(peer);
}

TEST(FossilLines, ALineThatCannotBeOpenedIsNoDriver) {
  int closed[2];
  ASSERT_EQ(pipe(closed), 0);
  close(closed[0]);
  close(closed[1]);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  close(listener);  // bound, never listening: nobody answers there
  for (const std::string& setting : {"fd:" + std::to_string(closed[0]), std::string("/nonexistent/tty"),
                                     "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port))}) {
    SCOPED_TRACE(setting);
    FossilDriver driver(*ParseFossilSetting(setting));
    EXPECT_FALSE(driver.Usable());
    EXPECT_FALSE(driver.Open());
    EXPECT_EQ(driver.ReceiveDescriptor(), -1);
  }
}

// A tty line on a pseudo-terminal: raw both ways, and lowering DTR is the
// POSIX hang-up the other side sees.
TEST(FossilLines, TtyLineIsRawAndHangsUpBySpeed) {
  testing_support::Pty pty;
  termios mode{};
  tcgetattr(pty.Slave(), &mode);
  cfsetospeed(&mode, B9600);
  tcsetattr(pty.Slave(), TCSANOW, &mode);
  FossilDriver driver(*ParseFossilSetting(pty.SlavePath()));
  ASSERT_TRUE(driver.Usable());
  const std::string bytes("a\r\n\x03\xFF\x00z", 7);
  for (unsigned char b : bytes) ASSERT_EQ(Call(driver, static_cast<std::uint16_t>(0x0B00 | b)).ax, 1);
  (void)Call(driver, 0x0300);
  EXPECT_EQ(ReadUpTo(pty.Master(), bytes.size()), bytes);
  ASSERT_EQ(write(pty.Master(), "\r\x03", 2), 2);
  std::string got;
  for (int tries = 0; got.size() < 2 && tries < 400; ++tries) {
    if ((Call(driver, 0x0300).ax & 0x0100) != 0) {
      got.push_back(static_cast<char>(Call(driver, 0x0200).ax & 0xFF));
    } else {
      poll(nullptr, 0, 5);
    }
  }
  EXPECT_EQ(got, "\r\x03");  // no CR translation, no signal
  Call(driver, 0x0600);
  EXPECT_EQ(Call(driver, 0x0300).ax & 0x80, 0);
  EXPECT_EQ(OutputSpeed(pty.Slave()), B0);
}

}  // namespace
}  // namespace reelhouse::platform
