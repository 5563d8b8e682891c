/*
 * Starts the arj tool: RunTool answers --help and --version with the usage text and passes
 * anything else to ArjMain.
 */
#include "tools/arj_tool.h"
#include "tools/program_usage.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "Usage: arj l <archive>\n"
      "       arj d <archive> <member pattern...>\n"
      "  Lists or deletes members with the system's arj; other commands go to it\n"
      "  unchanged.\n";
  return reelhouse::tools::RunTool(argc, argv, "arj", kUsage, &reelhouse::tools::ArjMain);
}
