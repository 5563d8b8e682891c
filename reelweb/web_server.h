#pragma once
// reelweb's server: HTTP and WebSocket (Boost.Beast) on one thread. It keeps
// one connection to every door's view socket in the folder, shared by every
// page, so ten browsers watching cost a door no more than one reelview. Each
// page gets the node list whenever it changes and the screen of the node it
// watches, at most a frame per kFramePeriod; only a page that has taken the
// keyboard of that node may type into it.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace reelhouse::reelweb {

struct ServerSettings {
  std::string address = "127.0.0.1";
  unsigned short port = 8437;  // 0: any free port
  std::string viewFolder;
  // When set, the page asks for the sysop's password (this hash of it).
  std::string passwordHash;
  std::vector<std::string> names;  // host names besides the loopback ones
  bool secureCookie = false;       // the page is reached over TLS (a proxy)
};

// Whether the address is one of this machine's loopback addresses.
[[nodiscard]] bool LoopbackAddress(const std::string& address);

class WebServer {
 public:
  WebServer(boost::asio::io_context& io, ServerSettings settings);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // The port it listens on (the chosen one when 0 was asked for).
  [[nodiscard]] unsigned short Port() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace reelhouse::reelweb
