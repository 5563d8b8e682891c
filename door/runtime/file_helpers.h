#pragma once
// File helpers of the runtime: opens with an explicit DOS access-and-sharing
// mode that retry while another program holds the file (error 5), and the
// small text and number helpers the start-up uses.
//
// Files here are byte files: every caller reads them with record size 1, so
// the record size is not carried.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/dos_text.h"
#include "common/pstring.h"
#include "platform/dos/dos_file.h"

namespace reelhouse::door {

// Actions of OpenFileShared and OpenTextShared.
inline constexpr std::uint8_t kOpenExisting = 0;  // text files: open for reading
inline constexpr std::uint8_t kCreateFile = 1;    // create or truncate; text files: for writing
inline constexpr std::uint8_t kAppendText = 2;    // text files only

inline constexpr int kOpenAttempts = 10;

// Opens (action 0) or creates (action 1) with the given file mode, repeating
// while the result is 5, at most 10 attempts; returns the last DOS result.
[[nodiscard]] std::uint16_t OpenFileShared(platform::DosFile& file, std::string_view name,
                                           std::uint8_t fileMode, std::uint8_t action);

// A DOS text file opened by OpenTextShared: read line by line, or written.
class SharedTextFile {
 public:
  [[nodiscard]] std::string ReadLine(std::size_t maxLength = 255) { return reader_.ReadLine(maxLength); }
  // Writes the text and the DOS line end CR LF.
  [[nodiscard]] std::uint16_t WriteLine(std::string_view text);
  [[nodiscard]] std::uint16_t Close();
  [[nodiscard]] bool IsOpen() const { return file_.IsOpen(); }

 private:
  friend std::uint16_t OpenTextShared(SharedTextFile&, std::string_view, std::uint8_t, std::uint8_t);
  platform::DosFile file_;
  DosTextReader reader_;
};

// The same retrying open for a text file: action 0 reads (the whole text is
// taken in at once), 1 creates for writing, 2 appends.
[[nodiscard]] std::uint16_t OpenTextShared(SharedTextFile& text, std::string_view name, std::uint8_t fileMode,
                                           std::uint8_t action);

// The file can be opened for reading, deny none (it is closed again).
[[nodiscard]] bool FileExists(std::string_view name);
// The file exists, or can be created (and is removed again), or is held by
// another program (result 163).
[[nodiscard]] bool PathUsable(std::string_view name);

// Removes leading and trailing spaces in place.
void TrimSpaces(std::string& text);
template <std::size_t N>
void TrimSpaces(PString<N>& text) {
  std::string_view view = text.view();
  const std::size_t first = view.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    text.clear();
    return;
  }
  const std::size_t last = view.find_last_not_of(' ');
  text = std::string(view.substr(first, last - first + 1));
}

// The smaller of two values compared as 16-bit unsigned numbers.
[[nodiscard]] constexpr std::uint16_t MinWord(std::uint16_t a, std::uint16_t b) { return a < b ? a : b; }

}  // namespace reelhouse::door
