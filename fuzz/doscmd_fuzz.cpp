// doscmd's reading of a command tail: switches, pipes, redirections, command
// heads and words, and batch-line expansion.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/command_interpreter.h"
#include "tools/dos_command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace reelhouse::tools;
  const std::string_view tail(reinterpret_cast<const char*>(data), size);
  bool interactive = false;
  const std::string command = CommandAfterSwitches(tail, &interactive);
  // An interactive result means the switches gave no single command to run, so the raw tail is
  // parsed instead and the parser still sees every input.
  const ParsedLine parsed = ParseDosCommandLine(interactive ? tail : std::string_view(command));
  if (parsed.pipeline) {
    // A pipeline and an error exclude each other, and a pipeline has at least one command.
    if (!parsed.error.empty() || parsed.pipeline->commands.empty()) __builtin_trap();
    for (const DosCommand& c : parsed.pipeline->commands) {
      // True for an empty text as well as one of blanks, so no stage between two pipes may come
      // out blank.
      if (c.text.find_first_not_of(" \t") == std::string::npos) __builtin_trap();
      const CommandHead head = SplitCommandHead(c.text);
      if (head.builtIn && !IsBuiltInName(head.builtInName)) __builtin_trap();
      (void)SplitDosWords(head.rest);
    }
  }
  (void)ExpandBatchLine(tail, {"RUN", "A", "B"});
  return 0;
}
