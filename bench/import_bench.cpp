// listedit IMPORT * as a whole process over a library of 10 volumes holding
// 20,000 members, a quarter of them .ZIPs with a FILE_ID.DIZ, beside a plain
// import in a process of its own doing the same work: every volume read once
// (as the import reads it) with libarchive in 1 MB blocks, each .ZIP taken
// into memory and its DIZ read through its central directory with libzip, a
// 140-byte record made for each member and the catalogue written. The two
// take turns at going first. Peak memory (the largest resident set) of the
// import over one volume and over all ten shows what it grows with.
//
//   import_bench [runs] [folder]   (default 5 runs, a fresh folder in the temp folder)
//   import_bench --plain-import FOLDER CATALOGUE   (the plain import itself)
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both imports are checked against these two: 10 x 2000 members plus the header record make 20,001
// records. A folder passed on the command line must therefore hold a library of the same size, or
// the run ends in Fail.
constexpr int kVolumes = 10;
constexpr int kMembersPerVolume = 2000;

// A xorshift generator: each draw depends only on the state before it, so one seed gives one
// sequence. The state must not start at 0, since shifts and xors of 0 stay 0.
struct Rng {
  std::uint32_t state;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  std::string Bytes(std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(Next() >> 24);
    return out;
  }
};

// Exits without unwinding main, so a temporary folder that main made is left on disk after a
// failure.
[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "import_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A .ZIP as an archiver writes it on disk: one to three members, the DIZ first,
// in the middle or last.
std::string MakeZip(Rng& rng, int number, const fs::path& scratch) {
  // Each call reuses this one path, so the previous archive is removed before a new one is built.
  const fs::path path = scratch / "made.zip";
  fs::remove(path);
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) Fail("zip_open");
  // libzip is handed pointers into these strings and reads them only in zip_close, so they must
  // live and stay put until then. At most three parts and the DIZ go in, so reserving 4 means the
  // vector never reallocates.
  std::vector<std::string> keep;
  keep.reserve(4);
  const int others = 1 + static_cast<int>(rng.Next() % 3);
  // The range is 0 to others inclusive: with two other members the DIZ can land at 0, 1 or 2.
  const int dizAt = static_cast<int>(rng.Next() % static_cast<std::uint32_t>(others + 1));
  for (int i = 0; i <= others; ++i) {
    std::string name;
    if (i == dizAt) {
      name = "FILE_ID.DIZ";
      keep.push_back(
          "Program number " + std::to_string(number) +
          " - a utility for the\r\nboard, with its documentation and a\r\nsample configuration.\r\n");
    } else {
      name = "PART" + std::to_string(i) + ".BIN";
      // From 2000 to 15,999 random bytes, which deflate can hardly shrink, so the archives keep a
      // realistic size.
      keep.push_back(rng.Bytes(2000 + rng.Next() % 14000));
    }
    // The last argument, 0, leaves the buffer owned by keep; libzip will not free it.
    zip_source_t* source = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
    if (zip_file_add(z, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) Fail("zip_file_add");
  }
  // The archive is written to disk here, not by the calls above, so reading it back has to come
  // after.
  if (zip_close(z) != 0) Fail("zip_close");
  return ReadFile(path);
}

// libarchive's write callback. data is the address of MakeLibrary's fd, which must stay open until
// the archive is closed.
la_ssize_t WriteToFd(archive*, void* data, const void* buffer, std::size_t length) {
  return ::write(*static_cast<int*>(data), buffer, length);
}

void MakeLibrary(const fs::path& tapes, const fs::path& scratch) {
  fs::create_directories(tapes);
  fs::create_directories(scratch);
  // A fixed seed, so every library is built from the same draws of sizes and contents.
  Rng rng{2463534242u};
  for (int v = 1; v <= kVolumes; ++v) {
    char volume[8];
    std::snprintf(volume, sizeof volume, "%03d", v);
    const fs::path path = tapes / (std::string(volume) + ".tar");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_open(a, &fd, nullptr, WriteToFd, nullptr);
    for (int m = 0; m < kMembersPerVolume; ++m) {
      // Numbering runs on across volumes, so no name repeats: volume 2 starts at 2000 with
      // P0002000.ZIP. Each name is exactly 12 characters, the most a plain import's record keeps.
      const int number = (v - 1) * kMembersPerVolume + m;
      char name[16];
      std::string bytes;
      if (m % 4 == 0) {
        std::snprintf(name, sizeof name, "P%07d.ZIP", number);
        bytes = MakeZip(rng, number, scratch);
      } else {
        std::snprintf(name, sizeof name, "F%07d.TXT", number);
        bytes = rng.Bytes(1000 + rng.Next() % 15000);
      }
      archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, name);
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      // A tar header comes before its data and carries the length, so the size has to be known
      // before the header is written.
      archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
      archive_entry_set_mtime(entry, 784900800, 0);
      if (archive_write_header(a, entry) != ARCHIVE_OK) Fail("archive_write_header");
      archive_write_data(a, bytes.data(), bytes.size());
      archive_entry_free(entry);
    }
    // Closing sends the last blocks and the end-of-archive mark through WriteToFd, so the
    // descriptor can be closed only afterwards.
    archive_write_close(a);
    archive_write_free(a);
    ::close(fd);
  }
}

