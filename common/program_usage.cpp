/*
 * Answers a lone --help or --version on standard output and returns an exit code, or nullopt when
 * main should carry on.
 */
#include "common/program_usage.h"

#include <cstdio>
#include <string>

#include "common/settings.h"

namespace reelhouse {

std::optional<int> AnswerHelpOrVersion(int argc, char** argv, std::string_view program,
                                       std::string_view usage, std::uint8_t settingsPage) {
  if (argc != 2) return std::nullopt;
  const std::string_view word = argv[1];
  std::string text;
  if (word == "--version") {
    text = std::string(program) + " (Reelhouse) " REELHOUSE_VERSION "\n";
  } else if (word == "--help") {
    text = std::string(usage);
    if (settingsPage != 0) text += SettingsHelp(settingsPage);
  } else {
    return std::nullopt;
  }
  std::fputs(text.c_str(), stdout);
  // Output that cannot be flushed, as on a full disk, gives 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace reelhouse
