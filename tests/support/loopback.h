/*
 * Makes a connected TCP pair within one process, using a temporary listener that is closed after
 * its one accept.
 */
#pragma once
// A TCP connection on the loopback: one end for the door, one for the test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace reelhouse::testing_support {

[[nodiscard]] inline bool LoopbackPair(int& doorEnd, int& ourEnd) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is left at 0, so bind picks a free one and getsockname stores it in address for
  // connect.
  const bool listening = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                         listen(listener, 1) == 0 &&
                         getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ourEnd = listening ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  // The kernel completes the connection in the listener's backlog, so one thread can connect first
  // and accept afterwards.
  const bool connected =
      ourEnd >= 0 && connect(ourEnd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  doorEnd = connected ? accept(listener, nullptr, nullptr) : -1;
  close(listener);
  return doorEnd >= 0;
}

}  // namespace reelhouse::testing_support
