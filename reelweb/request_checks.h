#pragma once
// The checks every request to reelweb passes before anything else is done.
//
// Host: the page answers only to the names it is meant to be reached by
// (the loopback names, and those the sysop gives with --name), so a page
// elsewhere that points its own name at this machine's address gets nothing.
// Origin: a POST or the stream's WebSocket upgrade must come from a page of
// this server itself, so no key reaches a node from anyone else's page.

#include <string>
#include <string_view>
#include <vector>

namespace reelhouse::reelweb {

// The name in a Host header or an origin's authority, lower case, without
// its port ("[::1]" keeps its brackets).
[[nodiscard]] std::string HostName(std::string_view authority);

class HostGate {
 public:
  // names: extra names besides 127.0.0.1, localhost and [::1].
  explicit HostGate(std::vector<std::string> names);
  [[nodiscard]] bool AllowedHost(std::string_view hostHeader) const;
  // The Origin names this very server: http or https, and the same
  // authority the request was sent to.
  [[nodiscard]] bool SameOrigin(std::string_view origin, std::string_view hostHeader) const;

 private:
  std::vector<std::string> names_;
};

// The value of one cookie in a Cookie header; empty when absent.
[[nodiscard]] std::string CookieValue(std::string_view header, std::string_view name);

// One field of an application/x-www-form-urlencoded body, decoded.
[[nodiscard]] std::string FormField(std::string_view body, std::string_view name);

}  // namespace reelhouse::reelweb
