// The caller's side of the door's output: 64 KB of text in 80-character
// lines through DoorWrite, on a pseudo-terminal through the UART model and on
// a telnet socket through the FOSSIL object, each beside a plain loop writing
// the same lines one write() each on the same kind of line.
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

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
    char buffer[65536];
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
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

double DoorLoop(int readFd, std::size_t extra) {
  const std::string line = Line();
  const std::size_t lines = kTotal / (line.size() + 2);
  std::thread reader = Drain(readFd, lines * (line.size() + 2) + extra);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < lines; ++i) reelhouse::door::DoorWrite(line, true);
  // Asking about the line sends what a FOSSIL still holds.
  (void)reelhouse::door::CarrierDetect();
  reader.join();
  return Seconds(start);
}

void Report(const char* what, double door, double plain) {
  std::printf("%-28s door %7.2f MB/s   plain loop %7.2f MB/s   ratio %5.1f %%\n", what, kTotal / door / 1e6,
              kTotal / plain / 1e6, 100.0 * plain / door);
}

}  // namespace

int main() {
  using namespace reelhouse::door;
  int master = -1, slave = -1;
  char name[256];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
  const double plainPty = PlainLoop(slave, master);

  setenv("REELHOUSE_COM1", name, 1);
  ResetDoorState();
  DoorState& door = Door();
  door.LocalMode = false;
  door.LocalEcho = false;
  door.CommFlags = 1;
  if (OpenLink() != 0) return 1;
  const double doorPty = DoorLoop(master, 0);
  Report("pseudo-terminal (UART)", doorPty, plainPty);
  reelhouse::RunExitSteps();

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 1;
  const double plainSocket = PlainLoop(pair[0], pair[1]);
  int telnet[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, telnet) != 0) return 1;
  setenv("REELHOUSE_FOSSIL", ("fd:" + std::to_string(telnet[0])).c_str(), 1);
  reelhouse::ResetExitSteps();
  ResetLinkForTest();
  ResetDoorState();
  door.LocalMode = false;
  door.LocalEcho = false;
  if (OpenLink() != 0 || door.LinkType != kLinkFossil) return 1;
  const double doorSocket = DoorLoop(telnet[1], 15);
  Report("telnet socket (FOSSIL)", doorSocket, plainSocket);
  return 0;
}
