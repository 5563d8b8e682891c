/*
 * Brings the catalogue up to date with the members found on tape volumes. RunImportCommand parses
 * the words, chooses the volumes, holds the catalogue, and lets ImportVolumes work on the records
 * in memory before the file is replaced once at the end. For each volume a VolumeReader first
 * gathers names and descriptions, then Merge adds or completes records, and Prune, when asked for,
 * blanks those whose member is gone. The held records and the CatalogueIndex are shared by all
 * volumes and have to change together. Counts and notes collect in the ImportReport, from which
 * the summary and the exit code are made.
 */
#include "listedit/catalogue_import.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "common/program_end.h"
#include "listedit/archive_diz.h"
#include "listedit/description_readers.h"
#include "listedit/dos_names.h"
#include "listedit/editor.h"
#include "platform/dos/current_dir.h"
#include "platform/dos/dos_error.h"
#include "tools/tape_arguments.h"
#include "tools/tape_library.h"
#include "tools/tape_volume.h"

namespace reelhouse::listedit {

namespace {

using tools::TapeVolumeReader;

// The regular members of a volume, counted from their headers alone (a
// volume file is seeked over, not read).
long CountMembers(const std::string& path) {
  // The count only serves as the total for the progress display; -1 means there is none, because
  // the volume does not open or cannot be read to its end.
  std::string error;
  TapeVolumeReader volume;
  if (!volume.Open(path, &error)) return -1;
  long count = 0;
  for (;;) {
    switch (volume.NextMember()) {
      case TapeVolumeReader::Next::kEnd:
        return count;
      case TapeVolumeReader::Next::kUnreadable:
        return -1;
      case TapeVolumeReader::Next::kMember:
        ++count;
        break;
      // Passed over without counting, as VolumeReader::Read does, so that the total agrees with
      // the members it counts.
      case TapeVolumeReader::Next::kDamagedHeader:
        break;
    }
  }
}

// The \x01 between the parts keeps different pairs apart: A1 on volume 23 and A12 on volume 3
// would both give A123 without it.
std::string KeyOf(std::string_view name, std::string_view volume) {
  std::string key(name);
  key.push_back('\x01');
  key.append(volume);
  return key;
}

// A member as the volume holds it.
struct TapedMember {
  std::string name;
  // Stays empty when there is no usable DIZ; DescriptionFor then turns to the volume's file lists.
  Description diz;
};

// What one pass over a volume found.
struct VolumeContents {
  std::vector<TapedMember> members;
  // The names of the members above. It shows a name stored twice, and tells Prune which records
  // still have their member. The volume's own file lists are not in it.
  std::unordered_set<std::string> names;
  // Board file lists on the volume: name -> description text; the first entry of a name counts.
  std::unordered_map<std::string, std::string> filesBbs;
  std::unordered_map<std::string, std::string> descriptIon;
};

// One temporary folder for the whole import, made for the first .ARJ and removed with its contents
// at the end. An import that meets no .ARJ makes none. It cannot be copied, as each copy would
// remove the same folder.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string parent) : parent_(std::move(parent)) {}
  ~ScratchFolder() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Made when first needed.
  const std::string& Path() {
    if (path_.empty()) {
      // mkdtemp writes the real name over the X's, so it needs this writable string. When it fails
      // path_ stays empty: the caller gets an empty string, and the next .ARJ tries again.
      std::string folder = parent_ + "/listedit-XXXXXX";
      if (::mkdtemp(folder.data()) != nullptr) path_ = folder;
    }
    return path_;
  }

 private:
  std::string parent_;
  std::string path_;
};

// One pass over one volume. The references reach into the running import, while contents starts
// empty for each volume, so that a file list describes only members of the volume it is stored on.
struct VolumeReader {
  const TapeVolume& volume;
  VolumeCounts& counts;
  ImportReport& report;
  ImportOptions& options;
  ScratchFolder& scratch;
  VolumeContents contents;

  void Note(const std::string& member, std::string text) {
    report.notes.push_back({volume.name, member, std::move(text)});
  }
  void Skip(const std::string& member, std::string why) {
    ++counts.skipped;
    Note(member, std::move(why));
  }

