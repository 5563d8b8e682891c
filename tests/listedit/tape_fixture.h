#pragma once
// Tape volumes and archives for the import's tests, made in memory with
// libarchive (tar, zip) or with the system's arj.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace reelhouse::listedit::testing {

// Name and bytes, in the order they are stored.
using Members = std::vector<std::pair<std::string, std::string>>;

[[nodiscard]] std::string TarBytes(const Members& members);
// deflated: members compressed (else stored).
[[nodiscard]] std::string ZipBytes(const Members& members, bool deflated = true);
// A .ZIP written as a stream: sizes after the data, in data descriptors.
[[nodiscard]] std::string StreamedZipBytes(const Members& members);
// An .ARJ made by arj from files written in scratch.
[[nodiscard]] std::string ArjBytes(const Members& members, const std::filesystem::path& scratch);

void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
[[nodiscard]] std::string ReadBytes(const std::filesystem::path& path);

}  // namespace reelhouse::listedit::testing
