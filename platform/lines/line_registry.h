#pragma once
// Every kind of line the FOSSIL driver can hold, one entry each: the name a
// setting gives it, what the setting must say, the class that makes it, and
// how a child program treats the line once the door hands it over. The
// door makes its line from here (REELHOUSE_FOSSIL, a drop file's line), and
// dsz reads the line it was handed (REELHOUSE_LINE) here too. A new kind of
// line is one FossilLine class and one entry in LineKinds().
//
// A setting names a kind in one of four shapes:
//   fd:N:NAME  a line on descriptor N that the board left open; fd:N alone
//              is fd:N:telnet
//   NAME:ARG   a line the driver opens itself, ARG saying where
//   NAME       a line that needs nothing more
//   /a/path    a tty device
// A child is handed its line as fd:N:NAME or stdio:NAME, NAME a kind on a
// descriptor whose bytes the child speaks.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace reelhouse::platform {

class FossilLine;

// What a child program does with the bytes of a line handed to it.
enum class ChildEncoding {
  AsIs,    // nothing: the bytes are the caller's
  Telnet,  // IAC doubled in what it sends, telnet commands taken out of what it reads
};

struct LineKind {
  enum class Shape { Descriptor, Argument, Bare, Path };
  std::string_view name;
  Shape shape;
  // Whether a setting's argument (N, ARG or the path; empty for a bare name)
  // is one this kind can open; nothing is opened.
  bool (*accepts)(std::string_view argument);
  // The line for an accepted argument, not necessarily usable (FossilLine::Usable).
  std::unique_ptr<FossilLine> (*make)(std::string_view argument);
  // How a child treats the line handed to it under this kind's name.
  ChildEncoding child;
  // The line an accepted argument names, as the start-up tells the sysop.
  std::string (*describe)(std::string_view argument);
};

[[nodiscard]] std::span<const LineKind> LineKinds();
// The kind of that name, or null.
[[nodiscard]] const LineKind* FindLineKind(std::string_view name);

// A REELHOUSE_FOSSIL value, understood.
struct FossilSetting {
  const LineKind* kind = nullptr;
  std::string argument;
  int fd = -1;  // a kind on a descriptor: N
};
// Nothing for an empty or malformed value.
[[nodiscard]] std::optional<FossilSetting> ParseFossilSetting(std::string_view value);
// The line a setting names (not necessarily usable: see Usable()).
[[nodiscard]] std::unique_ptr<FossilLine> MakeFossilLine(const FossilSetting& setting);

// A line handed to a child, as REELHOUSE_LINE gives it (HandOverOnDescriptor
// and HandOverOnStandardInput in fossil_line.h write it).
struct HandedOverLine {
  int fd = -1;  // stdio: standard input, open both ways
  ChildEncoding encoding = ChildEncoding::AsIs;
};
// fd:N:NAME or stdio:NAME, NAME a kind on a descriptor; nothing for anything else.
[[nodiscard]] std::optional<HandedOverLine> ParseHandedOverLine(std::string_view value);

}  // namespace reelhouse::platform
