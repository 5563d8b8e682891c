/*
 * Turns the tape program's words into a TapeCommand in two steps: SubstituteVariables swaps +NAME+
 * words for environment values, then ParseTapeArguments sorts the result into verb, options and
 * positional names. Substitution has to come first so that a variable may hold a verb, a name or a
 * whole option word. Both report failure as nullopt with the reason in *error, which must not be
 * null.
 */
#include "tools/tape_arguments.h"

#include <cstdlib>

#include "common/pstring.h"

extern char** environ;

namespace reelhouse::tools {

namespace {

// "/O/P/V=VOL1" is an option word; "/srv/tapes" is a host path.
bool IsOptionWord(const std::string& word) {
  // The part between the first slash and the next decides: O, a single letter, marks options,
  // while srv does not. A lone slash counts as a name.
  if (word.size() < 2 || word[0] != '/') return false;
  const std::size_t next = word.find('/', 1);
  const std::string first = word.substr(1, next == std::string::npos ? std::string::npos : next - 1);
  return first.size() == 1 || (first.size() >= 2 && UpCaseChar(first[0]) == 'V' && first[1] == '=');
}

}  // namespace

std::optional<std::string> EnvironmentIgnoringCase(const std::string& name) {
  if (const char* exact = std::getenv(name.c_str())) return std::string(exact);
  const std::string upper = UpCase(name);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::size_t eq = entry.find('=');
    // Only the first equals sign splits the entry, so a value may contain more of them. A variable
    // set to nothing gives an empty string, not nullopt.
    if (eq != std::string::npos && UpCase(entry.substr(0, eq)) == upper) return entry.substr(eq + 1);
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> SubstituteVariables(const std::vector<std::string>& words,
                                                            std::string* error) {
  std::vector<std::string> out;
  for (const auto& word : words) {
    // The two plus signs must be the word's only ones, with a name between: ++ and +A+B+ pass
    // through as they are.
    if (word.size() >= 3 && word.front() == '+' && word.back() == '+' &&
        word.find('+', 1) == word.size() - 1) {
      const std::string name = word.substr(1, word.size() - 2);
      const auto value = EnvironmentIgnoringCase(name);
      if (!value) {
        *error = "Variable " + name + " is not set";
        return std::nullopt;
      }
      // The value goes in as one word, even with spaces in it, and is not searched for further
      // variables.
      out.push_back(*value);
    } else {
      out.push_back(word);
    }
  }
  return out;
}

std::optional<TapeCommand> ParseTapeArguments(const std::vector<std::string>& words, std::string* error) {
  if (words.empty()) {
    *error = "No command: use RESTORE, BACKUP or LIST";
    return std::nullopt;
  }
  TapeCommand command;
  const std::string verb = UpCase(words[0]);
  if (verb == "RESTORE") {
    command.verb = TapeVerb::kRestore;
  } else if (verb == "BACKUP") {
    command.verb = TapeVerb::kBackup;
  } else if (verb == "LIST") {
    command.verb = TapeVerb::kList;
  } else {
    *error = "Unknown command " + words[0] + ": use RESTORE, BACKUP or LIST";
    return std::nullopt;
  }

  std::vector<std::string> positional;
  bool haveVolume = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!IsOptionWord(word)) {
      positional.push_back(word);
      continue;
    }
    std::size_t start = 1;
    // Walks the run slash by slash: /O/V=VOL1 gives O, then V=VOL1. A trailing slash leaves an
    // empty option, which is refused.
    while (start <= word.size()) {
      const std::size_t next = word.find('/', start);
      const std::string option =
          word.substr(start, next == std::string::npos ? std::string::npos : next - start);
      const std::string upper = UpCase(option);
      if (upper == "O") {
        command.overwrite = true;
      } else if (upper == "P") {
        // Restore into the destination given here, not a folder kept on the
        // tape: the only way this program restores.
      } else if (upper.size() > 2 && upper[0] == 'V' && upper[1] == '=') {
        // Cut from option, not upper, to keep the volume's case as typed. An empty /V= fails the
        // length test above and is refused; of several volumes the last one stands.
        command.volume = option.substr(2);
        haveVolume = true;
      } else {
        *error = "Unknown option /" + option;
        return std::nullopt;
      }
      if (next == std::string::npos) break;
      start = next + 1;
    }
  }
  if (!haveVolume) {
    *error = "No volume: give /V=<volume>";
    return std::nullopt;
  }
  switch (command.verb) {
    case TapeVerb::kRestore:
      if (positional.size() != 2) {
        *error = "RESTORE takes a file name and a destination";
        return std::nullopt;
      }
      command.files = {positional[0]};
      command.destination = positional[1];
      break;
    case TapeVerb::kBackup:
      if (positional.empty()) {
        *error = "BACKUP takes the files to write";
        return std::nullopt;
      }
      command.files = positional;
      break;
    case TapeVerb::kList:
      if (!positional.empty()) {
        *error = "LIST takes no file names";
        return std::nullopt;
      }
      break;
  }
  return command;
}

}  // namespace reelhouse::tools
