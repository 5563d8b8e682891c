#include "tools/zip_tools.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "common/program_end.h"
#include "common/pstring.h"
#include "platform/dos/current_dir.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/dos_path.h"
#include "tools/member_match.h"

namespace reelhouse::tools {

namespace {

// Frees the handle without writing, so an early return while a ZipArchive still owns it drops
// every pending deletion.
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

// Hands the code back so that a caller can report and return in one statement.
int Complain(const char* program, const std::string& message, int code) {
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  return code;
}

// Opens the archive named on the command line; *code is set on failure.
ZipArchive OpenArchive(const char* program, const std::string& dosPath, int flags, int* code) {
  const ArchivePath archivePath = ResolveArchive(dosPath, ".ZIP");
  if (archivePath.error != 0) {
    *code = Complain(program, "Archive " + dosPath + " not found", kZipNotFound);
    return nullptr;
  }
  int error = 0;
  zip_t* z = zip_open(archivePath.hostPath.c_str(), flags, &error);
  if (z == nullptr) {
    zip_error_t why;
    zip_error_init_with_code(&why, error);
    *code = Complain(program, dosPath + " is not a readable zip archive: " + zip_error_strerror(&why),
                     kZipBadArchive);
    // Only now, because the text from zip_error_strerror belongs to why and had to be copied into
    // the message first.
    zip_error_fini(&why);
    return nullptr;
  }
  *code = kZipOk;
  return ZipArchive(z);
}

// Names are read as stored, never converted: a DOS archiver stored them in
// code page 437, one byte a character, and the door shows them that way.
// An entry's name in code page 437: a name stored in UTF-8 (its entry's
// UTF-8 flag set) is converted; any other is code page 437 already. libzip's
// strict reading gives a UTF-8 name as it is stored and converts any other
// from code page 437, so a name with bytes above 7Fh that comes back as it
// is stored was a UTF-8 one.
std::string Cp437NameOf(zip_t* z, zip_uint64_t index) {
  const char* raw = zip_get_name(z, index, ZIP_FL_ENC_RAW);
  if (raw == nullptr) return {};
  const std::string stored(raw);
  if (std::none_of(stored.begin(), stored.end(),
                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return stored;
  const char* strict = zip_get_name(z, index, ZIP_FL_ENC_STRICT);
  return strict != nullptr && stored == strict ? Utf8NameToCp437(stored) : stored;
}

// Names are read as stored, never converted: a DOS archiver stored them in
// code page 437, one byte a character, and the door shows them that way.
bool IsFolderEntry(const char* name) {
  // "DOCS/" is a folder entry, "DOCS/A.TXT" is a member.
  const std::string_view n(name);
  return !n.empty() && n.back() == '/';
}

}  // namespace

int PkunzipMain(int argc, char** argv) {
  return RunProgram([&]() -> int {
    platform::InheritDirectoryState();
    std::string listFile;
    bool toList = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
      const std::string word = argv[i];
      if (word.size() >= 2 && word[0] == '-' && word[1] == '@') {
        listFile = word.substr(2);
        if (listFile.empty() && i + 1 < argc) listFile = argv[++i];
        if (listFile.empty()) return Complain("PKUNZIP", "-@ needs a list file name", kZipBadArguments);
        toList = true;
      } else if (!word.empty() && word[0] == '-') {
        return Complain("PKUNZIP", "Unknown option " + word, kZipBadArguments);
      } else {
        positional.push_back(word);
      }
    }
    if (positional.size() != 1) {
      return Complain("PKUNZIP", "Use: PKUNZIP -@<list file> <archive>", kZipBadArguments);
    }

    // The list is made first, so a list left by an earlier archive never
    // passes for this one's.
    std::FILE* out = stdout;
    if (toList) {
      const auto resolved = platform::ResolveDosPath(listFile);
      out = resolved.error == 0 ? std::fopen(resolved.hostPath.c_str(), "wb") : nullptr;
      if (out == nullptr)
        return Complain("PKUNZIP", "Cannot write the list file " + listFile, kZipWriteFailed);
    }
    int code = kZipOk;
    ZipArchive z = OpenArchive("PKUNZIP", positional[0], ZIP_RDONLY, &code);
    if (z) {
      const zip_int64_t count = zip_get_num_entries(z.get(), 0);
      for (zip_int64_t i = 0; i < count; ++i) {
        const std::string name = Cp437NameOf(z.get(), static_cast<zip_uint64_t>(i));
        if (name.empty() || IsFolderEntry(name.c_str())) continue;
        std::fprintf(out, "%s\r\n", ShownMemberName(name).c_str());
      }
    }
    if (toList && std::fclose(out) != 0 && code == kZipOk) {
      code = Complain("PKUNZIP", "Cannot write the list file " + listFile, kZipWriteFailed);
    }
    return code;
  });
}

int PkzipMain(int argc, char** argv) {
  return RunProgram([&]() -> int {
    platform::InheritDirectoryState();
    bool deleting = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
      const std::string word = argv[i];
      if (UpCase(word) == "-D") {
        deleting = true;
      } else if (!word.empty() && word[0] == '-') {
        return Complain("PKZIP", "Unknown option " + word, kZipBadArguments);
      } else {
        positional.push_back(word);
      }
    }
    if (!deleting || positional.size() < 2) {
      return Complain("PKZIP", "Use: PKZIP -D <archive> <member pattern...>", kZipBadArguments);
    }
    int code = kZipOk;
    ZipArchive z = OpenArchive("PKZIP", positional[0], 0, &code);
    if (!z) return code;

    int deleted = 0;
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const auto index = static_cast<zip_uint64_t>(i);
      // Matched as the listing showed it.
      const std::string name = Cp437NameOf(z.get(), index);
      if (name.empty() || IsFolderEntry(name.c_str())) continue;
      bool match = false;
      for (std::size_t p = 1; p < positional.size() && !match; ++p)
        match = MemberMatches(positional[p], name);
      if (!match) continue;
      std::printf("  Deleting: %s\r\n", ShownMemberName(name).c_str());
      if (zip_delete(z.get(), index) != 0) {
        return Complain("PKZIP", std::string("Cannot delete ") + name + ": " + zip_strerror(z.get()),
                        kZipWriteFailed);
      }
      ++deleted;
    }
    if (deleted == 0) return Complain("PKZIP", "No member matches", kZipNothingMatched);
    // zip_close writes the archive again (and removes it when nothing is left).
    zip_t* raw = z.release();
    if (zip_close(raw) != 0) {
      const std::string why = zip_strerror(raw);
      zip_discard(raw);
      return Complain("PKZIP", "Cannot write the archive: " + why, kZipWriteFailed);
    }
    return kZipOk;
  });
}

}  // namespace reelhouse::tools