  // A FILES.BBS or DESCRIPT.ION stored on the volume.
  void ReadFileList(TapeVolumeReader& tape, const std::string& name, bool filesBbs) {
    std::string bytes;
    char chunk[65536];
    bool cut = false;
    for (;;) {
      const long got = tape.ReadMemberData(chunk, sizeof chunk);
      // What was read before the error is dropped: the list's entries are stored only after the
      // loop.
      if (got < 0) {
        Note(name, "cannot be read: " + tape.Error("read error"));
        return;
      }
      if (got == 0) break;
      // Cannot wrap below zero, since no more than room is ever appended. A list of exactly the
      // limit is not cut: room is then 0 and the next read returns 0. One byte more makes got
      // larger than room and sets cut.
      const std::size_t room = kFileListReadLimit - bytes.size();
      bytes.append(chunk, std::min(room, static_cast<std::size_t>(got)));
      if (static_cast<std::size_t>(got) > room) {
        cut = true;
        break;
      }
    }
    if (cut) Note(name, "is larger than 4 MB: only its first 4 MB read");
    auto& into = filesBbs ? contents.filesBbs : contents.descriptIon;
    // try_emplace leaves an entry that is already there. As lists are not checked for being stored
    // twice, a second FILES.BBS adds its new names to the first one's.
    for (ListedDescription& entry : filesBbs ? ReadFilesBbs(bytes) : ReadDescriptIon(bytes))
      into.try_emplace(std::move(entry.name), std::move(entry.text));
  }

  // Whatever goes wrong here costs only the description. The member stays in contents with an
  // empty diz and is catalogued all the same.
  void ReadDizOf(TapeVolumeReader& tape, TapedMember& member, bool zip) {
    ArchiveDiz diz;
    if (zip) {
      diz = ZipDizFromMember(tape);
    } else {
      const std::string& folder = scratch.Path();
      if (folder.empty()) {
        Note(member.name, "no temporary folder for the .ARJ's copy: its FILE_ID.DIZ not read");
        return;
      }
      diz = ArjDizFromMember(tape, folder);
    }
    if (!diz.problem.empty()) {
      Note(member.name, diz.problem);
      return;
    }
    if (!diz.found) return;
    if (diz.cut)
      Note(member.name, "FILE_ID.DIZ of " + std::to_string(diz.size) + " bytes: only its first " +
                            std::to_string(kDizReadLimit / 1024) + " KB read");
    const DizReading reading = ReadDiz(diz.bytes);
    if (!reading.text) {
      Note(member.name, "FILE_ID.DIZ is not text: not used");
      return;
    }
    member.diz = reading.description;
  }

  // Sets read once the volume opens, but complete only at a proper end with no damaged header on
  // the way. ImportVolumes prunes on complete alone, because a member that was not seen may still
  // be on the tape.
  void Read() {
    std::string error;
    TapeVolumeReader tape;
    if (!tape.Open(volume.path, &error)) {
      Note("", "cannot be read: " + error);
      return;
    }
    counts.read = true;
    // Counting opens the volume another time, so it is done only when progress is shown and the
    // volume is not a stream.
    const long total = (options.progress.out != nullptr && !volume.stream) ? CountMembers(volume.path) : -1;
    StartVolumeProgress(options.progress, volume.name, total);
    bool skippedDamage = false;
    for (;;) {
      const TapeVolumeReader::Next next = tape.NextMember();
      if (next == TapeVolumeReader::Next::kEnd) {
        // Members may have been lost with a damaged header.
        counts.complete = !skippedDamage;
        break;
      }
      if (next == TapeVolumeReader::Next::kDamagedHeader) {
        Note("", "a damaged header after " + std::to_string(counts.members) +
                     " members was passed over: " + tape.Error("bad header"));
        skippedDamage = true;
        continue;
      }
      // Ends the loop with complete not set. The members found so far are still merged.
      if (next == TapeVolumeReader::Next::kUnreadable) {
        Note("", "damaged after " + std::to_string(counts.members) +
                     " members, the rest not read: " + tape.Error("bad header"));
        break;
      }
      ++counts.members;
      Member(tape);
      AdvanceProgress(options.progress, counts.members);
    }
    EndVolumeProgress(options.progress);
  }

