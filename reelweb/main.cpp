// reelweb: the sysop's nodes in a browser. Serves one page that lists every
// node whose door offers a view socket in REELHOUSE_VIEW's folder and shows a
// node's local screen live; the sysop may take a node's keyboard and type
// into it. `reelweb password` sets the sysop's password.
#include <termios.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "reelweb/password_file.h"
#include "reelweb/web_server.h"

namespace {

using namespace reelhouse::reelweb;

constexpr const char* kUsage =
    "Usage: reelweb [--listen ADDRESS:PORT] [--name HOST]... [--password-file FILE] [--secure-cookie]\n"
    "       reelweb password [--password-file FILE]\n"
    "Serves a page that lists the nodes whose doors offer a view socket in the\n"
    "folder REELHOUSE_VIEW names, and shows each node's local screen live; the\n"
    "sysop may take a node's keyboard and type into it (F2, F7-F10, Alt keys).\n"
    "  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:8437); an address\n"
    "                         other than loopback needs the sysop's password\n"
    "  --name HOST            a name the page is reached by besides localhost, such\n"
    "                         as a TLS proxy's; needs the password as well\n"
    "  --password-file FILE   the password's hash (default\n"
    "                         ~/.config/reelhouse/reelweb.passwd); when it exists\n"
    "                         the page always asks for the password\n"
    "  --secure-cookie        the page is reached over https (behind a TLS proxy)\n"
    "  password               sets the password: read twice from the terminal, or\n"
    "                         one line from standard input\n"
    "  --help, --version\n";

constexpr std::size_t kShortestPassword = 8;

// False only when nothing could be read; an empty line is true with an empty string.
bool ReadLine(std::string& line) {
  line.clear();
  if (!std::getline(std::cin, line)) return false;
  // Input with CR LF line ends gives the same password as input with LF alone.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string AskHidden(const char* prompt) {
  std::fputs(prompt, stderr);
  termios saved{};
  // tcgetattr fails when standard input is no terminal, and then no settings are changed or put
  // back.
  const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  ReadLine(line);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // With echo off the Enter key moved no line, so the line break is written here.
    std::fputs("\n", stderr);
  }
  return line;
}

int SetPassword(const std::string& file) {
  std::string password;
  if (isatty(STDIN_FILENO)) {
    password = AskHidden("New sysop password: ");
    // Two empty answers, as at end of input, are equal and pass here; the length check below
    // refuses them.
    if (AskHidden("The same again: ") != password) {
      std::fputs("reelweb: the two passwords differ; nothing changed\n", stderr);
      return 1;
    }
  } else if (!ReadLine(password)) {
    std::fputs("reelweb: no password given on standard input\n", stderr);
    return 1;
  }
  if (password.size() < kShortestPassword) {
    std::fprintf(stderr, "reelweb: a password needs at least %zu characters; nothing changed\n",
                 kShortestPassword);
    return 1;
  }
  const std::string hash = HashPassword(password);
  // An empty hash is the sign of failure and must not reach the file, so the file is written only
  // after this.
  if (hash.empty()) {
    std::fputs("reelweb: the password could not be hashed\n", stderr);
    return 1;
  }
  if (const auto error = WritePasswordFile(file, hash)) {
    std::fprintf(stderr, "reelweb: %s\n", error->c_str());
    return 1;
  }
  std::fprintf(stderr, "reelweb: the password is set (%s)\n", file.c_str());
  return 0;
}

