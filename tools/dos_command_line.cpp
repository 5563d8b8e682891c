/*
 * Cuts a DOS command line into the commands of a pipeline, then cuts a command's text into a name
 * and a rest or into words. ParseDosCommandLine walks the line once, gathering text and
 * redirections for the current command and storing that command at each "|" and at the end of the
 * line. It leaves double quotes in the text, because SplitCommandHead and SplitDosWords need them
 * for grouping and take them out themselves. The functions share no state, and an unclosed quote
 * reaches to the end of the input.
 */
#include "tools/dos_command_line.h"

#include <array>

#include "common/pstring.h"

namespace reelhouse::tools {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimLeft(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return std::string(text.substr(i));
}

// Reads one redirection target starting at i (blanks before it skipped);
// quotes group. Returns false when no name follows.
bool ReadTarget(std::string_view line, std::size_t& i, std::string& target) {
  while (i < line.size() && IsBlank(line[i])) ++i;
  bool quoted = false;
  std::string word;
  bool any = false;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      any = true;
      ++i;
      continue;
    }
    // The stopping character is left unread, so the caller's loop handles a following "|", "<" or
    // ">" itself.
    if (!quoted && (IsBlank(c) || c == '|' || c == '<' || c == '>')) break;
    word.push_back(c);
    any = true;
    ++i;
  }
  target = word;
  // A target of just "" counts as no name.
  return any && !word.empty();
}

}  // namespace

bool IsBuiltInName(std::string_view upperName) {
  static constexpr std::array<std::string_view, 7> kNames = {"CD",  "CHDIR", "ECHO", "ERASE",
                                                             "DEL", "REM",   "EXIT"};
  for (auto name : kNames) {
    if (name == upperName) return true;
  }
  return false;
}

ParsedLine ParseDosCommandLine(std::string_view line) {
  // A CR or LF ends the line, as it ends a DOS command tail.
  const std::size_t end = line.find_first_of("\r\n");
  if (end != std::string_view::npos) line = line.substr(0, end);

  ParsedLine result;
  DosPipeline pipeline;
  DosCommand current;
  std::string text;
  bool quoted = false;
  // Stores the current command and starts a fresh one. On blank text it returns false and leaves
  // the redirections in current, which the check after the loop relies on.
  auto finish = [&]() -> bool {
    current.text = TrimLeft(text);
    text.clear();
    if (current.text.find_first_not_of(" \t") == std::string::npos) return false;
    pipeline.commands.push_back(std::move(current));
    current = DosCommand{};
    return true;
  };

  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      text.push_back(c);
      ++i;
      continue;
    }
    if (quoted) {
      text.push_back(c);
      ++i;
      continue;
    }
    if (c == '|') {
      if (!finish()) {
        result.error = "Syntax error";
        return result;
      }
      ++i;
      continue;
    }
    if (c == '<' || c == '>') {
      const bool input = c == '<';
      bool append = false;
      ++i;
      // Only ">" can be doubled: in "<<" the second "<" ends the target at once, giving a syntax
      // error.
      if (!input && i < line.size() && line[i] == '>') {
        append = true;
        ++i;
      }
      std::string target;
      if (!ReadTarget(line, i, target)) {
        result.error = "Syntax error";
        return result;
      }
      // A later redirection in the same direction replaces the earlier one: "ECHO A >X >>Y" keeps
      // only Y, appending.
      if (input) {
        current.inputFile = target;
      } else {
        current.outputFile = target;
        current.appendOutput = append;
      }
      // ReadTarget has already moved i past the name. Text after it still belongs to the command:
      // "ECHO A >F B" leaves "ECHO A  B".
      continue;
    }
    text.push_back(c);
    ++i;
  }

  const bool lastHasText = TrimLeft(text).find_first_not_of(" \t") != std::string::npos;
  if (!lastHasText) {
    // An empty line (or one of blanks) is no command; "ECHO |" is an error,
    // and so is a redirection with no command.
    if (!pipeline.commands.empty() || !current.inputFile.empty() || !current.outputFile.empty()) {
      result.error = "Syntax error";
    }
    return result;
  }
  finish();
  result.pipeline = std::move(pipeline);
  return result;
}

std::vector<std::string> SplitDosWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word being empty so that a quoted empty argument survives: A "" B gives three
  // words.
  bool inWord = false;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
      continue;
    }
    if (!quoted && IsBlank(c)) {
      if (inWord) words.push_back(std::move(word));
      // The move leaves word in an unspecified state; clearing makes it usable again.
      word.clear();
      inWord = false;
      continue;
    }
    word.push_back(c);
    inWord = true;
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

CommandHead SplitCommandHead(std::string_view text) {
  CommandHead head;
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  text = text.substr(start);

  std::size_t letters = 0;
  while (letters < text.size() &&
         ((text[letters] >= 'A' && text[letters] <= 'Z') || (text[letters] >= 'a' && text[letters] <= 'z'))) {
    ++letters;
  }
  const std::string upper = UpCase(text.substr(0, letters));
  if (letters > 0 && IsBuiltInName(upper)) {
    // Without a delimiter the name is an outside program's: "ECHO1" stops after four letters at
    // "1" and falls through to the scan below.
    const bool delimited = letters == text.size() ||
                           std::string_view(" \t\\/.,;=+").find(text[letters]) != std::string_view::npos;
    if (delimited) {
      head.name = std::string(text.substr(0, letters));
      head.rest = std::string(text.substr(letters));
      head.builtIn = true;
      head.builtInName = upper;
      return head;
    }
  }

  // An outside program: the first word, quotes grouping.
  std::size_t i = 0;
  // For "C:\A B\X.EXE" /Y, the name becomes C:\A B\X.EXE and the rest keeps its leading blank, "
  // /Y".
  bool quoted = false;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    if (!quoted && IsBlank(c)) break;
    head.name.push_back(c);
    ++i;
  }
  head.rest = std::string(text.substr(i));
  return head;
}

}  // namespace reelhouse::tools
