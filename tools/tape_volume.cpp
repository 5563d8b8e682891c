/*
 * Reads a tar volume in one forward pass through libarchive. Open must succeed before anything
 * else is called; then NextMember sets entry_, which the member getters look into, and the data
 * calls read from that member. There is no way back, so a second search needs a new Open.
 */
#include "tools/tape_volume.h"

#include <archive.h>
#include <archive_entry.h>

namespace reelhouse::tools {

namespace {

// The whole buffer a tape drive reads at once.
constexpr std::size_t kTapeBlock = 1 << 20;

}  // namespace

void ArchiveReaderDeleter::operator()(archive* a) const { archive_read_free(a); }

std::string ArchiveError(archive* a, const char* otherwise) {
  const char* why = archive_error_string(a);
  return why != nullptr ? why : otherwise;
}

bool TapeVolumeReader::Open(const std::string& path, std::string* error) {
  entry_ = nullptr;
  // Replacing the reader frees an earlier one, so an object can be opened again.
  reader_.reset(archive_read_new());
  archive_read_support_filter_all(reader_.get());
  archive_read_support_format_tar(reader_.get());
  if (archive_read_open_filename(reader_.get(), path.c_str(), kTapeBlock) != ARCHIVE_OK) {
    *error = ArchiveError(reader_.get(), "cannot open");
    reader_.reset();
    return false;
  }
  return true;
}

TapeVolumeReader::Next TapeVolumeReader::NextMember() {
  for (;;) {
    const int rc = archive_read_next_header(reader_.get(), &entry_);
    if (rc == ARCHIVE_EOF) return Next::kEnd;
    // Must come before the next test: ARCHIVE_RETRY ranks above ARCHIVE_WARN, so a damaged header
    // would otherwise be taken for a usable one.
    if (rc == ARCHIVE_RETRY) return Next::kDamagedHeader;
    if (rc < ARCHIVE_WARN) return Next::kUnreadable;
    if (archive_entry_filetype(entry_) == AE_IFREG) return Next::kMember;
  }
}

const char* TapeVolumeReader::MemberPath() const { return archive_entry_pathname(entry_); }

std::int64_t TapeVolumeReader::MemberSize() const { return archive_entry_size(entry_); }

bool TapeVolumeReader::MemberSizeKnown() const { return archive_entry_size_is_set(entry_) != 0; }

std::int64_t TapeVolumeReader::MemberTime() const { return archive_entry_mtime(entry_); }

long TapeVolumeReader::ReadMemberData(void* buffer, std::size_t room) {
  const la_ssize_t got = archive_read_data(reader_.get(), buffer, room);
  return got < 0 ? -1 : static_cast<long>(got);
}

int TapeVolumeReader::ReadMemberBlock(const void** block, std::size_t* length, std::int64_t* offset) {
  la_int64_t at = 0;
  const int rc = archive_read_data_block(reader_.get(), block, length, &at);
  *offset = at;
  if (rc == ARCHIVE_EOF) return 0;
  // A warning still delivers a block; codes below ARCHIVE_WARN are the errors.
  return rc < ARCHIVE_WARN ? -1 : 1;
}

std::string TapeVolumeReader::Error(const char* otherwise) const {
  return ArchiveError(reader_.get(), otherwise);
}

}  // namespace reelhouse::tools
