#pragma once
// reelhous.ctl: ten lines read in order as DOS text, each at most 255
// characters, read by the door and by update.

#include <string_view>

#include "common/dos_text.h"
#include "common/pstring.h"

namespace reelhouse {

inline constexpr std::string_view kControlFileName = "reelhous.ctl";

struct ControlFile {
  PString<255> FileListDir;     // 1: prefix of FILELIST.DAT
  PString<255> DownloadDir;     // 2: where a restored file lands and is sent from
  PString<255> TapeDir;         // 3: prefix of the TAPE command
  PString<255> DszDir;          // 4: prefix of the dsz command
  PString<255> DszPort;         // 5: port number handed to dsz
  PString<255> Unused6;         // 6: read, not used
  PString<255> UserFilePath;    // 7: full path of USERS.DAT
  PString<255> CallerDropFile;  // 8: drop file whose tenth line is the caller's name
  PString<255> HomeDir;         // 9: the door's home directory
  PString<255> UserDataDir;     // 10: the directory holding USERS.DAT
};

// Reads the ten lines; lines past the end of the text are empty.
[[nodiscard]] ControlFile ReadControlFile(DosTextReader& text);

}  // namespace reelhouse
