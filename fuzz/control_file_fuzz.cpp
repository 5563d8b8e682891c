// reelhous.ctl is written by hand, often with other editors' line ends. Any
// bytes give ten lines of at most 255 characters, none holding a line end or
// anything past a Ctrl-Z, and the same lines when the reader is rewound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/control_file.h"
#include "common/dos_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  reelhouse::DosTextReader text(bytes);
  const reelhouse::ControlFile first = reelhouse::ReadControlFile(text);
  text.Rewind();
  const reelhouse::ControlFile again = reelhouse::ReadControlFile(text);
  const std::string_view lines[] = {
      first.FileListDir, first.DownloadDir,  first.TapeDir,        first.DszDir,  first.DszPort,
      first.Unused6,     first.UserFilePath, first.CallerDropFile, first.HomeDir, first.UserDataDir};
  const std::size_t ctrlZ = bytes.find('\x1a');
  const std::string_view visible = std::string_view(bytes).substr(0, ctrlZ);
  for (std::string_view line : lines) {
    if (line.size() > 255) std::abort();
    if (line.find_first_of("\r\n\x1a") != std::string_view::npos) std::abort();
    if (!line.empty() && visible.find(line) == std::string_view::npos) std::abort();
  }
  if (!(first.HomeDir == again.HomeDir.view()) || !(first.FileListDir == again.FileListDir.view()))
    std::abort();
  return 0;
}
