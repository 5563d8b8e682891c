#pragma once
// The dialogue's working data, one record for the whole run: what the caller
// asked for, the catalogue entry last read, the control file's lines and the
// two files the dialogue keeps open.

#include <cstdint>

#include "common/control_file.h"
#include "common/file_list_record.h"
#include "common/pstring.h"
#include "platform/dos_file.h"

namespace reelhouse::door {

struct DialogueData {
  PString<255> RequestedName;          // the caller's file name, upper-cased after entry
  FileListRecord CurrentRecord;        // the record last read by the search or the browse
  reelhouse::ControlFile ControlFile;  // the ten lines of reelhous.ctl
  platform::DosFile ControlText;       // reelhous.ctl, open from start to end
  platform::DosFile Catalogue;         // FILELIST.DAT, 140-byte records
  char MenuKey = 0;
  char ExitAnswer = 'N';
  std::int16_t BrowseRecord = 0;
};

[[nodiscard]] DialogueData& Dialogue();
// A fresh record (its files closed), for tests that run the dialogue again.
void ResetDialogue();

}  // namespace reelhouse::door
