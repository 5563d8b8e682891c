/*
 * A constant table pairs each kind's name with a check, a maker, a child encoding and a
 * description, and the rest of the code looks kinds up in it. A setting is first parsed into a
 * kind and its argument, with nothing opened; building the line from that result is a separate
 * step. A value handed to a child has a parser of its own, which yields just a descriptor and an
 * encoding. Kinds travel as pointers into the table, which stay good because it is never changed.
 */
#include "platform/lines/line_registry.h"

#include <unistd.h>

#include <array>
#include <charconv>

#include "platform/lines/raw_socket_line.h"
#include "platform/lines/stdio_line.h"
#include "platform/lines/telnet_line.h"
#include "platform/lines/tty_line.h"

namespace reelhouse::platform {

namespace {

// Takes plain decimal digits and nothing else: "5" gives 5, while "", "-1", "5x" and a number too
// big for an int give nothing.
std::optional<int> DescriptorNumber(std::string_view digits) {
  int fd = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  // from_chars stops quietly at the first character it cannot use, so the end must be compared
  // too, or "7x" would pass as 7.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || fd < 0)
    return std::nullopt;
  return fd;
}

bool IsDescriptor(std::string_view argument) { return DescriptorNumber(argument).has_value(); }
bool IsEmpty(std::string_view argument) { return argument.empty(); }
bool IsPath(std::string_view argument) { return argument.starts_with('/'); }
bool IsHostAndPort(std::string_view argument) { return SplitHostAndPort(argument).has_value(); }

// Unwraps the number unchecked, so n must have passed IsDescriptor first.
std::string OnDescriptor(std::string_view what, std::string_view n) {
  return std::string(what) + " on descriptor " + std::to_string(*DescriptorNumber(n));
}

// The make and describe functions unwrap their parsed argument without looking, so accepts has to
// say yes before either is called. Order matters only to FirstShaped, which takes the earliest
// entry of a shape.
const std::array<LineKind, 5> kKinds{{
    {"telnet", LineKind::Shape::Descriptor, IsDescriptor,
     [](std::string_view n) -> std::unique_ptr<FossilLine> {
       return std::make_unique<TelnetLine>(*DescriptorNumber(n));
     },
     ChildEncoding::Telnet, [](std::string_view n) { return OnDescriptor("telnet socket", n); }},
    {"raw", LineKind::Shape::Descriptor, IsDescriptor,
     [](std::string_view n) -> std::unique_ptr<FossilLine> {
       return std::make_unique<RawSocketLine>(*DescriptorNumber(n));
     },
     ChildEncoding::AsIs, [](std::string_view n) { return OnDescriptor("raw socket", n); }},
    {"tcp", LineKind::Shape::Argument, IsHostAndPort,
     [](std::string_view where) -> std::unique_ptr<FossilLine> {
       const auto [host, port] = *SplitHostAndPort(where);
       return std::make_unique<TelnetLine>(host, port);
     },
     ChildEncoding::Telnet,
     [](std::string_view where) { return "telnet connection to " + std::string(where); }},
    {"stdio", LineKind::Shape::Bare, IsEmpty,
     [](std::string_view) -> std::unique_ptr<FossilLine> { return std::make_unique<StdioLine>(); },
     ChildEncoding::AsIs, [](std::string_view) { return std::string("standard input and output"); }},
    {"tty", LineKind::Shape::Path, IsPath,
     [](std::string_view path) -> std::unique_ptr<FossilLine> {
       return std::make_unique<TtyLine>(std::string(path));
     },
     ChildEncoding::AsIs, [](std::string_view path) { return "tty " + std::string(path); }},
}};

// The kind named, if it has that shape.
const LineKind* KindShaped(std::string_view name, LineKind::Shape shape) {
  const LineKind* kind = FindLineKind(name);
  return kind != nullptr && kind->shape == shape ? kind : nullptr;
}

const LineKind* FirstShaped(LineKind::Shape shape) {
  for (const LineKind& kind : kKinds) {
    if (kind.shape == shape) return &kind;
  }
  return nullptr;
}

}  // namespace

std::span<const LineKind> LineKinds() { return kKinds; }

const LineKind* FindLineKind(std::string_view name) {
  for (const LineKind& kind : kKinds) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

std::optional<FossilSetting> ParseFossilSetting(std::string_view value) {
  if (value.empty()) return std::nullopt;
  FossilSetting setting;
  // The order of these tests matters: a path may hold a colon, and "fd:" would otherwise be looked
  // up as the name of a kind.
  if (value.starts_with('/')) {
    setting.kind = FirstShaped(LineKind::Shape::Path);
    setting.argument = value;
  } else if (value.starts_with("fd:")) {
    // fd:N is telnet, as it always was.
    std::string_view number = value.substr(3);
    std::string_view name = "telnet";
    // "fd:5:raw" leaves number "5" and name "raw". "fd:5:" leaves an empty name, which matches no
    // entry and so is refused, not read as telnet.
    if (const std::size_t colon = number.find(':'); colon != std::string_view::npos) {
      name = number.substr(colon + 1);
      number = number.substr(0, colon);
    }
    setting.kind = KindShaped(name, LineKind::Shape::Descriptor);
    setting.argument = number;
    // A bad number gives -1 here, but the accepts call below then refuses the whole setting.
    setting.fd = DescriptorNumber(number).value_or(-1);
  } else if (const std::size_t colon = value.find(':'); colon != std::string_view::npos) {
    // Split at the first colon, so that "tcp:[::1]:23" keeps "[::1]:23" whole as its argument. The
    // shape must fit as well: "raw:5" is refused.
    setting.kind = KindShaped(value.substr(0, colon), LineKind::Shape::Argument);
    setting.argument = value.substr(colon + 1);
  } else {
    setting.kind = KindShaped(value, LineKind::Shape::Bare);
  }
  if (setting.kind == nullptr || !setting.kind->accepts(setting.argument)) return std::nullopt;
  return setting;
}

std::unique_ptr<FossilLine> MakeFossilLine(const FossilSetting& setting) {
  // Checked again because a setting is a plain struct that need not have come from the parser; a
  // default one has no kind.
  if (setting.kind == nullptr || !setting.kind->accepts(setting.argument)) return nullptr;
  return setting.kind->make(setting.argument);
}

std::optional<HandedOverLine> ParseHandedOverLine(std::string_view value) {
  // Split at the last colon: "fd:5:raw" gives "fd:5" and "raw". The name is required here, since
  // "fd:5" would split into "fd" and "5", and no kind is called "5".
  const std::size_t colon = value.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const LineKind* kind = KindShaped(value.substr(colon + 1), LineKind::Shape::Descriptor);
  if (kind == nullptr) return std::nullopt;
  const std::string_view where = value.substr(0, colon);
  HandedOverLine line;
  line.encoding = kind->child;
  if (where == "stdio") {
    line.fd = STDIN_FILENO;
    return line;
  }
  if (!where.starts_with("fd:")) return std::nullopt;
  const auto fd = DescriptorNumber(where.substr(3));
  if (!fd) return std::nullopt;
  line.fd = *fd;
  return line;
}

}  // namespace reelhouse::platform
