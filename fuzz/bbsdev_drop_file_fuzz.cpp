// The BBSDEV.DRP reader: the first byte picks the options after the file,
// the rest is the file that BBSDEV_DRP names. A local or port option always
// follows, so a descriptor the file names is never taken as the fuzzer's
// own line.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/runtime/bbsdev_drop_file.h"
#include "door_startup_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string path = reelhouse::fuzzing::WriteDropFile("BBSDEV.DRP", data, size);
  ::setenv(reelhouse::door::kBbsDevVariable, path.c_str(), 1);
  std::vector<std::string> arguments;
  if (data[0] & 0x20) arguments.push_back("/Z:30");
  if (data[0] & 0x40) arguments.push_back("/S:C:\\");  // passed over once the file is read
  arguments.push_back((data[0] & 1) != 0 ? "/L" : "/C:2");
  const bool wentOn = reelhouse::fuzzing::RunParse(arguments);
  ::unsetenv(reelhouse::door::kBbsDevVariable);
  const reelhouse::door::RuntimeState& door = reelhouse::door::Runtime();
  if (wentOn && door.BbsDevUsed) {
    if (!door.CallerNameKnown || door.CallerName.empty() || door.CallerName.size() > 39) std::abort();
    if (door.TimeLimitKnown && (door.TimeLeftMinutes < 8 || door.TimeLeftMinutes > 90)) std::abort();
    if (door.CallerCharsetGiven == reelhouse::door::DropFileCharset::kNone) std::abort();
    if (door.ScreenLength == 0) std::abort();
  }
  return 0;
}
