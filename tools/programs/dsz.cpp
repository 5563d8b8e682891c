/*
 * Sends one file by way of DszMain; RunTool steps in first and answers --help or --version itself,
 * so such a call starts no transfer.
 */
#include "tools/dsz.h"

#include "tools/program_usage.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "Usage: dsz port <n> speed <s> sz|sb -g|sb -k|sx <file>\n"
      "  Sends the file to the caller with ZMODEM, YMODEM-G, YMODEM or XMODEM over\n"
      "  the line the door hands over (REELHOUSE_LINE) or the port's device\n"
      "  (REELHOUSE_COM<n>). Exit code 0 only when the receiver took the whole file.\n";
  return reelhouse::tools::RunTool(argc, argv, "dsz", kUsage, &reelhouse::tools::DszMain);
}
