/*
 * Parses the request headers and form bodies that decide whether a request is accepted. HostName
 * brings names to one form, both for the list HostGate holds and for each Host header, so the two
 * can be compared as plain strings. SameOrigin builds on AllowedHost and also compares the port.
 * The parsers answer malformed or absent input with an empty string, which AllowedHost refuses.
 */
#include "reelweb/request_checks.h"

#include <algorithm>
#include <cctype>

namespace reelhouse::reelweb {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HostName(std::string_view authority) {
  authority = Trim(authority);
  if (authority.empty()) return {};
  // An IPv6 address has colons of its own, so its end is found by the bracket. "[::1]:8080" gives
  // "[::1]", while a bare "::1" fails the port test below and gives nothing.
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return {};
    return Lower(authority.substr(0, close + 1));
  }
  const auto colon = authority.find(':');
  if (colon != std::string_view::npos) {
    // One colon and digits after it: a port. Anything else is no host name.
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return {};
    authority = authority.substr(0, colon);
  }
  return Lower(authority);
}

HostGate::HostGate(std::vector<std::string> names) : names_{"127.0.0.1", "localhost", "[::1]"} {
  // Extra names may carry a port or capitals: "Box:8080" is stored as "box". One that cannot be
  // parsed is stored empty and matches nothing, as AllowedHost rejects empty names first.
  for (const std::string& name : names) names_.push_back(HostName(name));
}

bool HostGate::AllowedHost(std::string_view hostHeader) const {
  const std::string name = HostName(hostHeader);
  return !name.empty() && std::find(names_.begin(), names_.end(), name) != names_.end();
}

bool HostGate::SameOrigin(std::string_view origin, std::string_view hostHeader) const {
  origin = Trim(origin);
  std::string_view authority;
  if (origin.substr(0, 7) == "http://")
    authority = origin.substr(7);
  else if (origin.substr(0, 8) == "https://")
    authority = origin.substr(8);
  else
    return false;  // "null", another scheme, or none
  return AllowedHost(hostHeader) && Lower(authority) == Lower(Trim(hostHeader));
}

// The first cookie of that name wins, and names are compared with case. Only the first '=' splits,
// so "a=1; b=x=y" gives "x=y" for b. An empty cookie looks the same as an absent one.
std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto end = header.find(';');
    std::string_view pair = Trim(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && Trim(pair.substr(0, equals)) == name)
      return std::string(Trim(pair.substr(equals + 1)));
  }
  return {};
}

// The first matching field wins. The name is compared undecoded, so it should be one that needs no
// escaping.
std::string FormField(std::string_view body, std::string_view name) {
  while (!body.empty()) {
    const auto end = body.find('&');
    const std::string_view pair = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
    const auto equals = pair.find('=');
    if (pair.substr(0, equals) != name) continue;
    // A field without '=' matches by its whole text and has an empty value.
    if (equals == std::string_view::npos) return {};
    std::string value;
    const std::string_view raw = pair.substr(equals + 1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '+') {
        // Decoding is a single pass, so a decoded '%' or '+' is not decoded again: "a%2Bb+c" gives
        // "a+b c". A '%' without two hex digits after it stays as it is.
        value.push_back(' ');
      } else if (raw[i] == '%' && i + 2 < raw.size() && HexDigit(raw[i + 1]) >= 0 &&
                 HexDigit(raw[i + 2]) >= 0) {
        value.push_back(static_cast<char>(HexDigit(raw[i + 1]) * 16 + HexDigit(raw[i + 2])));
        i += 2;
      } else {
        value.push_back(raw[i]);
      }
    }
    return value;
  }
  return {};
}

}  // namespace reelhouse::reelweb
