#include "listedit/catalogue_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/dos/dos_error.h"
#include "platform/dos/dos_path.h"

static_assert(sizeof(reelhouse::FileListBytes) == reelhouse::kFileListRecordSize);

namespace reelhouse::listedit {

namespace {

std::string FolderOf(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

std::uint16_t ReadRecords(platform::DosFile& file, std::vector<FileListBytes>& records) {
  std::int64_t size = 0;
  std::uint16_t error = file.Size(&size);
  if (error != platform::kDosOk) return error;
  // A trailing part shorter than a record is not a record.
  records.resize(static_cast<std::size_t>(size) / kFileListRecordSize);
  error = file.Seek(0);
  if (error == platform::kDosOk) error = file.ReadExact(records.data(), records.size() * kFileListRecordSize);
  return error;
}

// The new file's bytes reach the disk before it takes the catalogue's name.
std::uint16_t Settle(platform::DosFile& file) {
  return ::fsync(file.Descriptor()) == 0 ? std::uint16_t{platform::kDosOk}
                                         : platform::DosErrorFromErrno(errno);
}

}  // namespace

bool IsBlankRecord(const FileListBytes& record) {
  const FileListRecord fields = DecodeFileListRecord(record);
  return fields.FileName.empty() && fields.Volume.empty() && fields.Description1.empty() &&
         fields.Description2.empty() && fields.Description3.empty();
}

std::uint16_t HoldCatalogue(HeldCatalogue& held, std::string_view dosName) {
  held.records.clear();
  // Room for the most records a catalogue can hold, taken only as it is used.
  held.records.reserve(kMostRecords);
  std::uint16_t error = held.current.Open(dosName, kModeReadWriteDenyWrite);
  if (error != platform::kDosOk && error != platform::kFileNotFound) return error;
  const bool existed = error == platform::kDosOk;
  if (existed) {
    held.hostPath = held.current.HostPath();
  } else {
    const platform::ResolvedPath resolved = platform::ResolveDosPath(dosName);
    if (resolved.error != 0) return resolved.error;
    held.hostPath = resolved.hostPath;
  }
  held.replacementPath = FolderOf(held.hostPath) + "/" + std::string(kReplacementName);
  error = held.replacement.Create(held.replacementPath, platform::kModeWriteExclusive);
  // Another batch command is writing its replacement.
  if (error == platform::kSharingBufferInUse) return platform::kAccessDenied;
  if (error != platform::kDosOk) return error;
  if (!existed) {
    // A catalogue that another command put in place while this one looked.
    error = held.current.Open(dosName, kModeReadWriteDenyWrite);
    if (error != platform::kDosOk && error != platform::kFileNotFound) return error;
  }
  if (held.current.IsOpen()) {
    error = ReadRecords(held.current, held.records);
    if (error != platform::kDosOk) return error;
  }
  // Record 0 is the spare first record.
  if (held.records.empty()) held.records.emplace_back();
  return platform::kDosOk;
}

HeldCatalogue::~HeldCatalogue() {
  if (replacement.IsOpen()) (void)::unlink(replacementPath.c_str());
}

std::uint16_t ReplaceCatalogue(HeldCatalogue& held) {
  if (held.records.size() < 2) held.records.resize(2);
  // The records lie in memory as they lie in the file.
  std::uint16_t error =
      held.replacement.Write(held.records.data(), held.records.size() * kFileListRecordSize);
  if (error == platform::kDosOk) error = Settle(held.replacement);
  if (error == platform::kDosOk) {
    struct stat st {};
    if (held.current.IsOpen() && ::fstat(held.current.Descriptor(), &st) == 0)
      (void)::fchmod(held.replacement.Descriptor(), st.st_mode & 07777);
    if (::rename(held.replacementPath.c_str(), held.hostPath.c_str()) != 0)
      error = platform::DosErrorFromErrno(errno);
  }
  if (error != platform::kDosOk) {
    AbandonCatalogue(held);
    return error;
  }
  // Both stay held until the new catalogue has its name.
  error = held.replacement.Close();
  if (held.current.IsOpen()) (void)held.current.Close();
  return error;
}

void AbandonCatalogue(HeldCatalogue& held) {
  // Removed while still held, so no other command's FILELIST.$$$ can be hit.
  if (held.replacement.IsOpen()) (void)::unlink(held.replacementPath.c_str());
  (void)held.replacement.Close();
  if (held.current.IsOpen()) (void)held.current.Close();
}

std::uint16_t ReplaceFile(const std::string& hostPath, std::string_view bytes) {
  const std::string scratch = hostPath + ".$$$";
  platform::DosFile file;
  std::uint16_t error = file.Create(scratch, platform::kModeWriteExclusive);
  if (error == platform::kSharingBufferInUse) return platform::kAccessDenied;
  if (error != platform::kDosOk) return error;
  error = file.Write(bytes.data(), bytes.size());
  if (error == platform::kDosOk) error = Settle(file);
  if (error == platform::kDosOk && ::rename(scratch.c_str(), hostPath.c_str()) != 0)
    error = platform::DosErrorFromErrno(errno);
  if (error != platform::kDosOk) {
    (void)::unlink(scratch.c_str());
    return error;
  }
  return file.Close();
}

}  // namespace reelhouse::listedit