  // Each member ends in exactly one place: counted as skipped, counted as a list, or put in
  // contents.members, which Merge counts as added, kept or not added. The numbers in MemberCounts
  // add up because of this, so a new way out of here needs a count too.
  void Member(TapeVolumeReader& tape) {
    const char* stored = tape.MemberPath();
    if (stored == nullptr) {
      Skip("?", "its name cannot be read");
      return;
    }
    std::string name;
    const std::string problem = MemberNameProblem(stored, &name);
    if (!problem.empty()) {
      Skip(stored, problem);
      return;
    }
    if (name == "FILES.BBS" || name == "DESCRIPT.ION") {
      // The volume's own file list describes the others; it is no file for callers.
      ++counts.lists;
      ReadFileList(tape, name, name == "FILES.BBS");
      return;
    }
    if (!contents.names.insert(name).second) {
      Skip(name, "stored twice on the volume: the first one is catalogued (and restored)");
      return;
    }
    TapedMember member{name, {}};
    // Without a dot rfind gives npos, which min turns into the name's length, so README gives an
    // empty extension instead of an exception from substr. GAME.ZIP has its dot at 4 and gives
    // .ZIP.
    const std::string_view extension = std::string_view(name).substr(std::min(name.size(), name.rfind('.')));
    if (extension == ".ZIP" || extension == ".ARJ") ReadDizOf(tape, member, extension == ".ZIP");
    contents.members.push_back(std::move(member));
  }
};

struct CatalogueIndex {
  std::unordered_map<std::string, std::size_t> records;  // name and volume -> first record
  std::size_t nextFree = 1;                              // after the last record in use
};

// With records 1, 2 and 4 in use and 3 blank, nextFree is 5: gaps are not filled, but blank
// records at the end are used again. A record holding only a description counts as in use. When
// two records have the same name and volume, the index keeps the lower number.
CatalogueIndex IndexCatalogue(const std::vector<FileListBytes>& records) {
  CatalogueIndex index;
  for (std::size_t number = 1; number < records.size(); ++number) {
    const FileListRecord record = DecodeFileListRecord(records[number]);
    if (!IsBlankRecord(records[number])) index.nextFree = number + 1;
    if (!record.FileName.empty())
      index.records.try_emplace(KeyOf(record.FileName.view(), record.Volume.view()), number);
  }
  return index;
}

// Decodes and encodes the whole record, so that the name and the volume are carried over with the
// new lines.
void SetDescription(FileListBytes& bytes, const Description& description) {
  FileListRecord record = DecodeFileListRecord(bytes);
  record.Description1 = description.lines[0];
  record.Description2 = description.lines[1];
  record.Description3 = description.lines[2];
  EncodeFileListRecord(record, bytes);
}

// One line with text is enough, so a description typed only in the second or third line is kept
// from being replaced as well.
bool HasDescription(const FileListBytes& bytes) {
  const FileListRecord record = DecodeFileListRecord(bytes);
  return !record.Description1.empty() || !record.Description2.empty() || !record.Description3.empty();
}

// The member's own DIZ comes first, then FILES.BBS, then DESCRIPT.ION. An entry that
// ShapeDescription leaves empty does not end the search. This can run only after the whole volume
// was read, since a file list may be stored behind the members it describes.
Description DescriptionFor(const TapedMember& member, const VolumeContents& contents) {
  if (!member.diz.empty()) return member.diz;
  for (const auto* list : {&contents.filesBbs, &contents.descriptIon}) {
    const auto found = list->find(member.name);
    if (found == list->end()) continue;
    Description description = ShapeDescription(found->second);
    if (!description.empty()) return description;
  }
  return {};
}

void Merge(HeldCatalogue& held, CatalogueIndex& index, const TapeVolume& volume,
           const VolumeContents& contents, VolumeCounts& counts, ImportReport& report) {
  for (const TapedMember& member : contents.members) {
    const Description description = DescriptionFor(member, contents);
    const auto found = index.records.find(KeyOf(member.name, volume.name));
    if (found != index.records.end()) {
      ++counts.kept;
      FileListBytes& bytes = held.records[found->second];
      // A description already there (typed by the sysop, or found before) stays.
      if (!description.empty() && !HasDescription(bytes)) {
        SetDescription(bytes, description);
        ++counts.described;
      }
      continue;
    }
    // nextFree may still equal kLastRecordNumber, so that record gets filled too. The loop goes on
    // when the catalogue is full, because later members may have records that still lack a
    // description.
    if (index.nextFree > static_cast<std::size_t>(kLastRecordNumber)) {
      ++counts.notAdded;
      continue;
    }
    // In a new catalogue there is only record 0: the size is 1, nextFree is 1, and the records
    // grow to 2. When nextFree lies on a blank record at the end, nothing grows.
    if (index.nextFree >= held.records.size()) held.records.resize(index.nextFree + 1);
    // Taken after the resize, which could move the records and leave an earlier reference
    // dangling.
    FileListBytes& bytes = held.records[index.nextFree];
    // IsBlankRecord judges by the decoded fields, so a blank record used again may hold other
    // bytes; they are cleared before the new fields go in.
    bytes.fill(0);
    FileListRecord record;
    record.FileName = member.name;
    record.Volume = volume.name;
    record.Description1 = description.lines[0];
    record.Description2 = description.lines[1];
    record.Description3 = description.lines[2];
    EncodeFileListRecord(record, bytes);
    index.records.emplace(KeyOf(member.name, volume.name), index.nextFree);
    ++index.nextFree;
    ++counts.added;
    if (!description.empty()) ++counts.described;
  }
  if (counts.notAdded > 0)
    report.notes.push_back({volume.name, "",
                            std::to_string(counts.notAdded) +
                                " members not added: the catalogue is full at record " +
                                std::to_string(kLastRecordNumber)});
}

// A record is blanked where it stands, not taken out, so the numbers of the others do not change.
// nextFree is not lowered either: a blanked record gets a new member in a later import at the
// earliest, and then only when no record in use follows it.
void Prune(HeldCatalogue& held, CatalogueIndex& index, const TapeVolume& volume,
           const VolumeContents& contents, VolumeCounts& counts) {
  for (std::size_t number = 1; number < held.records.size(); ++number) {
    const FileListRecord record = DecodeFileListRecord(held.records[number]);
    if (record.FileName.empty() || record.Volume.view() != volume.name) continue;
    if (contents.names.contains(record.FileName.str())) continue;
    const auto found = index.records.find(KeyOf(record.FileName.view(), volume.name));
    // With the same name and volume in records 3 and 7 the index points at 3. Blanking 3 removes
    // the entry, and at 7 there is none left to remove.
    if (found != index.records.end() && found->second == number) index.records.erase(found);
    held.records[number].fill(0);
    ++counts.blanked;
  }
}

}  // namespace

