/*
 * Returns early with the help or version text when that is the sole argument; otherwise PkzipMain
 * decides the exit code.
 */
#include "tools/program_usage.h"
#include "tools/zip_tools.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "Usage: pkzip -D <archive> <member pattern...>\n"
      "  Deletes the members matching the DOS patterns, in any case.\n";
  if (const auto answered = reelhouse::tools::AnswerHelpOrVersion(argc, argv, "pkzip", kUsage))
    return *answered;
  return reelhouse::tools::PkzipMain(argc, argv);
}
