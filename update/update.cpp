#include "update/update.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/caller_name_line.h"
#include "common/control_file.h"
#include "common/dos_text.h"
#include "common/program_end.h"
#include "common/pstring.h"
#include "platform/dos/change_directory.h"
#include "platform/dos/current_dir.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/dos_file.h"

namespace reelhouse::update {

namespace {

using platform::DosFile;

// The scan reads this many records per system call; a record at a time would
// cost 32,767 reads on a full user file.
constexpr std::size_t kScanBlockRecords = 128;

std::int64_t RecordOffset(std::int32_t record) {
  return static_cast<std::int64_t>(record) * static_cast<std::int64_t>(kUserRecordSize);
}

// Reads n bytes at the file's position, taking as many reads as the system
// needs; a file that ends first fails with 100 like a short record read.
std::uint16_t ReadFully(DosFile& file, std::uint8_t* buffer, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    std::size_t got = 0;
    if (const std::uint16_t error = file.Read(buffer + done, n - done, &got); error != 0) return error;
    if (got == 0) return platform::kReadPastEnd;
    done += got;
  }
  return 0;
}

// Step 1: the ten lines of reelhous.ctl in the current directory.
ControlFile ReadControl() {
  DosFile file;
  CheckIo(file.Open(kControlFileName, platform::kModeReadOnly), "OpenControlFile");
  std::string bytes;
  CheckIo(file.ReadAll(&bytes), "ReadControlFile");
  DosTextReader text(std::move(bytes));
  ControlFile control = ReadControlFile(text);
  CheckIo(file.Close(), "CloseControlFile");
  return control;
}

// Step 2: the sent file's size in thousands of bytes. The file is opened
// read-write, as the credit has always required of it.
std::int32_t SentFileKilobytes(const ControlFile& control, std::string_view sentName) {
  PString<255> path = control.DownloadDir;
  path.append(sentName);
  DosFile file;
  CheckIo(file.Open(path.view(), platform::kModeReadWrite), "OpenSentFile");
  std::int64_t length = 0;
  CheckIo(file.Size(&length), "SizeSentFile");
  CheckIo(file.Close(), "CloseSentFile");
  return KilobytesOfSize(length);
}

// Step 3: the caller's name from the drop file.
PString<255> CallerName(const ControlFile& control) {
  DosFile file;
  CheckIo(file.Open(control.CallerDropFile.view(), platform::kModeReadOnly), "OpenDropFile");
  std::string bytes;
  CheckIo(file.ReadAll(&bytes), "ReadDropFile");
  DosTextReader text(std::move(bytes));
  const int skipped = CallerNameLine(control.CallerDropFile.view()) - 1;
  for (int line = 1; line <= skipped; ++line) text.SkipLine();
  PString<255> name;
  name = text.ReadLine(255);
  CheckIo(file.Close(), "CloseDropFile");
  return name;
}

// The last record the scan looks at, from the file's size now.
std::int32_t LastWholeRecord(const DosFile& file) {
  std::int64_t length = 0;
  CheckIo(file.Size(&length), "SizeUserFile");
  const std::int64_t count = length / static_cast<std::int64_t>(kUserRecordSize);
  return static_cast<std::int32_t>(std::min<std::int64_t>(count - 1, kLastRecordNumber));
}

std::optional<std::int32_t> ReadScan(DosFile& file, std::int32_t last, std::string_view name) {
  std::optional<std::int32_t> found;
  if (last < 1) return found;
  std::vector<std::uint8_t> block(kScanBlockRecords * kUserRecordSize);
  CheckIo(file.Seek(RecordOffset(1)), "SeekUserRecord");
  for (std::int32_t first = 1; first <= last;) {
    const std::int32_t records = std::min<std::int32_t>(kScanBlockRecords, last - first + 1);
    const std::size_t bytes = static_cast<std::size_t>(records) * kUserRecordSize;
    CheckIo(ReadFully(file, block.data(), bytes), "ReadUserRecord");
    if (auto match = FindInRecords(block.data(), bytes, first, name)) found = match;
    first += records;
  }
  return found;
}

// A file cut shorter than its mapping (another program rewriting USERS.DAT)
// faults with SIGBUS at the first page past its new end. While the mapped
// scan runs, such a fault inside the mapping ends the scan instead of the
// program; any other SIGBUS is left to what was there before.
struct MappedScan {
  sigjmp_buf jump;
  std::uintptr_t start = 0;
  std::size_t length = 0;
  struct sigaction previous {};
};
MappedScan* activeScan = nullptr;

void OnScanFault(int, siginfo_t* info, void*) {
  const MappedScan* scan = activeScan;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (scan != nullptr && at >= scan->start && at - scan->start < scan->length)
    siglongjmp(activeScan->jump, 1);
  // Not the mapping's: the faulting access runs again under the old action.
  if (scan != nullptr) {
    sigaction(SIGBUS, &scan->previous, nullptr);
  } else {
    signal(SIGBUS, SIG_DFL);
  }
}

// False when the file shrank under the mapping; found is set only when true.
bool MappedScanOf(const std::uint8_t* view, std::size_t mapped, std::string_view name,
                  std::optional<std::int32_t>& found) {
  static MappedScan scan;
  scan.start = reinterpret_cast<std::uintptr_t>(view);
  scan.length = mapped;
  struct sigaction action {};
  action.sa_sigaction = OnScanFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &scan.previous);
  // A SIGBUS blocked by whoever started us would kill us outright.
  sigset_t bus;
  sigset_t mask;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  pthread_sigmask(SIG_UNBLOCK, &bus, &mask);
  activeScan = &scan;
  // The jump gives the mask back as it was at sigsetjmp (SIGBUS unblocked).
  const bool whole = sigsetjmp(scan.jump, 1) == 0;
  if (whole) found = FindInRecords(view + kUserRecordSize, mapped - kUserRecordSize, 1, name);
  activeScan = nullptr;
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGBUS, &scan.previous, nullptr);
  return whole;
}

}  // namespace

