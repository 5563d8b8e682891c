/*
 * Runs the system's arj as a child and fits its list and delete commands to what the door sends
 * and reads. ArjMain checks the words, resolves the archive's host path and hands over to List or
 * Delete; other commands go straight through. List captures arj's text, takes the names from the
 * archive's headers and reshapes the text for standard output. Delete gathers the stored names,
 * matches the patterns itself, then starts arj a second time with exact names. Both build their
 * launches with SystemArj, so the child's environment is settled in one place.
 */
#include "tools/arj_tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/program_end.h"
#include "common/pstring.h"
#include "platform/dos/current_dir.h"
#include "platform/host/child_process.h"
#include "tools/arj_archive.h"
#include "tools/member_match.h"

namespace reelhouse::tools {

namespace {

// Code 2 also covers an arj that could not be started and a listing run that ended with 0 but
// printed no listing.
constexpr int kArjBadArguments = 1;
constexpr int kArjNotFound = 2;
constexpr int kArjNothingMatched = 12;

// Splits at LF and drops one CR before it. Empty lines are kept, but a final line end adds none:
// "A\r\n\r\nB\r\n" gives "A", "" and "B".
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool IsRule(const std::string& line) { return line.rfind("------------", 0) == 0; }

bool StartsWith(const std::string& line, std::string_view prefix) { return line.rfind(prefix, 0) == 0; }

std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

bool IsControl(char c) {
  // Without the cast, bytes from 80h up would be negative where char is signed, and accented
  // letters would count as control characters.
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

// Replaces one character by one, so the length stays the same; ShapeArjListing counts on that for
// its columns and its cursor.
std::string Shown(std::string text) {
  for (char& c : text)
    if (IsControl(c)) c = '?';
  return text;
}

int Complain(const std::string& message, int code) {
  std::fprintf(stderr, "ARJ: %s\n", message.c_str());
  return code;
}

// The real archiver, never this wrapper itself.
bool SystemArjIsUs() {
  // Both paths are resolved through their links before they are compared. If they are the same
  // file, running it would start this wrapper again without end. A path that cannot be resolved
  // counts as a different program.
  char real[PATH_MAX];
  char self[PATH_MAX];
  if (realpath(kSystemArj, real) == nullptr || realpath("/proc/self/exe", self) == nullptr) return false;
  return std::string_view(real) == std::string_view(self);
}

int List(const std::string& archive) {
  std::string output;
  std::string error;
  const int code = platform::RunAndCapture(SystemArj({"l", archive}), &output, &error);
  if (code < 0) return Complain("cannot run " + std::string(kSystemArj) + ": " + error, kArjNotFound);
  std::vector<std::string> listed;
  // When the headers cannot be read the list stays empty, and the text is shaped with the names as
  // arj printed them.
  if (const auto stored = ReadArjNames(archive)) {
    for (const auto& name : *stored) listed.push_back(name.name);
  }
  const std::string shaped = ShapeArjListing(output, listed);
  // Without a listing, arj's own text goes to the standard error, and an exit code of 0 becomes 2
  // so the caller does not take it for success.
  if (shaped.empty()) {
    std::fputs(output.c_str(), stderr);
    return code == 0 ? kArjNotFound : code;
  }
  std::fputs(shaped.c_str(), stdout);
  return code;
}

int Delete(const std::string& archive, const std::vector<std::string>& patterns) {
  std::string output;
  std::string error;
  const int code = platform::RunAndCapture(SystemArj({"v", archive}), &output, &error);
  if (code < 0) return Complain("cannot run " + std::string(kSystemArj) + ": " + error, kArjNotFound);
  if (code != 0) {
    std::fputs(output.c_str(), stderr);
    return code;
  }
  // The headers' names, where they can be read: "v" output splits a name
  // that holds a line end.
  std::vector<std::string> stored = ArjVerboseNames(output);
  if (const auto fromHeaders = ReadArjNames(archive)) {
    stored.clear();
    for (const auto& name : *fromHeaders) stored.push_back(name.path);
  }
  std::vector<std::string> names;
  for (const auto& name : stored) {
    // arj would read wildcards in a stored name as a pattern of its own.
    if (name.find_first_of("*?") != std::string::npos) continue;
    // One matching pattern is enough. A name stored twice, or matched by two patterns, is passed
    // to arj once.
    const bool match = std::any_of(patterns.begin(), patterns.end(),
                                   [&](const std::string& p) { return MemberMatches(p, name); });
    if (match && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  // Stops here so that arj is never asked to delete with an empty list of names.
  if (names.empty()) return Complain("No member matches", kArjNothingMatched);
  std::vector<std::string> arguments = {"d", "-y", archive, "--"};
  arguments.insert(arguments.end(), names.begin(), names.end());
  platform::ChildSpec launch = SystemArj(arguments);
  // An empty standard input keeps arj from waiting for an answer that nobody will type.
  const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  launch.inFd = nullFd;
  std::fflush(stdout);
  const int deleted = platform::RunChild(launch, &error);
  if (nullFd >= 0) close(nullFd);
  if (deleted < 0) return Complain("cannot run " + std::string(kSystemArj) + ": " + error, kArjNotFound);
  return deleted;
}

}  // namespace

platform::ChildSpec SystemArj(std::vector<std::string> arguments) {
  platform::ChildSpec launch;
  launch.program = kSystemArj;
  launch.argv.push_back("arj");
  for (auto& a : arguments) launch.argv.push_back(std::move(a));
  launch.unsetEnv = {"ARJ_SW"};
  return launch;
}

std::string ShapeArjListing(std::string_view arjOutput, const std::vector<std::string>& listedNames) {
  std::string text(arjOutput);
  // Names with control characters, in archive order after the heading rule:
  // each written as "?"s of the same length, so no CR or LF splits a line.
  std::size_t cursor = text.find("\n------------");
  // The cursor moves past each mended name, so a second member of the same name is looked for
  // further down. A name that is not found leaves the cursor where it was, and later names can
  // still be mended.
  for (const auto& name : listedNames) {
    if (cursor == std::string::npos) break;
    if (name.empty() || std::none_of(name.begin(), name.end(), IsControl)) continue;
    const std::size_t at = text.find(name, cursor);
    if (at == std::string::npos) continue;
    text.replace(at, name.size(), Shown(name));
    cursor = at + name.size();
  }
  const std::vector<std::string> lines = Lines(text);
  const auto firstRule = std::find_if(lines.begin(), lines.end(), IsRule);
  // The line above the rule holds the column headings, so a rule with nothing above it is no
  // listing.
  if (firstRule == lines.end() || firstRule == lines.begin()) return {};
  const std::size_t rule = static_cast<std::size_t>(firstRule - lines.begin());

  std::string processing;
  std::string created;
  for (std::size_t i = 0; i + 1 < rule; ++i) {
    if (processing.empty() && StartsWith(lines[i], "Processing archive")) processing = lines[i];
    if (created.empty() && StartsWith(lines[i], "Archive created")) created = lines[i];
  }
  // The heading always takes four lines. A "Processing archive" or "Archive created" line that was
  // not found leaves an empty one, so members still start at the fifth.
  std::vector<std::string> out = {processing, created, lines[rule - 1], lines[rule]};

  std::size_t i = rule + 1;
  for (; i < lines.size() && !IsRule(lines[i]); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    if ((line[0] == ' ' || line[0] == '\t') && out.size() > 4) {
      // A name too long for its column stands on a line of its own, its
      // figures on the next: one line again, the figures kept in their
      // columns where the name leaves room.
      std::string name = TrimRight(out.back());
      const std::size_t lead = line.find_first_not_of(" \t");
      if (lead == std::string::npos) continue;
      // With figures starting at column 20, a 16-character name is followed by the line from
      // column 16 on, and they stay at column 20. A 25-character name gets one blank and then the
      // figures.
      out.back() = name.size() < lead ? name + line.substr(name.size()) : name + " " + line.substr(lead);
      continue;
    }
    out.push_back(line);
  }
  for (; i < lines.size(); ++i) out.push_back(lines[i]);
  while (out.size() > 4 && out.back().empty()) out.pop_back();

  std::string shaped;
  // Control characters are replaced before CR LF is added, so the line ends themselves are not
  // turned into "?".
  for (const auto& line : out) shaped += Shown(TrimRight(line)) + "\r\n";
  return shaped;
}

std::vector<std::string> ArjVerboseNames(std::string_view arjOutput) {
  std::vector<std::string> names;
  const std::vector<std::string> lines = Lines(arjOutput);
  bool inside = false;
  for (const auto& line : lines) {
    if (IsRule(line)) {
      if (inside) break;
      inside = true;
      continue;
    }
    if (!inside) continue;
    // "001) sub/Readme.Doc"
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    // Here digits is 3, and the name starts 2 further on, at index 5. Lines without such a number
    // are passed over, and the second rule ends the search.
    if (digits >= 3 && line.compare(digits, 2, ") ") == 0 && line.size() > digits + 2) {
      names.push_back(line.substr(digits + 2));
    }
  }
  return names;
}

int ArjMain(int argc, char** argv) {
  return RunProgram([&]() -> int {
    platform::InheritDirectoryState();
    if (SystemArjIsUs())
      return Complain(std::string(kSystemArj) + " is this program, not the archiver", kArjNotFound);
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty())
      return Complain("Use: ARJ l <archive> | ARJ d <archive> <member pattern...>", kArjBadArguments);
    const std::string command = UpCase(words[0]);
    if (command != "L" && command != "D") {
      // Other commands (a sysop making archives) go to arj as they are.
      std::string error;
      std::fflush(stdout);
      const int code =
          platform::RunChild(SystemArj(std::vector<std::string>(words.begin(), words.end())), &error);
      return code < 0 ? Complain("cannot run " + std::string(kSystemArj) + ": " + error, kArjNotFound) : code;
    }
    // Looks at the member patterns too, and comes before the word count is checked, so "ARJ l -x"
    // reports the option instead of the usage line.
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!words[i].empty() && words[i][0] == '-')
        return Complain("Unknown option " + words[i], kArjBadArguments);
    }
    if (words.size() < 2 || (command == "L" && words.size() != 2) || (command == "D" && words.size() < 3)) {
      return Complain("Use: ARJ l <archive> | ARJ d <archive> <member pattern...>", kArjBadArguments);
    }
    const ArchivePath archive = ResolveArchive(words[1], ".ARJ");
    if (archive.error != 0) return Complain("Archive " + words[1] + " not found", kArjNotFound);
    if (command == "L") return List(archive.hostPath);
    return Delete(archive.hostPath, std::vector<std::string>(words.begin() + 2, words.end()));
  });
}

}  // namespace reelhouse::tools
