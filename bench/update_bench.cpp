// update as a whole process crediting the last of 32,767 user records (a
// 51 MB USERS.DAT), beside plain_update, a process doing the same steps the
// plain way (the control file and drop file read, the sent file sized, the
// user file mapped and each record's name compared, the record locked, read
// and written back), in the same run, the two taking turns at going first.
// Prints both medians and their ratio.
//
//   update_bench [runs]     (default 15)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "update/update.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using reelhouse::update::kUserRecordSize;

constexpr int kRecords = 32767;

// Missing parent folders are made first, so a caller can name a new one. The check after the write
// also catches a failed open.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void MakeBoard(const fs::path& root) {
  std::string users(static_cast<std::size_t>(kRecords) * kUserRecordSize, '\0');
  for (int r = 0; r < kRecords; ++r) {
    char* record = users.data() + static_cast<std::size_t>(r) * kUserRecordSize;
    // Names that share the caller's length and first letters, so the scan
    // compares characters rather than stopping at the length byte.
    const std::string name =
        r == kRecords - 1 ? "CALLER NUMBER ONE" : "CALLER NUMBER " + std::to_string(r % 1000);
    // The caller's name has 17 characters, as has a filler name with a three-digit number: "CALLER
    // NUMBER 123" first differs from it at character 15.
    record[0] = static_cast<char>(name.size());
    std::memcpy(record + 1, name.data(), name.size());
  }
  WriteFile(root / "DATA" / "USERS.DAT", users);
  WriteFile(root / "DL" / "FILE.ZIP", std::string(123456, 'z'));
  std::string drop;
  for (int line = 1; line <= 9; ++line) drop += "X\r\n";
  WriteFile(root / "DROP" / "DOOR.SYS", drop + "CALLER NUMBER ONE\r\n");
  WriteFile(root / "HOME" / "reelhous.ctl",
            "\r\nC:\\DL\\\r\n\r\n\r\n1\r\n\r\nC:\\DATA\\USERS.DAT\r\nC:\\DROP\\DOOR.SYS\r\nC:\\HOME\r\nC:"
            "\\DATA\r\n");
}

// Runs a program in the board's home as a child of its own, the way the door
// starts update, and gives how long it took in milliseconds; the bench ends
// when the program fails. exec starts the program in the child.
template <typename Exec>
double TimeChild(const char* name, const fs::path& root, Exec exec) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir((root / "HOME").c_str()) != 0) _exit(126);
    exec();
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s ended with status %d\n", name, status);
    std::exit(1);
  }
  return ms;
}

double RunUpdate(const fs::path& root) {
  const std::string program = REELHOUSE_BIN_DIR "/update";
  const std::string drives = "C=" + root.string();
  return TimeChild("update", root, [&] {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    setenv("REELHOUSE_DRIVES", drives.c_str(), 1);
    execl(program.c_str(), program.c_str(), "FILE.ZIP", static_cast<char*>(nullptr));
  });
}

double RunPlain(const fs::path& root) {
  const std::string program = REELHOUSE_BENCH_DIR "/plain_update";
  const std::string control = (root / "HOME" / "reelhous.ctl").string(),
                    sent = (root / "DL" / "FILE.ZIP").string(), drop = (root / "DROP" / "DOOR.SYS").string(),
                    users = (root / "DATA" / "USERS.DAT").string();
  return TimeChild("plain_update", root, [&] {
    execl(program.c_str(), program.c_str(), control.c_str(), sent.c_str(), drop.c_str(), users.c_str(),
          static_cast<char*>(nullptr));
  });
}

// Sorts its own copy and needs at least one value. An even count averages the middle two: 4, 1, 3,
// 2 gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::string pattern = (fs::temp_directory_path() / "reelhouse-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  MakeBoard(root);

  // One of each first, so both start from a warm page cache; then update
  // goes first in every other run.
  RunPlain(root);
  RunUpdate(root);
  std::vector<double> update, plain;
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) update.push_back(RunUpdate(root));
    plain.push_back(RunPlain(root));
    if (i % 2 == 1) update.push_back(RunUpdate(root));
  }
  const double updateMs = Median(update);
  const double readMs = Median(plain);
  std::printf("user file: %d records, %zu bytes; %d runs\n", kRecords,
              static_cast<std::size_t>(kRecords) * kUserRecordSize, runs);
  std::printf("update (whole process) median: %.2f ms\n", updateMs);
  std::printf("plain_update          median: %.2f ms\n", readMs);
  std::printf("ratio update/plain: %.2f\n", updateMs / readMs);
  std::printf("figure\tupdate, last of %d user records\t%.2f ms\t%.2f ms\t%.2fx\t<= 2.00x\n", kRecords,
              updateMs, readMs, updateMs / readMs);
  fs::remove_all(root);
  return 0;
}
