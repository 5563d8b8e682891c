#pragma once
// A headless Chromium for reelweb's whole-program tests, run by browser.js
// (puppeteer-core) in a node process of its own. Each call sends one command
// and waits for its answer, pumping the test's other programs meanwhile so a
// door's terminal never fills while the browser waits on it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace reelhouse::testing_support {

class BrowserDriver {
 public:
  explicit BrowserDriver(std::function<void()> pump = {});
  ~BrowserDriver();
  BrowserDriver(const BrowserDriver&) = delete;
  BrowserDriver& operator=(const BrowserDriver&) = delete;

  struct Answer {
    bool ok = false;
    std::string value;  // the value as JSON, or the error's text
    // The value as the string it holds (a JSON string decoded).
    [[nodiscard]] std::string Text() const;
  };
  // command: a JSON object with "op" and its fields.
  Answer Call(const std::string& command, std::chrono::milliseconds wait = std::chrono::seconds(40));

  Answer Open(const std::string& page, const std::string& url);
  // Waits until the page's expression is truthy (checked on every change of
  // the page); its value, or nothing when the time ran out.
  std::optional<std::string> WaitFor(const std::string& page, const std::string& js,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(15));
  Answer Eval(const std::string& page, const std::string& js);
  Answer Press(const std::string& page, const std::string& key);
  Answer Type(const std::string& page, const std::string& text);
  Answer Click(const std::string& page, const std::string& selector);
  Answer Screenshot(const std::string& page, const std::string& path);

 private:
  pid_t pid_ = -1;
  int toNode_ = -1;
  int fromNode_ = -1;
  std::string pending_;
  std::function<void()> pump_;
};

// A JSON string literal for a command.
[[nodiscard]] std::string Json(const std::string& text);

}  // namespace reelhouse::testing_support
