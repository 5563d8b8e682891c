/*
 * Entry point of the DOS command interpreter: DoscmdMain gets the arguments untouched unless they
 * ask for help or the version, and its return value becomes the exit code.
 */
#include "tools/command_interpreter.h"
#include "tools/program_usage.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "Usage: doscmd [/C <command line>]\n"
      "  Runs DOS command lines for the door: CD, ECHO, ERASE/DEL, REM, EXIT,\n"
      "  pipes (|) and redirections (>, >>, <), .BAT files and outside programs.\n"
      "  /C runs one line and ends with its exit code; without /C the lines come\n"
      "  from standard input.\n";
  return reelhouse::tools::RunTool(argc, argv, "doscmd", kUsage, &reelhouse::tools::DoscmdMain);
}
