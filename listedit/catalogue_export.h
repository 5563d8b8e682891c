#pragma once
// listedit EXPORT FILES.BBS [<volume>]: the catalogue as a board file list,
// so the board's own file areas can show what is on tape. One entry per
// record in use (of the volume, when one is named): the name padded to 12,
// a blank and the first description line; the second and third lines, when
// they hold anything, on lines of their own indented under the first. Code
// page 437 as the catalogue holds it, CR LF line ends.

#include <string>
#include <string_view>
#include <vector>

#include "common/file_list_record.h"

namespace reelhouse::listedit {

// The list's text for the records (record 0, the spare, is left out).
[[nodiscard]] std::string ExportFileList(const std::vector<FileListBytes>& records, std::string_view volume);

// The whole command: arguments after EXPORT as typed. Returns the exit code.
[[nodiscard]] int RunExportCommand(const std::vector<std::string>& arguments);

}  // namespace reelhouse::listedit
