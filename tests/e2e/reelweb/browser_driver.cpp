/*
 * Starts a node process and drives it as a child: commands go out as single lines on its standard
 * input, and replies come back as lines on its standard output. The page operations build a JSON
 * object and hand it to Call, which writes it, then reads until a full reply line stands in
 * pending_ or the time runs out. The constructor must get a good answer to "start" before the
 * object can be used, and the destructor sends "quit" before it reaps the child.
 */
#include "browser_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/terminal/cp437_utf8.h"
#include "reelweb/messages.h"

namespace reelhouse::testing_support {

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The string a JSON string literal holds; other JSON comes back as it is.
std::string DecodeJsonString(const std::string& json) {
  if (json.size() < 2 || json.front() != '"') return json;
  std::string out;
  // Stops one short of the end, which leaves the closing quote out.
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    if (json[i] != '\\') {
      out.push_back(json[i]);
      continue;
    }
    const char e = json[++i];
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'u': {
        char32_t u = 0;
        // i stands on the 'u', so the four digits are at i + 1 to i + 4.
        for (int k = 1; k <= 4; ++k) u = u * 16 + static_cast<char32_t>(Hex(json[i + k]));
        i += 4;
        if (u >= 0xD800 && u < 0xDC00 && json.compare(i + 1, 2, "\\u") == 0) {
          char32_t low = 0;
          for (int k = 3; k <= 6; ++k) low = low * 16 + static_cast<char32_t>(Hex(json[i + k]));
          u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        platform::AppendUtf8(u, out);
        break;
      }
      // The quote, the backslash and the slash stand for themselves once the backslash before them
      // is dropped.
      default:
        out.push_back(e);
    }
  }
  return out;
}

}  // namespace

std::string Json(const std::string& text) { return reelweb::JsonString(text); }

std::string BrowserDriver::Answer::Text() const { return DecodeJsonString(value); }

BrowserDriver::BrowserDriver(std::function<void()> pump) : pump_(std::move(pump)) {
  int in[2], out[2];
  // Close-on-exec applies to these descriptors but not to the copies dup2 makes, so node keeps
  // only its standard input and output. Were the write end of its own input left open in it,
  // closing toNode_ would never give it end of file.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    setenv("NODE_PATH", REELWEB_NODE_MODULES, 1);
    execlp("node", "node", REELWEB_BROWSER_SCRIPT, static_cast<char*>(nullptr));
    // Reached only when execlp fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  // The parent drops the child's ends; while it held out[1] itself, a read from fromNode_ could
  // not report end of file after node exits.
  close(in[0]);
  close(out[1]);
  toNode_ = in[1];
  fromNode_ = out[0];
  const Answer started = Call(R"({"op":"start"})");
  if (!started.ok) throw std::runtime_error("the browser did not start: " + started.value);
}

BrowserDriver::~BrowserDriver() {
  if (pid_ > 0) {
    (void)Call(R"({"op":"quit"})", std::chrono::seconds(10));
    close(toNode_);
    int status = 0;
    // Up to 100 waits of 50 ms, about five seconds, for node to leave by itself.
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      pollfd none{};
      poll(&none, 0, 50);
    }
    // If the loop has already reaped the child, this returns -1 rather than 0, so no signal goes
    // to a process number that is no longer ours.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  close(fromNode_);
}

BrowserDriver::Answer BrowserDriver::Call(const std::string& command, std::chrono::milliseconds wait) {
  Answer answer;
  const std::string line = command + "\n";
  // write may take only part of a long command, so it goes on from what was accepted.
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = write(toNode_, line.data() + done, line.size() - done);
    if (n <= 0) {
      answer.value = "the browser's driver has gone";
      return answer;
    }
    done += static_cast<std::size_t>(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Looked at before the deadline, so a reply that has already arrived is returned even when
    // time is up. A read may end mid-line; the part stays in pending_ until its newline comes.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      const std::string reply = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      // Replies are matched by these exact prefixes, spacing and key order included. Any other
      // line comes back whole with ok false.
      constexpr std::string_view kOk = R"({"ok":true,"value":)";
      constexpr std::string_view kError = R"({"ok":false,"error":)";
      if (reply.rfind(kOk, 0) == 0) {
        answer.ok = true;
        // The last character dropped is the object's closing brace: {"ok":true,"value":200} is 23
        // long and the prefix 19, which leaves the 3 characters 200.
        answer.value = reply.substr(kOk.size(), reply.size() - kOk.size() - 1);
      } else if (reply.rfind(kError, 0) == 0) {
        answer.value = DecodeJsonString(reply.substr(kError.size(), reply.size() - kError.size() - 1));
      } else {
        answer.value = reply;
      }
      return answer;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      answer.value =
          "no answer from the browser in time (" + std::to_string(wait.count()) + " ms; " + pending_ + ")";
      return answer;
    }
    if (pump_) pump_();
    pollfd fd{fromNode_, POLLIN, 0};
    // The short 20 ms wait brings the loop back to pump_ and the deadline while node is silent.
    if (poll(&fd, 1, 20) > 0) {
      char buffer[65536];
      const ssize_t n = read(fromNode_, buffer, sizeof buffer);
      if (n <= 0) {
        answer.value = "the browser's driver has gone";
        return answer;
      }
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
}

BrowserDriver::Answer BrowserDriver::Open(const std::string& page, const std::string& url) {
  return Call(R"({"op":"open","page":)" + Json(page) + R"(,"url":)" + Json(url) + "}");
}

// Call waits ten seconds longer than the page does, 25 s for a timeout of 15 s, so that the
// driver's own report of a timeout can arrive first. Any failed answer gives nullopt, not just a
// timeout.
std::optional<std::string> BrowserDriver::WaitFor(const std::string& page, const std::string& js,
                                                  std::chrono::milliseconds timeout) {
  const Answer answer = Call(R"({"op":"waitFor","page":)" + Json(page) + R"(,"js":)" + Json(js) +
                                 R"(,"timeout":)" + std::to_string(timeout.count()) + "}",
                             timeout + std::chrono::seconds(10));
  if (!answer.ok) return std::nullopt;
  return answer.Text();
}

// The value stays JSON: a number can be compared as "1", while a string keeps its quotes until
// Text() decodes it.
BrowserDriver::Answer BrowserDriver::Eval(const std::string& page, const std::string& js) {
  return Call(R"({"op":"eval","page":)" + Json(page) + R"(,"js":)" + Json(js) + "}");
}

BrowserDriver::Answer BrowserDriver::Press(const std::string& page, const std::string& key) {
  return Call(R"({"op":"press","page":)" + Json(page) + R"(,"key":)" + Json(key) + "}");
}

BrowserDriver::Answer BrowserDriver::Type(const std::string& page, const std::string& text) {
  return Call(R"({"op":"type","page":)" + Json(page) + R"(,"text":)" + Json(text) + "}");
}

BrowserDriver::Answer BrowserDriver::Click(const std::string& page, const std::string& selector) {
  return Call(R"({"op":"click","page":)" + Json(page) + R"(,"selector":)" + Json(selector) + "}");
}

BrowserDriver::Answer BrowserDriver::Screenshot(const std::string& page, const std::string& path) {
  return Call(R"({"op":"screenshot","page":)" + Json(page) + R"(,"path":)" + Json(path) + "}");
}

}  // namespace reelhouse::testing_support