ImportReport ImportVolumes(HeldCatalogue& held, const std::vector<TapeVolume>& volumes,
                           ImportOptions& options) {
  ImportReport report;
  CatalogueIndex index = IndexCatalogue(held.records);
  ScratchFolder scratch(options.scratchFolder);
  for (const TapeVolume& volume : volumes) {
    report.volumes.push_back({});
    // Refers into report.volumes, so nothing may be added to that vector until this volume is
    // done. Notes go to a vector of their own.
    VolumeCounts& counts = report.volumes.back();
    counts.volume = volume.name;
    VolumeReader reader{volume, counts, report, options, scratch, {}};
    reader.Read();
    // A volume that did not open has shown nothing about its members, so its records are neither
    // added to nor pruned.
    if (!counts.read) continue;
    Merge(held, index, volume, reader.contents, counts, report);
    if (!options.prune) continue;
    if (counts.complete) {
      Prune(held, index, volume, reader.contents, counts);
    } else {
      report.notes.push_back({volume.name, "", "not read to its end: /PRUNE left its records alone"});
    }
  }
  return report;
}

namespace {

// Columns a summary line may take: one short of the terminal's 80, so that
// no terminal wraps it on its own.
constexpr std::size_t kSummaryWidth = 79;

// One line of the summary, broken at blanks (or, with none, anywhere) into
// pieces of at most kSummaryWidth columns; the pieces after the first are
// indented two more than the line.
void WriteSummaryLine(std::FILE* out, std::string_view line) {
  const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
  // A note starts with 2 blanks, so its further pieces are indented 4 and have 75 columns. The
  // limit of 20 keeps at least 79 - 22 = 57 columns for text, however deep the line's own indent.
  const std::string indent(std::min(lead, std::size_t{20}) + 2, ' ');
  std::size_t room = kSummaryWidth;
  std::string_view rest = line;
  for (;;) {
    std::size_t take = rest.size();
    if (take > room) {
      // At the last blank that fits, past the line's own indent; a word
      // longer than the room (a long path) is cut where the room ends.
      const std::size_t blank = rest.rfind(' ', room);
      const std::size_t ownIndent = std::min(rest.find_first_not_of(' '), rest.size());
      // A blank at position room still fits: the piece before it is exactly room columns long and
      // the blank itself is dropped. A blank inside the line's own indent does not count, as
      // breaking there would write a piece with no text. Either way take is above 0, so the loop
      // ends.
      take = blank != std::string_view::npos && blank > ownIndent ? blank : room;
    }
    std::fwrite(rest.data(), 1, take, out);
    std::fputs("\r\n", out);
    rest.remove_prefix(take);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // Checked after the blanks are removed, so that a line ending in blanks does not leave an
    // indented piece with nothing in it.
    if (rest.empty()) return;
    std::fputs(indent.c_str(), out);
    room = kSummaryWidth - indent.size();
  }
}

std::string Counted(long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What became of the members, in numbers that add up to the members seen;
// then the records described and blanked, which are records, not members.
std::string MemberCounts(const VolumeCounts& v) {
  // Gives, for example, "10 members: 6 added, 2 kept, 1 file list, 1 skipped; 5 described", where
  // 6 + 2 + 1 + 1 = 10. Members not added and records blanked are named only when there are some.
  std::string text = Counted(v.members, "member", "members") + ": " + std::to_string(v.added) + " added, " +
                     std::to_string(v.kept) + " kept, " + Counted(v.lists, "file list", "file lists") + ", " +
                     std::to_string(v.skipped) + " skipped";
  if (v.notAdded > 0) text += ", " + std::to_string(v.notAdded) + " not added";
  text += "; " + std::to_string(v.described) + " described";
  if (v.blanked > 0) text += ", " + std::to_string(v.blanked) + " blanked";
  return text;
}

}  // namespace

void PrintImportSummary(const ImportReport& report, const WrittenCatalogue& catalogue, std::FILE* out) {
  VolumeCounts total;
  for (const VolumeCounts& v : report.volumes) {
    if (!v.read) {
      WriteSummaryLine(out, "Volume " + v.volume + ": not read");
    } else {
      WriteSummaryLine(
          out, "Volume " + v.volume + ": " + MemberCounts(v) + (v.complete ? "" : "; not read to its end"));
    }
    // Needs no test for a volume that was not read, as its counts were not raised.
    total.members += v.members;
    total.added += v.added;
    total.kept += v.kept;
    total.lists += v.lists;
    total.skipped += v.skipped;
    total.notAdded += v.notAdded;
    total.described += v.described;
    total.blanked += v.blanked;
  }
  for (const ImportNote& note : report.notes) {
    WriteSummaryLine(out,
                     "  " + note.volume + (note.member.empty() ? "" : " " + note.member) + ": " + note.text);
  }
  WriteSummaryLine(out, "Total: " + MemberCounts(total));
  if (catalogue.written) {
    WriteSummaryLine(out, "Written: " + catalogue.hostPath + ", " +
                              Counted(static_cast<long>(catalogue.records), "record", "records"));
  } else {
    WriteSummaryLine(out, "No catalogue written at " + catalogue.hostPath + ": nothing was added");
  }
}

namespace {

// The command's own exit codes. It can also end with a DOS error number, when the library is
// missing or the catalogue is in use.
constexpr int kImportOk = 0;
constexpr int kImportBadArguments = 1;
constexpr int kImportVolumeProblem = 2;

// Both 001 and 001.tar give 001. The name has to be longer than the ending, so a file called just
// .TAR does not become an empty volume name.
std::string VolumeOfFileName(const std::string& fileName) {
  std::string name = fileName;
  if (name.size() > 4 && UpperName(name.substr(name.size() - 4)) == ".TAR") name.resize(name.size() - 4);
  return UpperName(name);
}

// Blanks and the characters that separate the parts of a path are refused, as are the two names
// that stand for folders.
bool IsVolumeName(const std::string& name) {
  return !name.empty() && name.size() <= 3 && name != "." && name != ".." &&
         name.find_first_of("/\\: ") == std::string::npos;
}

// Every volume of a library folder, in name order.
std::vector<TapeVolume> AllVolumes(const std::string& library, std::vector<std::string>* refused) {
  std::vector<TapeVolume> volumes;
  DIR* dir = ::opendir(library.c_str());
  if (dir == nullptr) return volumes;
  while (const dirent* item = ::readdir(dir)) {
    const std::string fileName = item->d_name;
    if (fileName.empty() || fileName[0] == '.') continue;
    const std::string path = library + "/" + fileName;
    struct stat st {};
    // stat follows symbolic links, so a link to a volume file counts as a volume.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string volume = VolumeOfFileName(fileName);
    if (!IsVolumeName(volume)) {
      refused->push_back(fileName);
      continue;
    }
    const auto same =
        std::find_if(volumes.begin(), volumes.end(), [&](const TapeVolume& v) { return v.name == volume; });
    // "001" and "001.TAR": the tape program takes the one without .TAR.
    if (same != volumes.end()) {
      // Equal only when no .TAR was taken off. readdir returns names in no set order: if 001.TAR
      // came first, 001 replaces its path here; if 001 came first, 001.TAR changes nothing.
      if (VolumeOfFileName(fileName) == UpperName(fileName)) same->path = path;
      continue;
    }
    volumes.push_back({volume, path, false});
  }
  ::closedir(dir);
  // New records are added in the order of the volumes, so sorting keeps the result independent of
  // the folder's order.
  std::sort(volumes.begin(), volumes.end(),
            [](const TapeVolume& a, const TapeVolume& b) { return a.name < b.name; });
  return volumes;
}

}  // namespace

namespace {

// The command's words: the volumes named or *, and the options.
struct ImportCommand {
  std::vector<std::string> named;
  bool all = false;
  bool quiet = false;
  ImportOptions options;
};

// The command, or the exit code of one that is not right.
std::variant<ImportCommand, int> ParseImportCommand(const std::vector<std::string>& arguments) {
  // The words may come in any order, and * may stand beside named volumes. An empty word is taken
  // as a name here and refused later by IsVolumeName.
  ImportCommand command;
  for (const std::string& word : arguments) {
    const std::string upper = UpperName(word);
    if (upper == "/PRUNE") {
      command.options.prune = true;
    } else if (upper == "/Q") {
      command.quiet = true;
    } else if (word == "*") {
      command.all = true;
    } else if (!word.empty() && word[0] == '/') {
      std::fprintf(stderr, "listedit: unknown option %s\n", word.c_str());
      return kImportBadArguments;
    } else {
      command.named.push_back(word);
    }
  }
  if (command.named.empty() && !command.all) {
    std::fputs(
        "Use: listedit IMPORT <volume>... [/PRUNE] [/Q]\n"
        "     listedit IMPORT * [/PRUNE] [/Q]      every volume in the tape library\n",
        stderr);
    return kImportBadArguments;
  }
  return command;
}

// The volumes to import, and notes on the names that are none.
struct ChosenVolumes {
  std::vector<TapeVolume> volumes;
  // Kept here because there is no report yet while volumes are chosen; RunImportCommand puts these
  // in front of the report's own notes.
  std::vector<ImportNote> early;
  bool problem = false;  // a named volume that is not there
};

// Every volume of the library folder (for *); or the exit code when the
// library is missing or is one tape.
std::optional<int> AddLibraryVolumes(const std::string& library, ChosenVolumes& chosen) {
  struct stat st {};
  if (library.empty() || ::stat(library.c_str(), &st) != 0) {
    std::fprintf(stderr, "listedit: no tape library: set REELHOUSE_TAPES to the folder of volumes\n");
    return platform::kPathNotFound;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "listedit: the tape library %s is one tape: name the volume it holds\n",
                 library.c_str());
    return kImportBadArguments;
  }
  std::vector<std::string> refused;
  // Assigns the whole list, so this has to run before AddNamedVolumes, which adds to it. Files
  // refused here give notes but do not set problem, so they leave the exit code alone.
  chosen.volumes = AllVolumes(library, &refused);
  for (const std::string& fileName : refused)
    chosen.early.push_back(
        {"", fileName, "in the tape library is not a volume (a volume's name has at most 3 characters)"});
  return std::nullopt;
}

// The volumes named, each once; or the exit code when the library is missing.
std::optional<int> AddNamedVolumes(const std::string& library, const std::vector<std::string>& named,
                                   ChosenVolumes& chosen) {
  for (const std::string& word : named) {
    const std::string volume = UpperName(word);
    // Also passes over a volume that * already brought in. Importing it a second time would only
    // read the tape again and find every added record in place.
    if (std::any_of(chosen.volumes.begin(), chosen.volumes.end(),
                    [&](const TapeVolume& v) { return v.name == volume; }))
      continue;
    if (!IsVolumeName(volume)) {
      chosen.early.push_back({volume, "", "not a volume name (at most 3 characters)"});
      chosen.problem = true;
      continue;
    }
    const tools::VolumeLocation where = tools::LocateVolume(library, volume, false);
    // A missing library ends the command, as no other name could be found either. Any other
    // failure drops just this volume, and the rest are still imported.
    if (where.code == tools::kTapePathNotFound) {
      std::fprintf(stderr, "listedit: %s\n", where.message.c_str());
      return platform::kPathNotFound;
    }
    if (where.code != tools::kTapeOk) {
      chosen.early.push_back({volume, "", "not found in the tape library"});
      chosen.problem = true;
      continue;
    }
    chosen.volumes.push_back({volume, where.path, where.stream});
  }
  return std::nullopt;
}

}  // namespace

