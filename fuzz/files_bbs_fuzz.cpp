// A FILES.BBS on a tape is some board's, in any of the usual shapes. Any bytes
// give entries whose names hold no blank or line end, and descriptions that
// shape within their bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "description_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckEntries(reelhouse::listedit::ReadFilesBbs(bytes), " \t\r\n\x1a", "\r\x1a");
  return 0;
}
