// The key decoder reads whatever the sysop's terminal sends. Fed in any
// pieces, it must give the same keys as fed at once, and never hold more than
// one unfinished sequence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/terminal/key_decoder.h"

using reelhouse::platform::BiosKey;
using reelhouse::platform::DecodeKeys;
using reelhouse::platform::KeyDecoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<BiosKey> whole = DecodeKeys(bytes);

  KeyDecoder decoder;
  std::vector<BiosKey> pieces;
  for (char c : bytes)
    for (const BiosKey& key : decoder.Feed(std::string_view(&c, 1))) pieces.push_back(key);
  for (const BiosKey& key : decoder.Flush()) pieces.push_back(key);
  if (pieces != whole) std::abort();
  if (decoder.Pending()) std::abort();
  for (const BiosKey& key : whole)
    if (key.ch == 0 && key.scan == 0) std::abort();
  return 0;
}