// Settings are touched only once the whole value has passed, so a false return leaves them as they
// were.
bool SplitListen(const std::string& value, ServerSettings& settings) {
  // The last colon splits, since an IPv6 address has colons of its own: "[::1]:8437" gives port
  // 8437 and, without its brackets, address "::1".
  const auto colon = value.rfind(':');
  if (colon == std::string::npos || colon + 1 == value.size()) return false;
  std::string address = value.substr(0, colon);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  char* end = nullptr;
  const long port = std::strtol(value.c_str() + colon + 1, &end, 10);
  // strtol stops at the first character that is no digit, so "80x" leaves end on the x and is
  // refused. Port 0 passes: binding to it lets the system choose, and the line main prints takes
  // the number from the server.
  if (*end != '\0' || port < 0 || port > 65535 || address.empty()) return false;
  settings.address = address;
  settings.port = static_cast<unsigned short>(port);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ServerSettings settings;
  std::string passwordFile = DefaultPasswordFile();
  bool setPassword = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option that lacks its value matches no branch below and ends in the usage text with exit
    // code 2.
    const bool hasValue = i + 1 < args.size();
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::puts("reelweb (Reelhouse) " REELHOUSE_VERSION);
      return 0;
    } else if (arg == "password" && i == 0) {
      // Taken as a command only in first place. It is carried out after the loop, so a
      // --password-file that follows still counts.
      setPassword = true;
    } else if (arg == "--listen" && hasValue) {
      // The increment steps over the value, so the loop does not read it as an option; the message
      // then finds it at args[i].
      if (!SplitListen(args[++i], settings)) {
        std::fprintf(stderr, "reelweb: --listen wants ADDRESS:PORT, not %s\n", args[i].c_str());
        return 2;
      }
    } else if (arg == "--name" && hasValue) {
      settings.names.push_back(args[++i]);
    } else if (arg == "--password-file" && hasValue) {
      passwordFile = args[++i];
    } else if (arg == "--secure-cookie") {
      settings.secureCookie = true;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // Comes before the environment is looked at, so a password can be set without REELHOUSE_VIEW.
  if (setPassword) return SetPassword(passwordFile);

  const char* view = std::getenv("REELHOUSE_VIEW");
  std::error_code error;
  // The null test must come first, as no path can be made from a null pointer. With the error code
  // passed, a folder that cannot be looked up gives false and not an exception.
  if (view == nullptr || !std::filesystem::is_directory(view, error)) {
    std::fputs("reelweb: REELHOUSE_VIEW must name the folder the doors' view sockets are in\n", stderr);
    return 2;
  }
  settings.viewFolder = view;

  const PasswordFileRead password = ReadPasswordFile(passwordFile);
  // A read error ends the program here; going on would leave the hash empty, which for a local
  // page means serving without a password.
  if (!password.error.empty()) {
    std::fprintf(stderr, "reelweb: %s\n", password.error.c_str());
    return 1;
  }
  settings.passwordHash = password.hash;
  const bool local = LoopbackAddress(settings.address) && settings.names.empty();
  if (!local && settings.passwordHash.empty()) {
    std::fprintf(stderr,
                 "reelweb: a page reached from other machines needs the sysop's password;\n"
                 "set it with `reelweb password` (it is kept hashed in %s)\n",
                 passwordFile.c_str());
    return 1;
  }

  // Writing to a connection the other side has closed then fails with an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    // Declared before the server and the signal set, which both use it, so it is destroyed after
    // them.
    boost::asio::io_context io;
    WebServer server(io, settings);
    boost::asio::signal_set stop(io, SIGINT, SIGTERM);
    // Stopping the context makes run return, so SIGINT and SIGTERM leave by the normal way out,
    // with destructors run and exit code 0.
    stop.async_wait([&io](boost::system::error_code, int) { io.stop(); });
    const bool v6 = settings.address.find(':') != std::string::npos;
    std::printf("reelweb: http://%s%s%s:%u/ shows the nodes in %s%s\n", v6 ? "[" : "",
                settings.address.c_str(), v6 ? "]" : "", server.Port(), settings.viewFolder.c_str(),
                settings.passwordHash.empty() ? "" : " (password required)");
    // Output to a pipe or file is held in a buffer and run blocks, so without this the line might
    // not be seen until the program ends.
    std::fflush(stdout);
    io.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reelweb: %s\n", e.what());
    return 1;
  }
  return 0;
}
