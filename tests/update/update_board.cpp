/*
 * Builds the user, drop and control files for the tests, runs the real update binary on them and
 * reports which bytes changed. Board lays the files out in a temporary folder; its Run writes the
 * control lines and hands over to RunUpdateProcess, which collects standard output and the exit
 * code. The user file helpers work on a string in memory, so a test writes that string out before
 * the run and compares the file read back.
 */
#include "update/update_board.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "update/update.h"

extern char** environ;

namespace reelhouse::update::testing {

namespace {

constexpr std::size_t kRecord = kUserRecordSize;

void PutLittle(std::string& bytes, std::size_t offset, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

std::uint32_t GetLittle(const std::string& bytes, std::size_t offset, int width) {
  std::uint32_t value = 0;
  // Through uint8_t first: where char is signed, a byte FFh would widen to FFFFFFFFh and set the
  // higher bytes too.
  for (int i = 0; i < width; ++i)
    value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[offset + i])) << (8 * i);
  return value;
}

}  // namespace

std::string MakeUserFile(const std::vector<std::string>& names) {
  std::string bytes(names.size() * kRecord, '\0');
  for (std::size_t r = 0; r < names.size(); ++r) {
    char* record = bytes.data() + r * kRecord;
    // The pattern goes in first and the name over it, so just the length byte at offset 0 tells
    // where the name ends. Byte 100 is 189 in record 0 and 202 in record 1, so data from the wrong
    // record shows.
    for (std::size_t j = 0; j < kRecord; ++j) record[j] = static_cast<char>(j * 7 + r * 13 + 1);
    record[0] = static_cast<char>(names[r].size());
    std::memcpy(record + 1, names[r].data(), names[r].size());
  }
  return bytes;
}

void SetCounters(std::string& userFile, int record, std::int32_t kilobytes, std::uint16_t count) {
  PutLittle(userFile, record * kRecord + kDownloadKilobytesOffset, static_cast<std::uint32_t>(kilobytes), 4);
  PutLittle(userFile, record * kRecord + kDownloadCountOffset, count, 2);
}

std::int32_t KilobytesIn(const std::string& userFile, int record) {
  return static_cast<std::int32_t>(GetLittle(userFile, record * kRecord + kDownloadKilobytesOffset, 4));
}

std::uint16_t CountIn(const std::string& userFile, int record) {
  return static_cast<std::uint16_t>(GetLittle(userFile, record * kRecord + kDownloadCountOffset, 2));
}

void ExpectOnlyCountersChanged(const std::string& before, const std::string& after, int record,
                               std::int32_t kilobytes, std::uint16_t count) {
  ASSERT_EQ(after.size(), before.size());
  // Comparing whole files catches a stray write in any record; the loop below then reports the
  // first differing byte.
  std::string expected = before;
  SetCounters(expected, record, kilobytes, count);
  if (expected == after) return;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != after[i]) {
      ADD_FAILURE() << "byte " << i << " (record " << i / kRecord << ", offset " << i % kRecord << ") is "
                    << int(static_cast<std::uint8_t>(after[i])) << ", expected "
                    << int(static_cast<std::uint8_t>(expected[i]));
      return;
    }
  }
}

std::string MakeDropFile(const std::string& name) {
  std::string text;
  for (int line = 1; line <= 9; ++line) text += "LINE" + std::to_string(line) + "\r\n";
  return text + name + "\r\n" + "NEXT LINE\r\n";
}

ProcessResult RunUpdateProcess(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnv) {
  const std::string program = REELHOUSE_BIN_DIR "/update";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& extra : extraEnv) replaced |= extra.substr(0, extra.find('=')) == key;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStore) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  // Close-on-exec matters when several threads run this at once: a program started by another
  // thread would otherwise keep this write end open and delay the end of file below. dup2 leaves
  // the flag off the child's standard output.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  // In a threaded process the child may make only async-signal-safe calls before execve, so the
  // argument and environment arrays are built beforehand.
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent's own write end must go, or read would never return 0.
  close(pipeFds[1]);
  ProcessResult result;
  char buffer[4096];
  ssize_t got = 0;
  // Reading comes before waitpid, since a child facing a full pipe would block and never exit.
  while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
    result.output.append(buffer, static_cast<std::size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 9 gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Tests change these lines by position: control[8] is the home directory, control[9] the user data
// directory. USERS.DAT is not written here; a test supplies it with WriteUsers.
Board::Board()
    : control{"C:\\LIST\\",          "C:\\DL\\",           "C:\\TAPE\\", "C:\\DSZ\\", "1", "",
              "C:\\DATA\\USERS.DAT", "C:\\DROP\\DOOR.SYS", "C:\\HOME",   "C:\\DATA"} {
  std::filesystem::create_directories(Root() / "HOME");
  std::filesystem::create_directories(Root() / "DATA");
  WriteSentFile(1000);
  WriteDrop(MakeDropFile("ALICE"));
}

void Board::WriteControl() const {
  std::string text;
  for (const std::string& line : control) text += line + "\r\n";
  dir.Write("HOME/reelhous.ctl", text);
}

void Board::WriteSentFile(std::size_t bytes) const { dir.Write("DL/" + sentName, std::string(bytes, 'x')); }

ProcessResult Board::Run() const {
  WriteControl();
  return RunUpdateProcess(Root() / "HOME", {sentName}, {DrivesEntry()});
}

}  // namespace reelhouse::update::testing
