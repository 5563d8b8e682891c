#pragma once
// The dialogue's working data, one record for the whole run: what the caller
// asked for, the catalogue entry last read, the control file's lines, the
// files the dialogue keeps open and the restored copy it must not leave behind.

#include <cstdint>
#include <string>

#include "common/control_file.h"
#include "common/file_list_record.h"
#include "common/pstring.h"
#include "door/dialogue/catalogue_cache.h"
#include "platform/dos/dos_file.h"

namespace reelhouse::door {

struct DialogueData {
  PString<255> RequestedName;          // the caller's file name, upper-cased after entry
  FileListRecord CurrentRecord;        // the record last read by the search or the browse
  reelhouse::ControlFile ControlFile;  // the ten lines of reelhous.ctl
  platform::DosFile ControlText;       // reelhous.ctl, open from start to end
  platform::DosFile Catalogue;         // FILELIST.DAT, 140-byte records
  CatalogueReadAhead CatalogueBlock;   // the catalogue's records read ahead
  CatalogueNameIndex CatalogueIndex;   // the catalogue's names, for the search
  // "intrlist", left open after a listing until the next one opens it again
  // or the program ends.
  platform::DosFile ListFile;
  // The restored copy's full DOS path while it may exist; empty otherwise.
  std::string PendingCopy;
  char MenuKey = 0;
  char ExitAnswer = 'N';
  std::int16_t BrowseRecord = 0;
};

[[nodiscard]] DialogueData& Dialogue();
// A fresh record in the same instance (its files closed), for tests that run
// the dialogue again; a reference taken before stays good.
void ResetDialogue();

}  // namespace reelhouse::door
