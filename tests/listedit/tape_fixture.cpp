/*
 * Turns lists of names and bytes into complete tar, zip and arj archives, returned as strings. Tar
 * and the streamed zip share one libarchive writer whose output grows in memory. The plain zip,
 * through libzip, and the arj, through the system's program, are first made on disk and then read
 * back. Errors are recorded with EXPECT, so a failed step marks the test but does not end the
 * helper.
 */
#include "tape_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/host/child_process.h"
#include "tools/arj_tool.h"

namespace reelhouse::listedit::testing {

namespace {

// libarchive's write callback; data is the string given to archive_write_open. Returning the full
// length tells the library that nothing is left to write again.
la_ssize_t AppendTo(archive*, void* data, const void* buffer, std::size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

std::string Pack(const Members& members, bool zip, bool deflated) {
  std::string out;
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
    archive_write_set_options(a, deflated ? "zip:compression=deflate" : "zip:compression=store");
  } else {
    archive_write_set_format_pax_restricted(a);
  }
  archive_write_open(a, &out, nullptr, AppendTo, nullptr);
  for (const auto& [name, bytes] : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_mtime(entry, 784900800, 0);
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    if (!bytes.empty()) {
      EXPECT_EQ(archive_write_data(a, bytes.data(), bytes.size()), static_cast<la_ssize_t>(bytes.size()));
    }
    archive_entry_free(entry);
  }
  // Closing writes the archive's end (for zip, the central directory) through AppendTo, so out is
  // complete only from here.
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
  return out;
}

}  // namespace

std::string TarBytes(const Members& members) { return Pack(members, false, false); }

// As archivers on a disk write them: sizes in the local headers.
std::string ZipBytes(const Members& members, bool deflated) {
  std::string made = (std::filesystem::temp_directory_path() / "listedit-zip-XXXXXX").string();
  char* name = made.data();
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  close(fd);
  int error = 0;
  zip_t* z = zip_open(name, ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  for (const auto& [member, bytes] : members) {
    // libzip borrows the bytes (the last 0) and reads them in zip_close, so members must stay
    // unchanged until then.
    zip_source_t* source = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = zip_file_add(z, member.c_str(), source, ZIP_FL_OVERWRITE);
    EXPECT_GE(index, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                             0);
  }
  EXPECT_EQ(zip_close(z), 0);
  std::string out = ReadBytes(name);
  unlink(name);
  return out;
}

// Deflate matters here: the packed size is unknown when the local header goes out, and AppendTo
// cannot go back to fill it in.
std::string StreamedZipBytes(const Members& members) { return Pack(members, true, true); }

std::string ArjBytes(const Members& members, const std::filesystem::path& scratch) {
  const auto folder = scratch / "arj-members";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto archivePath = scratch / "made.arj";
  // The a command adds to an existing archive, so one left by an earlier call would bring its
  // members along.
  std::filesystem::remove(archivePath);
  platform::ChildSpec launch = tools::SystemArj({"a", "-e", "-y", archivePath.string()});
  for (const auto& [name, bytes] : members) {
    WriteBytes(folder / name, bytes);
    launch.argv.push_back((folder / name).string());
  }
  std::string output, error;
  EXPECT_EQ(platform::RunAndCapture(launch, &output, &error), 0) << output << error;
  return ReadBytes(archivePath);
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace reelhouse::listedit::testing
