// The DOOR32.SYS reader: the first byte picks the options around the file,
// the rest is the file. A port or local option always comes first, so the
// handle in the file is never taken as the fuzzer's own line; the check of
// a descriptor's kind is fuzzed on its own with the file's first bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "door/runtime/door32_drop_file.h"
#include "door_startup_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string path = reelhouse::fuzzing::WriteDropFile("door32.sys", data, size);
  std::vector<std::string> arguments;
  arguments.push_back((data[0] & 1) != 0 ? "/L" : "/C:2");
  if (data[0] & 0x20) arguments.push_back("/Z:30");
  if (data[0] & 0x40) arguments.push_back("/N:Sysop");
  arguments.push_back("/T:C:\\");
  if (data[0] & 0x80) arguments.push_back("/C:3");
  const bool wentOn = reelhouse::fuzzing::RunParse(arguments);
  const reelhouse::door::RuntimeState& door = reelhouse::door::Runtime();
  if (wentOn) {
    if (!reelhouse::fuzzing::CallerFits(door)) std::abort();
    if (door.Door32CommType != 0) std::abort();  // no line is taken after /L or /C
  }
  if (size >= 6) {
    int fd = 0;
    std::memcpy(&fd, data + 2, sizeof fd);
    (void)reelhouse::door::InheritedDescriptorFits(data[1], fd);
  }
  return 0;
}
