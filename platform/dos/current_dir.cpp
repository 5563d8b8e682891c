/*
 * Keeps one process-wide record of the current drive and a current directory for each of 26
 * drives, and moves the process's working directory along with the current drive. The record fills
 * itself on first use through Ready(), from an inherited environment text if that can be applied,
 * otherwise from the working directory. The same text format carries the state down to a child in
 * the environment and back up through a temporary file. A parent calls ChildEnvironment() before
 * the start and AdoptChildDirectory() after the end, while the child calls
 * PublishDirectoryToParent() in between.
 */
#include "platform/dos/current_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/dos/dos_error.h"
#include "platform/dos/drive_map.h"

namespace reelhouse::platform {

namespace {

// Parent and child must agree on both names: ChildEnvironment() writes these entries, and
// InitializeFrom() and PublishDirectoryToParent() look them up.
constexpr const char* kStateVariable = "REELHOUSE_DOSDIRS";
constexpr const char* kHandOverVariable = "REELHOUSE_DIR_HANDOVER";

// An empty list in dirs means that drive stands at its root. Index 0 is drive A, and an empty
// pendingHandOver means no child's report is awaited.
struct DirectoryState {
  bool initialized = false;
  char drive = 'C';
  // Each drive's current directory, as the host spells its folders.
  std::array<std::vector<std::string>, 26> dirs;
  // The file a child we started reports back into, while it runs.
  std::string pendingHandOver;
};

// Hands out the record without filling it. Other code should go through Ready(), except where the
// state is deliberately taken anew.
DirectoryState& State() {
  static DirectoryState state;
  return state;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsLetter(char c) { return Upper(c) >= 'A' && Upper(c) <= 'Z'; }
// The caller must have checked for a letter: 'c' and 'C' both give 2, but anything else falls
// outside the 26 entries.
std::size_t Slot(char drive) { return static_cast<std::size_t>(Upper(drive) - 'A'); }

// The state as text: the current drive, then ";X:" and the folders of every
// drive away from its root, "\" between folders; "%", ";" and "\" inside a
// name are written as %XX.
std::string Escape(const std::string& name) {
  // For example, "A;B" becomes "A%3BB", so a separator found in the finished text is never part of
  // a name.
  std::string out;
  for (const char c : name) {
    if (c == '%' || c == ';' || c == '\\') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
      out += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow the percent sign; a text cut off in the middle of an escape is
    // refused as a whole.
    if (i + 2 >= text.size()) return std::nullopt;
    const std::string hex(text.substr(i + 1, 2));
    char* end = nullptr;
    const long value = std::strtol(hex.c_str(), &end, 16);
    if (hex.size() != 2 || end != hex.c_str() + 2) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

// With C current in BBS\FILES and D in a folder named "A;B", the text is "C;C:BBS\FILES;D:A%3BB".
// Drives at their root are left out, and the decoder reads their absence as the root.
std::string EncodeState(const DirectoryState& state) {
  std::string text(1, state.drive);
  for (std::size_t i = 0; i < state.dirs.size(); ++i) {
    if (state.dirs[i].empty()) continue;
    text += ';';
    text += static_cast<char>('A' + i);
    text += ':';
    for (std::size_t p = 0; p < state.dirs[i].size(); ++p) {
      if (p > 0) text += '\\';
      text += Escape(state.dirs[i][p]);
    }
  }
  return text;
}

// Parsed apart from the live state, so a malformed text can be dropped without having changed
// anything.
struct DecodedState {
  char drive = 'C';
  std::array<std::vector<std::string>, 26> dirs;
};

std::optional<DecodedState> DecodeState(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty() || !IsLetter(text[0])) return std::nullopt;
  DecodedState decoded;
  decoded.drive = Upper(text[0]);
  std::size_t pos = 1;
  while (pos < text.size()) {
    if (text[pos] != ';') return std::nullopt;
    std::size_t next = text.find(';', pos + 1);
    if (next == std::string_view::npos) next = text.size();
    // In "C;D:A%3BB" the first entry starts after position 1 and runs to the end: "D:A%3BB".
    const std::string_view entry = text.substr(pos + 1, next - pos - 1);
    pos = next;
    if (entry.size() < 2 || !IsLetter(entry[0]) || entry[1] != ':') return std::nullopt;
    std::vector<std::string>& parts = decoded.dirs[Slot(entry[0])];
    std::size_t start = 2;
    while (start < entry.size()) {
      std::size_t slash = entry.find('\\', start);
      if (slash == std::string_view::npos) slash = entry.size();
      // Names are unescaped only after the split on separators; the other way round, an escaped
      // "\" or ";" would cut a name in two.
      const std::optional<std::string> name = Unescape(entry.substr(start, slash - start));
      if (!name) return std::nullopt;
      if (!name->empty()) parts.push_back(*name);
      start = slash + 1;
    }
  }
  return decoded;
}

std::uint16_t ChangeProcessDir(const std::string& hostDir) {
  if (::chdir(hostDir.c_str()) != 0) return DosErrorFromErrno(errno);
  return kDosOk;
}

// The drive whose root holds the working directory (the longest root wins),
// with the directory below that root. When no drive holds it, drive C (or the
// first mapped drive) at its root becomes current and the process moves there,
// so that children and relative host names agree with the DOS view.
void DeriveFromWorkingDir(DirectoryState& state) {
  state.dirs = {};
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  const std::string dosCwd = ec ? std::string() : internal::DosPathOfHostOn(cwd, state.drive);
  if (dosCwd.size() >= 3 && dosCwd[1] == ':' && dosCwd[2] == '\\') {
    state.drive = dosCwd[0];
    // The drive prefix is cut off first, so "C:\BBS" is folded as "\BBS" into that drive's list,
    // which was emptied above.
    internal::FoldDosParts(std::string_view(dosCwd).substr(2), state.dirs[Slot(state.drive)]);
    return;
  }
  state.drive = 'C';
  if (!DriveRoot('C')) {
    for (char d = 'A'; d <= 'Z'; ++d) {
      if (DriveRoot(d)) {
        state.drive = d;
        break;
      }
    }
  }
  // With no drive mapped at all, the state stays at C and the process stays where it is.
  if (DriveRoot(state.drive)) (void)ChangeProcessDir(*DriveRoot(state.drive));
}

// Puts a decoded state in force; false (and nothing changed) when its current
// drive is unmapped or its directory no longer exists.
bool Apply(DirectoryState& state, const DecodedState& decoded) {
  if (!DriveRoot(decoded.drive)) return false;
  const internal::HostMatch match =
      internal::MatchOnHost(decoded.drive, decoded.dirs[Slot(decoded.drive)], false);
  // The move is the last step that can fail, so the state is written only after it.
  if (match.error != 0 || ChangeProcessDir(match.hostPath) != kDosOk) return false;
  state.drive = decoded.drive;
  for (std::size_t i = 0; i < state.dirs.size(); ++i) {
    // Directories of drives not mapped here are dropped. Those of the other drives are taken
    // unchecked; SetCurrentDrive() looks them up when one becomes current.
    state.dirs[i] = DriveRoot(static_cast<char>('A' + i)) ? decoded.dirs[i] : std::vector<std::string>{};
  }
  state.dirs[Slot(decoded.drive)] = match.parts;
  return true;
}

void InitializeFrom(DirectoryState& state) {
  // Set before the work, so a call that reaches Ready() meanwhile gets the state as it stands
  // instead of starting over.
  state.initialized = true;
  const char* inherited = std::getenv(kStateVariable);
  if (inherited != nullptr) {
    const std::optional<DecodedState> decoded = DecodeState(inherited);
    if (decoded && Apply(state, *decoded)) return;
  }
  DeriveFromWorkingDir(state);
}

DirectoryState& Ready() {
  DirectoryState& state = State();
  if (!state.initialized) InitializeFrom(state);
  return state;
}

void RemovePendingHandOver(DirectoryState& state) {
  if (state.pendingHandOver.empty()) return;
  ::unlink(state.pendingHandOver.c_str());
  state.pendingHandOver.clear();
}

}  // namespace

namespace internal {

// An empty result stands for the root as well as for a character that is no drive letter.
std::vector<std::string> DriveDirParts(char drive) {
  if (!IsLetter(drive)) return {};
  return Ready().dirs[Slot(drive)];
}

// For a drive that is not current, only the record changes; the process moves there when
// SetCurrentDrive() selects it. The drive must be a letter, as Slot() does not check it.
std::uint16_t EnterDirectory(char drive, const std::string& hostPath, const std::vector<std::string>& parts) {
  DirectoryState& state = Ready();
  if (Upper(drive) == state.drive) {
    const std::uint16_t error = ChangeProcessDir(hostPath);
    if (error != kDosOk) return error;
  }
  state.dirs[Slot(drive)] = parts;
  return kDosOk;
}

void ResetDirectoryState() {
  DirectoryState& state = State();
  // Marks the state as taken, so a later Ready() does not put the inherited text over it. Every
  // drive but the one holding the working directory is back at its root.
  state.initialized = true;
  DeriveFromWorkingDir(state);
}

}  // namespace internal

char CurrentDrive() { return Ready().drive; }

std::string CurrentDosDir() {
  const DirectoryState& state = Ready();
  std::string text(1, state.drive);
  text += ":\\";
  const std::vector<std::string>& parts = state.dirs[Slot(state.drive)];
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += '\\';
    text += parts[i];
  }
  return text;
}

std::uint16_t SetCurrentDrive(char drive) {
  DirectoryState& state = Ready();
  if (!IsLetter(drive) || !DriveRoot(drive)) return kInvalidDrive;
  const char letter = Upper(drive);
  std::vector<std::string>& parts = state.dirs[Slot(letter)];
  const internal::HostMatch match = internal::MatchOnHost(letter, parts, false);
  if (match.error == 0 && ChangeProcessDir(match.hostPath) == kDosOk) {
    parts = match.parts;
  } else {
    // The drive's directory has gone; its root is what is left.
    const std::uint16_t error = ChangeProcessDir(*DriveRoot(letter));
    // If even the root cannot be entered, the old drive stays current and the recorded directory
    // is kept.
    if (error != kDosOk) return error;
    parts.clear();
  }
  state.drive = letter;
  return kDosOk;
}

std::vector<std::string> ChildEnvironment() {
  DirectoryState& state = Ready();
  // Only one report is awaited at a time, so a file left from an earlier child is discarded here.
  RemovePendingHandOver(state);
  std::vector<std::string> env;
  env.push_back(std::string(kStateVariable) + "=" + EncodeState(state));
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "reelhouse-dir-XXXXXX").string();
  // mkostemp creates the file and writes its final name into pattern, which must therefore be
  // writable. The file has to exist beforehand, because the child opens it without creating it.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  // Without a file the child still inherits the state, but has nowhere to report back.
  if (fd >= 0) {
    ::close(fd);
    state.pendingHandOver = pattern;
    env.push_back(std::string(kHandOverVariable) + "=" + pattern);
  }
  return env;
}

void AdoptChildDirectory() {
  DirectoryState& state = Ready();
  if (state.pendingHandOver.empty()) return;
  std::string text;
  const int fd = ::open(state.pendingHandOver.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
  }
  // Removed before the text is judged, so the file goes away whether or not the report is usable.
  RemovePendingHandOver(state);
  // An empty file means the child never reported (it was not one of ours).
  if (text.empty()) return;
  const std::optional<DecodedState> decoded = DecodeState(text);
  // A report that cannot be decoded, or whose current directory cannot be entered, leaves the
  // parent where it was.
  if (decoded) (void)Apply(state, *decoded);
}

void PublishDirectoryToParent() {
  const char* target = std::getenv(kHandOverVariable);
  if (target == nullptr || *target == '\0') return;
  // DecodeState() strips the closing newline again.
  const std::string text = EncodeState(Ready()) + "\n";
  // Only a file the parent made is written: no parent waiting, no file left.
  const int fd = ::open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    // A write may take only part of the text, so the loop goes on from done, and an interrupted
    // call is repeated.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
}

// Calls InitializeFrom() directly, so the environment is read again even if an earlier call had
// already filled the state.
void InheritDirectoryState() { InitializeFrom(State()); }

}  // namespace reelhouse::platform
