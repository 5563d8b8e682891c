#pragma once
// The tape program's command line:
//   TAPE RESTORE <file> <destination> /O/P/V=<volume>
//   TAPE BACKUP <files...> /V=<volume>
//   TAPE LIST /V=<volume>
// Options may be run together ("/O/P/V=VOL1") or given apart. A word +NAME+
// stands for the environment variable NAME, as DOS batch tools took their
// arguments from SET variables.

#include <optional>
#include <string>
#include <vector>

namespace reelhouse::tools {

enum class TapeVerb { kRestore, kBackup, kList };

struct TapeCommand {
  TapeVerb verb = TapeVerb::kList;
  std::vector<std::string> files;  // RESTORE: one name; BACKUP: what to write
  std::string destination;         // RESTORE only
  std::string volume;
  bool overwrite = false;  // /O: an existing copy in the destination is replaced
};

// Replaces each +NAME+ word by its variable (the name matched in any case).
// Nothing when a named variable is not set; *error says which.
[[nodiscard]] std::optional<std::vector<std::string>> SubstituteVariables(
    const std::vector<std::string>& words, std::string* error);

[[nodiscard]] std::optional<TapeCommand> ParseTapeArguments(const std::vector<std::string>& words,
                                                            std::string* error);

// An environment variable by its name in any case (an exact match first).
[[nodiscard]] std::optional<std::string> EnvironmentIgnoringCase(const std::string& name);

}  // namespace reelhouse::tools
