// A FILE_ID.DIZ is whatever the archive's maker put there: ANSI art, binary
// junk, a megabyte of text. Any bytes give a description within its bounds,
// the same one twice.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "description_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const reelhouse::listedit::DizReading reading = reelhouse::listedit::ReadDiz(bytes);
  CheckDescription(reading.description);
  if (!reading.text && !reading.description.empty()) std::abort();
  const reelhouse::listedit::DizReading again = reelhouse::listedit::ReadDiz(bytes);
  if (again.description.lines != reading.description.lines) std::abort();
  return 0;
}