int RunImportCommand(const std::vector<std::string>& arguments) {
  auto parsed = ParseImportCommand(arguments);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  ImportCommand& command = std::get<ImportCommand>(parsed);

  const std::string library = tools::EnvironmentIgnoringCase("REELHOUSE_TAPES").value_or("");
  ChosenVolumes chosen;
  if (command.all) {
    if (const auto code = AddLibraryVolumes(library, chosen)) return *code;
  }
  if (const auto code = AddNamedVolumes(library, command.named, chosen)) return *code;

  // Held only after the words and the library proved usable, so a mistyped command does not create
  // FILELIST.$$$ or keep others from the catalogue.
  HeldCatalogue held;
  const std::uint16_t error = HoldCatalogue(held, kNewFileListName);
  if (error == platform::kAccessDenied) {
    std::fprintf(stderr, "listedit: %s is in use by another listedit: nothing imported\n",
                 std::string(kFileListName).c_str());
    return error;
  }
  CheckIo(error, "OpenFileList");

  ImportOptions& options = command.options;
  // Without a terminal, as when the output goes to a file, progress is off just as with /Q, and
  // Read then skips the counting pass too.
  options.progress.out = (!command.quiet && ::isatty(STDOUT_FILENO) != 0) ? stdout : nullptr;
  options.scratchFolder = std::filesystem::temp_directory_path().string();
  ImportReport report = ImportVolumes(held, chosen.volumes, options);
  report.notes.insert(report.notes.begin(), chosen.early.begin(), chosen.early.end());
  // Only record 0: nothing was added to a folder without a catalogue, which
  // stays without one rather than get a catalogue the door cannot search.
  const bool nothingToWrite = !held.current.IsOpen() && held.records.size() < 2;
  if (nothingToWrite) {
    AbandonCatalogue(held);
  } else {
    CheckIo(ReplaceCatalogue(held), "WriteFileList");
  }
  // Where it went: the current folder maps onto a drive, which may not be
  // the folder the sysop is in (REELHOUSE_DRIVES).
  PrintImportSummary(report, {held.hostPath, held.records.size(), !nothingToWrite}, stdout);
  bool volumeProblem = chosen.problem;
  // Covers volumes that did not open as well as those with damage, since complete is set in
  // neither case. The catalogue has been written by now; the exit code only tells a batch file
  // that something was left out.
  for (const VolumeCounts& v : report.volumes)
    if (!v.complete) volumeProblem = true;
  return volumeProblem ? kImportVolumeProblem : kImportOk;
}

}  // namespace reelhouse::listedit