struct Measured {
  double ms = 0;
  long maxRssKb = 0;
  int code = 0;
};

// Runs a program to its end with its output thrown away.
Measured RunProcess(const std::vector<std::string>& argv, const fs::path& cwd,
                    const std::vector<std::string>& env = {}) {
  // The clock starts before fork, so process start-up counts in the time for both imports alike.
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // putenv keeps the pointer and does not copy; the strings last because env is untouched until
    // exec replaces the process.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit, not exit, so the child does not flush its copy of the parent's stdio buffers.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports this child's own usage. getrusage over all children would give the largest so
  // far, and the one-volume figure, taken last, would be hidden by the ten-volume runs.
  wait4(pid, &status, 0, &usage);
  Measured m;
  m.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  m.maxRssKb = usage.ru_maxrss;
  // A child ended by a signal gets 128 plus its number, so SIGKILL (9) shows as 137 and never
  // passes for success.
  m.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m;
}

Measured Import(const fs::path& root, const std::vector<std::string>& volumes) {
  const fs::path board = root / "board";
  fs::create_directories(board);
  // Each run starts with no catalogue, so it does not depend on what the run before left.
  fs::remove(board / "FILELIST.DAT");
  std::vector<std::string> argv = {REELHOUSE_BIN_DIR "/listedit", "IMPORT"};
  argv.insert(argv.end(), volumes.begin(), volumes.end());
  argv.push_back("/Q");
  const Measured m = RunProcess(
      argv, board, {"REELHOUSE_TAPES=" + (root / "TAPES").string(), "REELHOUSE_DRIVES=C=" + root.string()});
  if (m.code != 0) Fail("listedit IMPORT ended with code " + std::to_string(m.code));
  // Records are 140 bytes, so a full import leaves 20,001 x 140 = 2,800,140 bytes. The count is
  // checked only for "*".
  const auto records = fs::file_size(board / "FILELIST.DAT") / 140;
  if (volumes.size() == 1 && volumes[0] == "*" && records != kVolumes * kMembersPerVolume + 1)
    Fail("the catalogue holds " + std::to_string(records) + " records");
  return m;
}

// The plain import: each volume of the folder's TAPES read once, a record
// for each member (its name, and its DIZ's first lines where there is one),
// the catalogue written in one go. The number of DIZs found, or -1.
int PlainImport(const fs::path& root, const fs::path& catalogueFile) {
  constexpr std::size_t kRecord = 140;
  std::string catalogue(kRecord, '\0');  // record 0, as the door's catalogue has
  int found = 0;
  std::string zipBytes;
  std::vector<fs::path> volumes;
  for (const auto& volume : fs::directory_iterator(root / "TAPES")) volumes.push_back(volume.path());
  // Directory order is unspecified; sorting puts the records in volume order, 001 to 010.
  std::sort(volumes.begin(), volumes.end());
  for (const fs::path& volume : volumes) {
    archive* a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_filename(a, volume.c_str(), 1 << 20) != ARCHIVE_OK) return -1;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      if (archive_entry_filetype(entry) != AE_IFREG) continue;
      const std::string name = archive_entry_pathname(entry);
      std::string record(kRecord, ' ');
      // Byte 0 holds the name's length and bytes 1 to 12 the name, padded by the blanks already
      // there. Each replace swaps equal lengths, so the record stays at 140 bytes.
      record[0] = static_cast<char>(std::min<std::size_t>(name.size(), 12));
      record.replace(1, std::min<std::size_t>(name.size(), 12), name, 0, 12);
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".ZIP") == 0) {
        // The buffer is reused from one .ZIP to the next. The zip source reads straight from it,
        // so it must not change before zip_discard.
        zipBytes.resize(static_cast<std::size_t>(archive_entry_size(entry)));
        if (archive_read_data(a, zipBytes.data(), zipBytes.size()) !=
            static_cast<la_ssize_t>(zipBytes.size()))
          return -1;
        zip_error_t error;
        zip_source_t* source = zip_source_buffer_create(zipBytes.data(), zipBytes.size(), 0, &error);
        zip_t* z = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (z == nullptr) return -1;
        if (zip_file_t* diz = zip_fopen(z, "FILE_ID.DIZ", ZIP_FL_NOCASE)) {
          char text[4096];
          const zip_int64_t n = zip_fread(diz, text, sizeof text);
          if (n > 0) {
            ++found;
            // The DIZ text starts at byte 20 and is cut to the 120 bytes left in the record.
            record.replace(20, std::min<std::size_t>(static_cast<std::size_t>(n), kRecord - 20), text,
                           std::min<std::size_t>(static_cast<std::size_t>(n), kRecord - 20));
          }
          zip_fclose(diz);
        }
        zip_discard(z);
      }
      catalogue += record;
    }
    archive_read_free(a);
  }
  std::ofstream out(catalogueFile, std::ios::binary | std::ios::trunc);
  out.write(catalogue.data(), static_cast<std::streamsize>(catalogue.size()));
  return out ? found : -1;
}

