// The caller's side of the door's output: 64 KB of text in 80-character
// lines through DoorWrite, on a pseudo-terminal through the UART model and on
// a telnet socket (TCP on the loopback) through the FOSSIL object, each beside
// a plain loop writing the same lines one write() each on the same kind of
// line. The two alternate, several rounds, and the medians are compared.
//
//   serial_bench [rounds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/program_end.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/serial_link.h"
#include "platform/fossil.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kTotal = 64 * 1024;

// Reads and throws away until the count has arrived.
std::thread Drain(int fd, std::size_t count) {
  return std::thread([fd, count] {
    std::vector<char> buffer(65536);
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  });
}

std::string Line() {
  std::string line(78, 'x');
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('A' + i % 26);
  return line;
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double PlainLoop(int writeFd, int readFd) {
  const std::string line = Line() + "\r\n";
  const std::size_t lines = kTotal / line.size();
  std::thread reader = Drain(readFd, lines * line.size());
  const auto start = Clock::now();
  for (std::size_t i = 0; i < lines; ++i) (void)!write(writeFd, line.data(), line.size());
  reader.join();
  return Seconds(start);
}

double DoorLoop(int readFd) {
  const std::string line = Line();
  const std::size_t lines = kTotal / (line.size() + 2);
  std::thread reader = Drain(readFd, lines * (line.size() + 2));
  const auto start = Clock::now();
  for (std::size_t i = 0; i < lines; ++i) reelhouse::door::DoorWrite(line, true);
  // Asking about the line sends what a FOSSIL still holds.
  (void)reelhouse::door::CarrierDetect();
  reader.join();
  return Seconds(start);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Report(const char* what, const std::vector<double>& door, const std::vector<double>& plain) {
  const double d = Median(door), p = Median(plain);
  std::printf("%-24s door %7.2f MB/s   plain loop %7.2f MB/s   ratio %5.1f %%  (medians of %zu)\n", what,
              kTotal / d / 1e6, kTotal / p / 1e6, 100.0 * p / d, door.size());
}

// A pseudo-terminal pair in raw mode, as the door leaves its line.
bool RawPty(int& master, int& slave, std::string* name) {
  char path[256];
  if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return false;
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
  if (name != nullptr) *name = path;
  return true;
}

// A TCP connection on the loopback, no Nagle delay on either end.
bool TcpPair(int& a, int& b) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  b = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(b, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  a = accept(listener, nullptr, nullptr);
  close(listener);
  const int one = 1;
  setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return a >= 0;
}

// Reads the telnet greeting (and the caller's side of the negotiation is
// left unanswered: the door's output is the same either way).
void SkipGreeting(int fd, std::size_t bytes) {
  std::vector<char> buffer(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = read(fd, buffer.data() + got, bytes - got);
    if (n <= 0) return;
    got += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace reelhouse::door;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

  // Pseudo-terminal: the door's line through the UART model on COM1.
  int plainMaster = -1, plainSlave = -1, master = -1, slave = -1;
  std::string name;
  if (!RawPty(plainMaster, plainSlave, nullptr) || !RawPty(master, slave, &name)) return 1;
  setenv("REELHOUSE_COM1", name.c_str(), 1);
  ResetDoorState();
  Door().LocalMode = false;
  Door().LocalEcho = false;
  Door().CommFlags = 1;
  if (OpenLink() != 0 || Door().LinkType != kLinkInternal) {
    std::fprintf(stderr, "the UART line did not open\n");
    return 1;
  }
  std::vector<double> plain, door;
  for (int i = 0; i < rounds; ++i) {
    plain.push_back(PlainLoop(plainSlave, plainMaster));
    door.push_back(DoorLoop(master));
  }
  Report("pseudo-terminal (UART)", door, plain);
  reelhouse::RunExitSteps();

  // Telnet: the FOSSIL object on one end of a loopback connection.
  int plainA = -1, plainB = -1, doorEnd = -1, caller = -1;
  if (!TcpPair(plainA, plainB) || !TcpPair(doorEnd, caller)) return 1;
  setenv("REELHOUSE_FOSSIL", ("fd:" + std::to_string(doorEnd)).c_str(), 1);
  reelhouse::ResetExitSteps();
  ResetLinkForTest();
  ResetDoorState();
  Door().LocalMode = false;
  Door().LocalEcho = false;
  if (OpenLink() != 0 || Door().LinkType != kLinkFossil) {
    std::fprintf(stderr, "the FOSSIL line did not open\n");
    return 1;
  }
  SkipGreeting(caller, 15);  // WILL echo, SGA, binary; DO SGA, binary
  plain.clear();
  door.clear();
  for (int i = 0; i < rounds; ++i) {
    plain.push_back(PlainLoop(plainA, plainB));
    door.push_back(DoorLoop(caller));
  }
  Report("telnet socket (FOSSIL)", door, plain);
  return 0;
}
