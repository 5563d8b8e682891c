#pragma once
// The catalogue's names, one hash a record in file order, read when the door
// opens the catalogue: a search then looks the caller's name up and reads
// only the record it points at, where it would read the whole file. The
// hashes stand for the file as it was under the stamp taken before they were
// read; they are used only while the file shows that stamp still and the
// stamp is settled (any write since would have changed it). Otherwise the
// search reads them again, or reads the records as they stand.

#include <cstdint>
#include <string_view>

#include "door/dialogue/catalogue_cache.h"

namespace reelhouse::door {

[[nodiscard]] std::uint32_t CatalogueNameHash(std::string_view name);

// Reads the open catalogue's names anew, leaving its position alone. A read
// that fails, or a file that changes or is still settling while it is read,
// leaves no index held; the search then reads the records itself and meets
// any failure where it reads.
void IndexCatalogue();

// The index of the catalogue as it is now, read again first when the file has
// changed since; nullptr when none can be had.
[[nodiscard]] const CatalogueNameIndex* CurrentCatalogueIndex();

}  // namespace reelhouse::door
