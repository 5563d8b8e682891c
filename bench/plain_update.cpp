// update's work done the plain way, as update_bench's baseline: the control
// file read, the sent file opened and sized, the caller's name read from the
// drop file's tenth line, the user file mapped and every record's name
// compared, then the last match's record locked, read, credited and written
// back. Host paths are given; nothing is resolved.
//
//   plain_update CONTROL SENT DROP USERS
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kRecordSize = 1567;
constexpr std::size_t kKilobytesOffset = 413, kCountOffset = 425;
constexpr long kLastRecord = 32767;

// The whole of a small file; its length, or -1.
long ReadSmall(const char* path, char* buffer, std::size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t got = 0;
  for (ssize_t n; got < size && (n = read(fd, buffer + got, size - got)) > 0;)
    got += static_cast<std::size_t>(n);
  close(fd);
  return static_cast<long>(got);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  static char text[65536];
  if (ReadSmall(argv[1], text, sizeof text) < 0) return 3;

  const int sent = open(argv[2], O_RDWR | O_CLOEXEC);
  struct stat status {};
  if (sent < 0 || fstat(sent, &status) != 0) return 4;
  close(sent);
  const auto kilobytes = static_cast<std::int32_t>(static_cast<std::uint32_t>(status.st_size)) / 1000;

  const long dropLength = ReadSmall(argv[3], text, sizeof text);
  if (dropLength < 0) return 5;
  const char* name = text;
  for (int line = 0; line < 9 && name != nullptr; ++line) {
    name =
        static_cast<const char*>(std::memchr(name, '\n', static_cast<std::size_t>(text + dropLength - name)));
    if (name != nullptr) ++name;
  }
  if (name == nullptr) return 6;
  std::size_t nameLength = 0;
  while (name + nameLength < text + dropLength && name[nameLength] != '\r' && name[nameLength] != '\n')
    ++nameLength;

  const int users = open(argv[4], O_RDWR | O_CLOEXEC);
  if (users < 0 || fstat(users, &status) != 0) return 7;
  long last = static_cast<long>(static_cast<std::size_t>(status.st_size) / kRecordSize) - 1;
  if (last > kLastRecord) last = kLastRecord;
  if (last < 1) return 1;
  const std::size_t mapped = static_cast<std::size_t>(last + 1) * kRecordSize;
  void* view = mmap(nullptr, mapped, PROT_READ, MAP_SHARED, users, 0);
  if (view == MAP_FAILED) return 8;
  const auto* bytes = static_cast<const unsigned char*>(view);
  long found = -1;
  for (long r = 1; r <= last; ++r) {
    const unsigned char* record = bytes + static_cast<std::size_t>(r) * kRecordSize;
    if (record[0] == nameLength && std::memcmp(record + 1, name, nameLength) == 0) found = r;
  }
  munmap(view, mapped);
  close(users);
  if (found < 0) return 1;

  const int file = open(argv[4], O_RDWR | O_CLOEXEC);
  const off_t offset = static_cast<off_t>(found) * static_cast<off_t>(kRecordSize);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = static_cast<off_t>(kRecordSize);
  if (file < 0 || fcntl(file, F_OFD_SETLKW, &lock) != 0) return 9;
  unsigned char record[kRecordSize];
  if (pread(file, record, sizeof record, offset) != static_cast<ssize_t>(sizeof record)) return 10;
  std::uint32_t total = 0;
  std::memcpy(&total, record + kKilobytesOffset, sizeof total);  // little-endian, as the machine
  total += static_cast<std::uint32_t>(kilobytes);
  std::memcpy(record + kKilobytesOffset, &total, sizeof total);
  std::uint16_t count = 0;
  std::memcpy(&count, record + kCountOffset, sizeof count);
  ++count;
  std::memcpy(record + kCountOffset, &count, sizeof count);
  if (pwrite(file, record, sizeof record, offset) != static_cast<ssize_t>(sizeof record)) return 11;
  close(file);
  return 0;
}
