/*
 * A line whose one socket, inherited or connected here, serves both directions. Outgoing bytes are
 * escaped here without state, while incoming ones go through the codec, which also makes the
 * greeting and so knows which requests await answers.
 */
#include "platform/lines/telnet_line.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace reelhouse::platform {

namespace {

// Tries the resolved addresses in turn and keeps the first that connects; returns -1 when the
// lookup or every attempt fails.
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
    // Without this, running out of addresses would return the number of a closed descriptor.
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

}  // namespace

// The last colon divides the two, so "[::1]:23" gives "::1" and "23"; getaddrinfo wants the
// address without its brackets.
std::optional<std::pair<std::string, std::string>> SplitHostAndPort(std::string_view where) {
  const std::size_t colon = where.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == where.size()) return std::nullopt;
  std::string_view host = where.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string_view port = where.substr(colon + 1);
  for (const char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::pair{std::string(host), std::string(port)};
}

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

void TelnetLine::EncodeBlock(std::string_view bytes, std::string& out) {
  // Runs without IAC as they are, each IAC doubled.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t iac = bytes.find(static_cast<char>(telnet::kIac), at);
    if (iac == std::string_view::npos) {
      out.append(bytes.substr(at));
      return;
    }
    // The piece includes the IAC itself and the next line adds its twin: for 65 255 66 this
    // appends 65 255, then 255, and the next round appends 66.
    out.append(bytes.substr(at, iac + 1 - at));
    out.push_back(static_cast<char>(telnet::kIac));
    at = iac + 1;
  }
}

void TelnetLine::Decode(std::string_view bytes, std::string& data, std::string& reply) {
  codec_.Receive(bytes, data, reply);
}

std::string TelnetLine::HandOver() { return HandOverOnDescriptor(KeepAcrossExec(), "telnet"); }

}  // namespace reelhouse::platform
