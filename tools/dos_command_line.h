#pragma once
// DOS command lines as doscmd reads them: commands joined by "|", each with its
// own "<", ">" and ">>" redirections. A redirection's file name ends at a blank
// or at the next "|", "<" or ">", so "ERASE X.ZIP> NULL" names X.ZIP and NULL.
// Double quotes keep blanks and these characters inside one word.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelhouse::tools {

struct DosCommand {
  // The command text with its redirections taken out, leading blanks removed:
  // "ECHO Y " for "ECHO Y | ...".
  std::string text;
  std::string inputFile;   // after "<", empty when none
  std::string outputFile;  // after ">" or ">>", empty when none
  bool appendOutput = false;
};

struct DosPipeline {
  std::vector<DosCommand> commands;  // at least one
};

struct ParsedLine {
  std::optional<DosPipeline> pipeline;  // nothing for an empty line or a syntax error
  std::string error;                    // the message for a syntax error, else empty
};

[[nodiscard]] ParsedLine ParseDosCommandLine(std::string_view line);

// The words of a command's text, split at blanks and tabs; double quotes group
// and are removed.
[[nodiscard]] std::vector<std::string> SplitDosWords(std::string_view text);

// A command's name and the rest of its text. A built-in name is recognised
// when a delimiter other than a blank follows it directly, as in "CD\" or
// "ECHO.": then name is "CD" and rest "\".
struct CommandHead {
  std::string name;  // as typed, quotes removed
  std::string rest;  // the text after the name, untouched
  bool builtIn = false;
  std::string builtInName;  // upper case, when builtIn
};
[[nodiscard]] CommandHead SplitCommandHead(std::string_view text);

// The interpreter's own commands.
[[nodiscard]] bool IsBuiltInName(std::string_view upperName);

}  // namespace reelhouse::tools
