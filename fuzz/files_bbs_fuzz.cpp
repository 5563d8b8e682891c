// A FILES.BBS on a tape is some board's, in any of the usual shapes. Any bytes
// give entries whose names hold no blank or line end, and descriptions that
// shape within their bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "description_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto& entry : reelhouse::listedit::ReadFilesBbs(bytes)) {
    if (entry.name.empty() || entry.name.find_first_of(" \t\r\n\x1a") != std::string::npos) std::abort();
    if (entry.text.find_first_of("\r\x1a") != std::string::npos) std::abort();
    CheckDescription(reelhouse::listedit::ShapeDescription(entry.text));
  }
  return 0;
}
