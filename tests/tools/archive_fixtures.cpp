/*
 * Builds small tar and zip files from a member list and reads a zip's names back. The tar is
 * written through libarchive entry by entry, while libzip only collects its members and writes the
 * file on close. Failing to open either output, or to close the zip, throws.
 */
#include "tools/archive_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <stdexcept>

namespace reelhouse::tools::testing {

void WriteTar(const std::filesystem::path& path, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  // Restricted pax keeps to plain ustar headers and adds extended ones just where an entry needs
  // them.
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) throw std::runtime_error("tar open");
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    // The folder flag wins over a link target, and a link target over a regular file.
    if (m.folder) {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_perm(e, 0755);
    } else if (!m.linkTarget.empty()) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, m.linkTarget.c_str());
      archive_entry_set_perm(e, 0777);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0600);
      // The header goes out ahead of the data, so the size has to be known before
      // archive_write_header.
      archive_entry_set_size(e, static_cast<la_int64_t>(m.bytes.size()));
    }
    archive_write_header(a, e);
    if (!m.bytes.empty()) archive_write_data(a, m.bytes.data(), m.bytes.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

void WriteZip(const std::filesystem::path& path, const std::vector<Member>& members, bool cp437Names) {
  const zip_flags_t encoding = cp437Names ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8;
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) throw std::runtime_error("zip open");
  for (const auto& m : members) {
    if (m.folder) {
      zip_dir_add(z, m.name.c_str(), encoding);
      continue;
    }
    // The final 0 leaves the buffer owned by the member. libzip reads it during zip_close, so the
    // members must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(z, m.bytes.data(), m.bytes.size(), 0);
    zip_file_add(z, m.name.c_str(), source, encoding);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip close");
}

std::vector<std::string> ZipNames(const std::filesystem::path& path) {
  std::vector<std::string> names;
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
  // An archive that cannot be opened gives the same empty list as one without members.
  if (z == nullptr) return names;
  const zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i)
    names.emplace_back(zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
  // The names belong to the open archive and were copied above; discarding closes it without
  // writing.
  zip_discard(z);
  return names;
}

}  // namespace reelhouse::tools::testing
