// The fixed-offset drop-file readers (layout A and both variants of layout
// B), and the hang-up rewrite of a file read with /P: the first byte picks
// the option and the options before it, the rest is the file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/runtime/drop_files.h"
#include "door_startup_fuzz.h"

namespace {

using Format = reelhouse::fuzzing::DropFileFormat;
constexpr std::array<Format, 5> kFormats{{{"/1", "PCBoard.Sys"},
                                          {"/7", "Auntie.Sys"},
                                          {"/P", "PCBoard.Sys"},
                                          {"/O", "LastUser.Dat"},
                                          {"/O2F", "LastUS2F.Dat"}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Format& format = kFormats[data[0] % kFormats.size()];
  const std::string path = reelhouse::fuzzing::WriteDropFile(format.file, data, size);
  const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> arguments;
  if (data[0] & 0x20) arguments.push_back("/I:5:02F8");
  if (data[0] & 0x40) arguments.push_back("/N:Sysop");
  arguments.push_back(std::string(format.option) + ":C:\\");
  const bool wentOn = reelhouse::fuzzing::RunParse(arguments);

  reelhouse::door::RuntimeState& door = reelhouse::door::Runtime();
  if (wentOn && format.option[1] == 'P') {
    // After a hang-up the file keeps its first 9 bytes and its length.
    door.LocalMode = false;
    door.HungUp = true;
    if (reelhouse::RunProgram([] {
          reelhouse::door::PcBoardExitStep();
          return 0;
        }) != 0) {
      std::abort();
    }
    std::ifstream in(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (after.size() != content.size()) std::abort();
    if (after.compare(0, 9, content, 0, 9) != 0) std::abort();
    if (after.find_first_not_of(' ', 9) != std::string::npos) std::abort();
  }
  return 0;
}