std::optional<std::int32_t> ScanUserFile(DosFile& file, std::string_view name,
                                         const std::function<void()>& afterMapping) {
  const std::int32_t last = LastWholeRecord(file);
  if (last < 1) return std::nullopt;
  // Mapped, the scan touches each record's name and nothing else, instead
  // of copying the whole file; a file that cannot be mapped is read, and so
  // is one that shrank under the mapping, as it now stands.
  const std::size_t mapped = static_cast<std::size_t>(RecordOffset(last + 1));
  void* view = mmap(nullptr, mapped, PROT_READ, MAP_SHARED, file.Descriptor(), 0);
  if (view == MAP_FAILED) return ReadScan(file, last, name);
  if (afterMapping) afterMapping();
  std::optional<std::int32_t> found;
  const bool whole = MappedScanOf(static_cast<const std::uint8_t*>(view), mapped, name, found);
  munmap(view, mapped);
  return whole ? found : ReadScan(file, LastWholeRecord(file), name);
}

namespace {

// Step 4: the highest-numbered record from 1 up that carries the name. The
// scan always runs to the last whole record.
std::optional<std::int32_t> LookUpCaller(const ControlFile& control, std::string_view name) {
  DosFile file;
  CheckIo(file.Open(control.UserFilePath.view(), platform::kModeReadWrite), "OpenUserFile");
  const std::optional<std::int32_t> found = ScanUserFile(file, name);
  CheckIo(file.Close(), "CloseUserFile");
  return found;
}

// Step 5: the credit, in USERS.DAT of UserDataDir. The record is locked from
// its read to its write, so two nodes crediting one caller both count.
void CreditCaller(const ControlFile& control, std::int32_t record, std::int32_t kilobytes) {
  CheckIo(platform::MakeDirectoryCurrent(control.UserDataDir.view()), "ChangeToUserDataDir");
  DosFile file;
  CheckIo(file.Open(kUsersDat, platform::kModeReadWrite), "OpenUsersDat");
  const std::int64_t offset = RecordOffset(record);
  CheckIo(file.LockRange(offset, kUserRecordSize), "LockUserRecord");
  UserRecord user;
  CheckIo(file.Seek(offset), "SeekUserRecord");
  CheckIo(file.ReadExact(user.bytes.data(), user.bytes.size()), "ReadUserRecord");
  CheckIo(file.Seek(offset), "SeekUserRecord");
  CreditDownload(user, kilobytes);
  CheckIo(file.Write(user.bytes.data(), user.bytes.size()), "WriteUserRecord");
  // Closing drops the lock with the file.
  CheckIo(file.Close(), "CloseUsersDat");
}

// The first blank-separated word of the command line, as DOS hands it out.
std::string FirstArgument(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  const std::size_t start = tail.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  const std::size_t end = tail.find_first_of(" \t", start);
  return tail.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::uint32_t GetLittle32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::string_view UserRecord::UserName() const {
  return {reinterpret_cast<const char*>(bytes.data() + kUserNameOffset + 1), bytes[kUserNameOffset]};
}

std::int32_t UserRecord::DownloadKilobytes() const {
  return static_cast<std::int32_t>(GetLittle32(bytes.data() + kDownloadKilobytesOffset));
}

std::uint16_t UserRecord::DownloadCount() const {
  return static_cast<std::uint16_t>(bytes[kDownloadCountOffset] | bytes[kDownloadCountOffset + 1] << 8);
}

void UserRecord::SetDownloadKilobytes(std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i)
    bytes[kDownloadKilobytesOffset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void UserRecord::SetDownloadCount(std::uint16_t value) {
  bytes[kDownloadCountOffset] = static_cast<std::uint8_t>(value);
  bytes[kDownloadCountOffset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::int32_t KilobytesOfSize(std::int64_t fileLength) {
  // The length is held in a signed 32-bit number; a longer file wraps there.
  const auto length = static_cast<std::int32_t>(static_cast<std::uint32_t>(fileLength));
  return length / 1000;
}

void CreditDownload(UserRecord& record, std::int32_t kilobytes) {
  // Neither sum is checked: each wraps at its own width.
  const std::uint32_t total =
      static_cast<std::uint32_t>(record.DownloadKilobytes()) + static_cast<std::uint32_t>(kilobytes);
  record.SetDownloadKilobytes(static_cast<std::int32_t>(total));
  record.SetDownloadCount(static_cast<std::uint16_t>(record.DownloadCount() + 1u));
}

bool UserNameMatches(const std::uint8_t* record, std::string_view name) {
  const std::size_t length = record[kUserNameOffset];
  return length == name.size() && std::memcmp(record + kUserNameOffset + 1, name.data(), length) == 0;
}

std::optional<std::int32_t> FindInRecords(const std::uint8_t* bytes, std::size_t length,
                                          std::int32_t firstRecord, std::string_view name) {
  std::optional<std::int32_t> found;
  const std::size_t records = length / kUserRecordSize;
  for (std::size_t i = 0; i < records; ++i) {
    const std::int64_t number = static_cast<std::int64_t>(firstRecord) + static_cast<std::int64_t>(i);
    if (number < 1) continue;
    if (number > kLastRecordNumber) break;
    if (UserNameMatches(bytes + i * kUserRecordSize, name)) found = static_cast<std::int32_t>(number);
  }
  return found;
}

int RunUpdate(int argc, char** argv) {
  const std::string sentName = FirstArgument(argc, argv);
  const ControlFile control = ReadControl();
  const std::int32_t kilobytes = SentFileKilobytes(control, sentName);
  const PString<255> name = CallerName(control);
  const std::optional<std::int32_t> record = LookUpCaller(control, name.view());
  // Nobody to credit: the user file stays as it was and the directory where
  // the door left it.
  if (!record) EndProgram(1);
  CreditCaller(control, *record, kilobytes);
  CheckIo(platform::MakeDirectoryCurrent(control.HomeDir.view()), "ChangeToHomeDir");
  return 0;
}

}  // namespace reelhouse::update
