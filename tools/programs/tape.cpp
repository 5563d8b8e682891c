/*
 * Runs TapeMain behind RunTool's check for --help and --version; the int it returns, such as
 * kTapeOk, is the exit code.
 */
#include "tools/program_usage.h"
#include "tools/tape_library.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "Usage: tape RESTORE <file> <destination> /O/P/V=<volume>\n"
      "       tape BACKUP <files...> /V=<volume>\n"
      "       tape LIST /V=<volume>\n"
      "  Volumes are tar archives in the library REELHOUSE_TAPES names.\n";
  return reelhouse::tools::RunTool(argc, argv, "tape", kUsage, &reelhouse::tools::TapeMain);
}