Measured RunPlainImport(const fs::path& root) {
  const fs::path catalogue = root / "plain" / "Filelist.dat";
  fs::create_directories(catalogue.parent_path());
  fs::remove(catalogue);
  // Runs this same program again, into main's first branch, so its time and peak memory are those
  // of a separate process, as for listedit.
  const Measured m = RunProcess(
      {fs::read_symlink("/proc/self/exe").string(), "--plain-import", root.string(), catalogue.string()},
      root);
  if (m.code != 0) Fail("the plain import ended with code " + std::to_string(m.code));
  if (fs::file_size(catalogue) / 140 != kVolumes * kMembersPerVolume + 1)
    Fail("the plain import's catalogue is short");
  return m;
}

// Needs at least one value. An even count averages the middle two: 1, 2, 3, 10 gives 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::uintmax_t FolderBytes(const fs::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& item : fs::directory_iterator(folder)) total += item.file_size();
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested first, since otherwise the switch would be taken for the number of runs.
  if (argc == 4 && std::string(argv[1]) == "--plain-import") {
    const int found = PlainImport(argv[2], argv[3]);
    if (found < 0) return 1;
    std::printf("%d\n", found);
    return 0;
  }
  // atoi gives 0 for text that is no number, which max raises to one run, so Median always has a
  // value.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  fs::path root;
  bool made = false;
  if (argc > 2) {
    root = argv[2];
  } else {
    // mkdtemp fills in the X's in place, so pattern holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "reelhouse-import-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
    root = pattern;
    made = true;
  }
  // A library already in the folder is used as it is, which spares rebuilding it on later runs.
  if (!fs::exists(root / "TAPES")) {
    std::fprintf(stderr, "making the library in %s ...\n", root.c_str());
    MakeLibrary(root / "TAPES", root / "scratch");
    fs::remove_all(root / "scratch");
  }

  // One of each first, from a warm page cache; then the import goes first
  // in every other run.
  (void)RunPlainImport(root);
  (void)Import(root, {"*"});
  std::vector<double> import, plain;
  long rssAll = 0, rssPlain = 0;
  auto timeImport = [&] {
    const Measured m = Import(root, {"*"});
    import.push_back(m.ms);
    rssAll = std::max(rssAll, m.maxRssKb);
  };
  for (int i = 0; i < runs; ++i) {
    // With the default 5 runs the import goes first in runs 0, 2 and 4, and the plain import in 1
    // and 3.
    if (i % 2 == 0) timeImport();
    const Measured m = RunPlainImport(root);
    plain.push_back(m.ms);
    rssPlain = std::max(rssPlain, m.maxRssKb);
    if (i % 2 == 1) timeImport();
  }
  // Only the memory figure is used here; the time of this import is dropped.
  const long rssOne = Import(root, {"001"}).maxRssKb;
  const double importMs = Median(import);
  const double baseline = Median(plain);

  std::printf("library: %d volumes, %d members, a quarter .ZIPs with a FILE_ID.DIZ, %.1f MB; %d runs\n",
              kVolumes, kVolumes * kMembersPerVolume, static_cast<double>(FolderBytes(root / "TAPES")) / 1e6,
              runs);
  std::printf("listedit IMPORT * /Q (whole process) median: %8.1f ms\n", importMs);
  std::printf("plain import, each volume read once median: %8.1f ms (peak resident set %ld KB)\n", baseline,
              rssPlain);
  std::printf("ratio import/plain import: %.2f\n", importMs / baseline);
  std::printf("peak resident set of the import: %ld KB for one volume, %ld KB for all ten\n", rssOne, rssAll);
  // Tab-separated in the order what, figure, baseline, ratio, aim. The aim is only printed:
  // missing it does not change the exit code.
  std::printf("figure\tlistedit IMPORT *, 20,000 members\t%.1f ms\t%.1f ms\t%.2fx\t<= 2.00x\n", importMs,
              baseline, importMs / baseline);
  // Only a folder made by this run is deleted; one named by the user keeps its library.
  if (made) fs::remove_all(root);
  return 0;
}
