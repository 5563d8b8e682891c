#pragma once
// listedit IMPORT: the catalogue from the tapes. Every regular member of a
// volume with a plain DOS name becomes a record with that name (upper case),
// the volume, and a description: the FILE_ID.DIZ inside a .ZIP or .ARJ, else
// the member's entry in a FILES.BBS or DESCRIPT.ION on the same volume, else
// none. A member already catalogued on that volume keeps its record number
// and the description it has (a record with no description gets the one
// found); new members go after the last record in use. With /PRUNE, records
// of a volume read to its end whose member is no longer on it become blank.

#include <cstdio>
#include <string>
#include <vector>

#include "listedit/catalogue_file.h"
#include "listedit/import_progress.h"

namespace reelhouse::listedit {

// Record numbers are signed 16-bit values.
inline constexpr int kLastRecordNumber = 32767;
// A board file list on a volume is read up to this size.
inline constexpr std::size_t kFileListReadLimit = 4 * 1024 * 1024;

struct TapeVolume {
  std::string name;     // as the catalogue holds it: upper case, at most 3 characters
  std::string path;     // the archive's host path, or the tape device
  bool stream = false;  // a device: read once, never counted first
};

struct VolumeCounts {
  std::string volume;
  bool read = false;      // the volume could be opened
  bool complete = false;  // read to its end
  // Every member seen is one of added, kept, lists, skipped and notAdded.
  long members = 0;  // regular members seen
  long added = 0;
  long kept = 0;
  long lists = 0;  // the volume's own FILES.BBS and DESCRIPT.ION
  long skipped = 0;
  long notAdded = 0;   // no room left in the catalogue
  long described = 0;  // records that got a description from this import
  long blanked = 0;
};

// One line of the summary about one member (or the volume itself, member empty).
struct ImportNote {
  std::string volume;
  std::string member;
  std::string text;
};

struct ImportReport {
  std::vector<VolumeCounts> volumes;
  std::vector<ImportNote> notes;
};

struct ImportOptions {
  bool prune = false;
  ProgressLine progress;      // progress.out nullptr: none
  std::string scratchFolder;  // where an .ARJ's temporary copy goes
};

// Reads the volumes in order and merges their members into held.records.
[[nodiscard]] ImportReport ImportVolumes(HeldCatalogue& held, const std::vector<TapeVolume>& volumes,
                                         ImportOptions& options);

// Where the import's catalogue went.
struct WrittenCatalogue {
  std::string hostPath;
  std::size_t records = 0;
  bool written = true;  // false: nothing was added to a folder without one
};

// The summary: one line per volume, the notes, the totals, where the
// catalogue went; each line fits an 80-column terminal (a longer one goes on
// indented on the next).
void PrintImportSummary(const ImportReport& report, const WrittenCatalogue& catalogue, std::FILE* out);

// The whole command: arguments after IMPORT as typed (volume names, "*",
// /PRUNE, /Q in any case and order). Returns the exit code.
[[nodiscard]] int RunImportCommand(const std::vector<std::string>& arguments);

}  // namespace reelhouse::listedit
