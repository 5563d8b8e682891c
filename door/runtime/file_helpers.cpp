/*
 * Opens, creates, probes and closes files, repeating an open while another program holds the file.
 * Both opening functions pass their attempt to RetryWhileDenied, and the two probes build on
 * OpenFileShared, so probing a held file can use up all the attempts. For reading, OpenTextShared
 * loads the whole text, and ReadLine then works from memory.
 */
#include "door/runtime/file_helpers.h"

#include <functional>

#include "door/runtime/multitasker.h"
#include "platform/dos/dos_error.h"

namespace reelhouse::door {

namespace {

// Another program holding the file gives 5; each retry first gives the time
// slice away, unless DOS itself is busy.
std::uint16_t RetryWhileDenied(const std::function<std::uint16_t()>& attempt) {
  std::uint16_t result = 0;
  for (int n = 1;; ++n) {
    result = attempt();
    // The last attempt returns before the time slice is given up: 10 attempts have at most 9
    // pauses.
    if (result != platform::kAccessDenied || n == kOpenAttempts) return result;
    if (DosBusyFlag() == 0) ReleaseTimeSlice();
  }
}

}  // namespace

std::uint16_t OpenFileShared(platform::DosFile& file, std::string_view name, std::uint8_t fileMode,
                             std::uint8_t action) {
  return RetryWhileDenied([&]() -> std::uint16_t {
    if (file.IsOpen()) (void)file.Close();
    return action == kCreateFile ? file.Create(name, fileMode) : file.Open(name, fileMode);
  });
}

std::uint16_t OpenTextShared(SharedTextFile& text, std::string_view name, std::uint8_t fileMode,
                             std::uint8_t action) {
  // Emptied first, so a failed open cannot leave lines of an earlier file to be read.
  text.reader_ = DosTextReader();
  const std::uint16_t result = RetryWhileDenied([&]() -> std::uint16_t {
    if (text.file_.IsOpen()) (void)text.file_.Close();
    switch (action) {
      case kCreateFile:
        return text.file_.Create(name, fileMode);
      case kAppendText:
        return text.file_.OpenAppend(name, fileMode);
      default:
        return text.file_.Open(name, fileMode);
    }
  });
  // Files opened for writing have nothing to load.
  if (result != 0 || action == kCreateFile || action == kAppendText) return result;
  std::string bytes;
  const std::uint16_t readResult = text.file_.ReadAll(&bytes);
  if (readResult != 0) return readResult;
  text.reader_ = DosTextReader(std::move(bytes));
  return 0;
}

std::uint16_t SharedTextFile::WriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  return file_.Write(line.data(), line.size());
}

std::uint16_t SharedTextFile::Close() {
  reader_ = DosTextReader();
  // Closing a file that is not open counts as success, so Close may be called twice.
  if (!file_.IsOpen()) return 0;
  return file_.Close();
}

bool FileExists(std::string_view name) {
  platform::DosFile file;
  if (OpenFileShared(file, name, platform::kModeReadDenyNone, kOpenExisting) != 0) return false;
  (void)file.Close();
  return true;
}

bool PathUsable(std::string_view name) {
  // Must come first: the create below would truncate a file that exists, and DosErase would then
  // remove it.
  if (FileExists(name)) return true;
  platform::DosFile file;
  constexpr std::uint8_t kWriteDenyNone = 0x41;
  const std::uint16_t result = OpenFileShared(file, name, kWriteDenyNone, kCreateFile);
  if (result == 0) {
    (void)file.Close();
    (void)platform::DosErase(name);
    return true;
  }
  return result == platform::kSharingBufferInUse;
}

void TrimSpaces(std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  // A first non-space guarantees a last one: in "  12 " they are at 2 and 3, and substr(2, 2)
  // gives "12".
  const std::size_t last = text.find_last_not_of(' ');
  text = text.substr(first, last - first + 1);
}

}  // namespace reelhouse::door
