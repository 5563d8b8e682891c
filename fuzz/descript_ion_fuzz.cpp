// DESCRIPT.ION files come from several file managers, quoted names and their
// own marks included. Any bytes give entries without line ends or Ctrl-D in
// their descriptions, which shape within their bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "description_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckEntries(reelhouse::listedit::ReadDescriptIon(bytes), "\r\n\x1a", "\r\x04\x1a");
  return 0;
}
