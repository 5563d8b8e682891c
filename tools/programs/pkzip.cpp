/*
 * Deletes archive members through PkzipMain; a --help or --version call ends in RunTool without
 * reaching it.
 */
#include "tools/program_usage.h"
#include "tools/zip_tools.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "Usage: pkzip -D <archive> <member pattern...>\n"
      "  Deletes the members matching the DOS patterns, in any case.\n";
  return reelhouse::tools::RunTool(argc, argv, "pkzip", kUsage, &reelhouse::tools::PkzipMain);
}
