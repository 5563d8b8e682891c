/*
 * Carries plain bytes over a telnet socket and takes the telnet part off again. Sending needs no
 * memory, so each IAC is simply doubled; receiving goes through codec_, which keeps its place when
 * a command is cut between two reads. One descriptor serves both directions, so closing it once
 * ends the line.
 */
#include "platform/telnet_line.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace reelhouse::platform {

namespace {

// Tries the resolver's addresses in order and keeps the first that accepts, closing each failed
// socket before the next. When the lookup or every address fails it returns -1, which the
// constructor passes on to Adopt().
int Connect(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

}  // namespace

TelnetLine::TelnetLine(int fd) { Adopt(fd, fd); }

TelnetLine::TelnetLine(const std::string& host, const std::string& port) {
  const int fd = Connect(host, port);
  Adopt(fd, fd);
}

void TelnetLine::Close() {
  ShutDownSocket();
  close(ReadFd());
  Forget();
}

void TelnetLine::Encode(std::uint8_t byte, std::string& out) {
  out.push_back(static_cast<char>(byte));
  if (byte == telnet::kIac) out.push_back(static_cast<char>(byte));
}

// For A, 255, B the first pass appends A and 255 plus a second 255, the next finds no IAC and
// appends B.
void TelnetLine::EncodeBlock(std::string_view bytes, std::string& out) {
  // Runs without IAC as they are, each IAC doubled.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t iac = bytes.find(static_cast<char>(telnet::kIac), at);
    if (iac == std::string_view::npos) {
      out.append(bytes.substr(at));
      return;
    }
    out.append(bytes.substr(at, iac + 1 - at));
    out.push_back(static_cast<char>(telnet::kIac));
    at = iac + 1;
  }
}

void TelnetLine::Decode(std::string_view bytes, std::string& data, std::string& reply) {
  codec_.Receive(bytes, data, reply);
}

std::string TelnetLine::HandOver() { return "fd:" + std::to_string(KeepAcrossExec()) + ":telnet"; }

}  // namespace reelhouse::platform
