#pragma once
// The board a whole-program benchmark's door runs on, in a folder of its own:
// the control file (downloads into DOWNLOAD\), a catalogue, and the drop file
// of user 17, JOHN CALLER, remote, COM1, 30 minutes.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_list_record.h"

namespace reelhouse::bench {

// The catalogue's first record is its header, left blank.
inline void WriteBenchBoard(const std::filesystem::path& dir, const std::vector<FileListRecord>& entries) {
  std::ofstream(dir / "reelhous.ctl", std::ios::binary)
      << "\r\nDOWNLOAD\\\r\n\r\n\r\n1\r\n\r\nUSERS.DAT\r\nDOOR.SYS\r\n\r\n\r\n";
  std::ofstream catalogue(dir / "FILELIST.DAT", std::ios::binary);
  std::vector<FileListRecord> records{FileListRecord{}};
  records.insert(records.end(), entries.begin(), entries.end());
  for (const FileListRecord& record : records) {
    FileListBytes bytes{};
    EncodeFileListRecord(record, bytes);
    catalogue.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::ofstream(dir / "SFDOORS.DAT", std::ios::binary) << "17\r\nJOHN CALLER\r\nx\r\nx\r\n1\r\n1\r\n30\r\n";
}

// One short entry: enough for the prompts a caller types at.
inline void MakeOneEntryBoard(const std::filesystem::path& dir) {
  FileListRecord record;
  record.FileName = "TESTFILE.ZIP";
  record.Volume = "001";
  record.Description1 = "Line one";
  WriteBenchBoard(dir, {record});
}

// FILE1.ZIP ... with their three description lines full, as a sysop's
// catalogue mostly has them: what a caller's browse reads.
inline void MakeBrowseBoard(const std::filesystem::path& dir, int entries) {
  std::vector<FileListRecord> records;
  for (int i = 1; i <= entries; ++i) {
    const std::string n = std::to_string(i);
    FileListRecord record;
    record.FileName = "FILE" + n + ".ZIP";
    record.Volume = "001";
    record.Description1 = "Entry " + n + " of the taped collection, line one....";
    record.Description2 = "Uploaded by a caller; checked and archived to tape...";
    record.Description3 = "Restored on request, sent by ZMODEM or YMODEM " + n;
    records.push_back(record);
  }
  WriteBenchBoard(dir, records);
}

}  // namespace reelhouse::bench
