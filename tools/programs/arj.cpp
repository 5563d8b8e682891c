/*
 * Answers a lone --help or --version here; otherwise ArjMain gets the arguments unchanged and its
 * return value becomes the exit code.
 */
#include "tools/arj_tool.h"
#include "tools/program_usage.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "Usage: arj l <archive>\n"
      "       arj d <archive> <member pattern...>\n"
      "  Lists or deletes members with the system's arj; other commands go to it\n"
      "  unchanged.\n";
  if (const auto answered = reelhouse::tools::AnswerHelpOrVersion(argc, argv, "arj", kUsage))
    return *answered;
  return reelhouse::tools::ArjMain(argc, argv);
}
