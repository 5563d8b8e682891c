/*
 * Builds catalogue contents in memory: Entry fills in one record, and CatalogueBytes encodes a
 * list of them into a single string.
 */
#pragma once
// Catalogues for tests, written with the programs' own record code.

#include <string>
#include <string_view>
#include <vector>

#include "common/file_list_record.h"

namespace reelhouse::testing_support {

inline FileListRecord Entry(std::string_view name, std::string_view volume = "001", std::string_view d1 = "",
                            std::string_view d2 = "", std::string_view d3 = "") {
  FileListRecord record;
  record.FileName = name;
  record.Volume = volume;
  record.Description1 = d1;
  record.Description2 = d2;
  record.Description3 = d3;
  return record;
}

inline std::string CatalogueBytes(const std::vector<FileListRecord>& records) {
  std::string out;
  for (const FileListRecord& record : records) {
    // Each record gets its own zeroed buffer, and nothing is put between records, so an empty list
    // gives an empty string.
    FileListBytes bytes{};
    EncodeFileListRecord(record, bytes);
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return out;
}

}  // namespace reelhouse::testing_support
