/*
 * Hands the command line to PkunzipMain, unless RunTool has already answered it as --help or
 * --version.
 */
#include "tools/program_usage.h"
#include "tools/zip_tools.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "Usage: pkunzip -@<list file> <archive>\n"
      "  Writes the names of the archive's members into the list file.\n";
  return reelhouse::tools::RunTool(argc, argv, "pkunzip", kUsage, &reelhouse::tools::PkunzipMain);
}
