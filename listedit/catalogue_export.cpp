/*
 * Turns the taped file catalogue into a plain board file list, for the whole catalogue or one
 * volume. RunExportCommand reads the catalogue whole and closes it, cuts the bytes into records,
 * has ExportFileList build the text in memory and hands it to ReplaceFile. A read that fails
 * therefore leaves an earlier export as it was.
 */
#include "listedit/catalogue_export.h"

#include <cstdio>

#include "common/program_end.h"
#include "listedit/catalogue_file.h"
#include "listedit/description_readers.h"
#include "listedit/editor.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"

namespace reelhouse::listedit {

namespace {

// An 8.3 name takes at most 8 + 1 + 3 = 12 columns. With the blank after it the description starts
// at column 13, counted from 0, which is also the width of the indent.
constexpr std::size_t kNameColumn = 12;
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

std::string ExportFileList(const std::vector<FileListBytes>& records, std::string_view volume) {
  std::string out;
  const std::string indent(kNameColumn + 1, ' ');
  for (std::size_t number = 1; number < records.size(); ++number) {
    const FileListRecord record = DecodeFileListRecord(records[number]);
    if (record.FileName.empty()) continue;
    // An exact comparison, so volume has to come in upper case as RunExportCommand passes it.
    if (!volume.empty() && record.Volume.view() != volume) continue;
    std::string line(record.FileName.view());
    line.resize(kNameColumn, ' ');
    line.push_back(' ');
    line.append(record.Description1.view());
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += kLineEnd;
    for (const std::string_view more : {record.Description2.view(), record.Description3.view()}) {
      if (more.empty()) continue;
      out += indent;
      out += more;
      out += kLineEnd;
    }
  }
  return out;
}

int RunExportCommand(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.size() > 2) {
    std::fputs("Use: listedit EXPORT FILES.BBS [<volume>]\n", stderr);
    return 1;
  }
  platform::DosFile catalogue;
  // Read as the door reads it: nothing denied, so a search goes on meanwhile.
  CheckIo(catalogue.Open(kFileListName, platform::kModeReadDenyNone), "OpenFileList");
  std::string bytes;
  CheckIo(catalogue.ReadAll(&bytes), "ReadFileList");
  CheckIo(catalogue.Close(), "CloseFileList");
  // The division drops a trailing part shorter than a record, so the copy below stays inside
  // bytes.
  std::vector<FileListBytes> records(bytes.size() / kFileListRecordSize);
  for (std::size_t i = 0; i < records.size(); ++i)
    std::copy_n(bytes.data() + i * kFileListRecordSize, kFileListRecordSize,
                reinterpret_cast<char*>(records[i].data()));

  const std::string volume = arguments.size() == 2 ? UpperName(arguments[1]) : std::string();
  const std::string list = ExportFileList(records, volume);
  const platform::ResolvedPath target = platform::ResolveDosPath(arguments[0]);
  CheckIo(target.error, "CreateExport");
  CheckIo(ReplaceFile(target.hostPath, list), "WriteExport");
  std::size_t entries = 0;
  // The same tests as in ExportFileList, so that the number printed is the number of entries
  // written.
  for (std::size_t number = 1; number < records.size(); ++number) {
    const FileListRecord record = DecodeFileListRecord(records[number]);
    if (!record.FileName.empty() && (volume.empty() || record.Volume.view() == volume)) ++entries;
  }
  std::printf("%s: %zu files%s\r\n", arguments[0].c_str(), entries,
              volume.empty() ? "" : (" of volume " + volume).c_str());
  return 0;
}

}  // namespace reelhouse::listedit
