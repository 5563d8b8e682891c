// The line-oriented drop-file reader: the first byte picks the text format and
// the options before it, the rest is the file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "door_startup_fuzz.h"

namespace {

using Format = reelhouse::fuzzing::DropFileFormat;
// The byte's remainder by 13 is the index here, so adding or moving an entry changes what a saved
// input tests.
constexpr std::array<Format, 13> kFormats{{{"/2", "Jumper.Dat"},
                                           {"/4", "Chain.Txt"},
                                           {"/5", "CurrUser.BBS"},
                                           {"/6", "SFDoors.Dat"},
                                           {"/D", "Door.Sys"},
                                           {"/F", "UserInfo.Txt"},
                                           {"/G", "CallInfo.BBS"},
                                           {"/H", "Info.Txt"},
                                           {"/M", "Number.Txt"},
                                           {"/R", "DoorInfo.Def"},
                                           {"/R3", "DorInfo3.Def"},
                                           {"/S", "Door.Sys"},
                                           {"/W", "CallInfo.BBS"}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The option bits below are part of this same byte. Its low four bits alone take 16 values, more
  // than the 13 formats, so every mix of option bits still meets every format. For example, 0x20
  // is 32, and 32 % 13 = 6 picks /G together with /Z:30.
  const Format& format = kFormats[data[0] % kFormats.size()];
  const std::string path = reelhouse::fuzzing::WriteDropFile(format.file, data, size);
  std::vector<std::string> arguments;
  // Options before the drop file change what it is allowed to set.
  if (data[0] & 0x10) arguments.push_back("/C:2");
  if (data[0] & 0x20) arguments.push_back("/Z:30");
  if (data[0] & 0x40) arguments.push_back("/N:Sysop");
  // Drive C is the scratch folder, so the option leads the reader to the file just written there.
  arguments.push_back(std::string(format.option) + ":C:\\");
  // Comes after the file on purpose, to try an option that meets values the file has already set.
  if (data[0] & 0x80) arguments.push_back("/Z:45");
  const bool wentOn = reelhouse::fuzzing::RunParse(arguments);
  const reelhouse::door::RuntimeState& door = reelhouse::door::Runtime();
  if (wentOn) {
    // Checked only when the parse went on; an end through AbortDoor is a valid answer to a bad
    // file.
    if (!reelhouse::fuzzing::CallerFits(door)) std::abort();
  }
  return 0;
}
