// A .ZIP on a tape may be damaged or no .ZIP at all. Its bytes, fed in pieces
// of uneven size as a volume hands them over, give a DIZ of at most the read
// limit or a problem, never a crash; the pieces' sizes change nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "listedit/archive_diz.h"

namespace {

reelhouse::listedit::ArchiveDiz ReadInPieces(const std::uint8_t* data, std::size_t size, std::size_t piece) {
  std::size_t at = 0;
  return reelhouse::listedit::ZipDizFromStream([&](void* buffer, std::size_t room) -> long {
    const std::size_t n = std::min({room, piece, size - at});
    std::memcpy(buffer, data + at, n);
    at += n;
    return static_cast<long>(n);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 61;
  const auto whole = ReadInPieces(data, size, 1 << 16);
  const auto pieces = ReadInPieces(data, size, piece);
  if (whole.bytes.size() > reelhouse::listedit::kDizReadLimit) std::abort();
  if (!whole.found && !whole.bytes.empty()) std::abort();
  if (whole.found != pieces.found || whole.bytes != pieces.bytes) std::abort();
  return 0;
}
