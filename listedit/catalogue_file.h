#pragma once
// The catalogue as a batch command holds it: read whole, and replaced whole.
//
// The replacement is written as FILELIST.$$$ beside the catalogue and renamed
// over it at the end, so a door that opens the catalogue meanwhile reads the
// old one or the new one, never half of one, and a batch command killed at
// any moment leaves the old one as it was (and at most a FILELIST.$$$ that
// the next run writes over).
//
// While a batch command works, the catalogue is open for reading and writing
// with writing denied to others, and FILELIST.$$$ is open with all access
// denied: the editor (which opens read-write) and a second batch command are
// refused, while the door, which opens for reading with nothing denied, goes
// on searching.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_list_record.h"
#include "platform/dos/dos_file.h"

namespace reelhouse::listedit {

inline constexpr std::uint8_t kModeReadWriteDenyWrite = 0x22;
inline constexpr std::string_view kReplacementName = "FILELIST.$$$";
// Records 0 to 32,767: record numbers are signed 16-bit values.
inline constexpr std::size_t kMostRecords = 32768;

struct HeldCatalogue {
  platform::DosFile current;      // the catalogue as it is (not open when there was none)
  platform::DosFile replacement;  // FILELIST.$$$
  std::string hostPath;           // where the catalogue is (or will be)
  std::string replacementPath;
  std::vector<FileListBytes> records;

  HeldCatalogue() = default;
  HeldCatalogue(const HeldCatalogue&) = delete;
  HeldCatalogue& operator=(const HeldCatalogue&) = delete;
  // A FILELIST.$$$ still held (the command ended early, or could not write
  // it whole, on a full disk say) is removed: nobody else's can be hit.
  ~HeldCatalogue();
};

// Holds the catalogue named dosName (created when missing) and reads its
// records. Returns a DOS error: 5 when another program holds it.
[[nodiscard]] std::uint16_t HoldCatalogue(HeldCatalogue& held, std::string_view dosName);

// Writes held.records as the new catalogue and puts it in place. A catalogue
// of fewer than two records gets a blank record 1 first: the door reads
// record 1 before anything else and ends on a catalogue without it. When it
// fails, FILELIST.$$$ is removed and the catalogue stays as it was.
[[nodiscard]] std::uint16_t ReplaceCatalogue(HeldCatalogue& held);

// Lets the catalogue go unchanged: FILELIST.$$$ is removed, nothing renamed.
void AbandonCatalogue(HeldCatalogue& held);

// Writes bytes as the file at hostPath the same way: beside it, then renamed
// over it.
[[nodiscard]] std::uint16_t ReplaceFile(const std::string& hostPath, std::string_view bytes);

// A record with every field empty.
[[nodiscard]] bool IsBlankRecord(const FileListBytes& record);

}  // namespace reelhouse::listedit
