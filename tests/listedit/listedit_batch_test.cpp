// listedit's batch commands as the sysop runs them: the real program on real
// volumes, its summary and exit code, its progress on a terminal, its hold on
// the catalogue against the editor and a second import, and a kill -9 at any
// moment leaving the old catalogue whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/file_list_record.h"
#include "listedit/catalogue_file.h"
#include "listedit/description_readers.h"
#include "listedit/editor.h"
#include "listedit_fixture.h"
#include "platform/dos/change_directory.h"
#include "platform/dos/current_dir.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/dos_file.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "tape_fixture.h"

namespace reelhouse::listedit::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The child changes into the board folder before execv, so this path must not depend on the test's
// own working directory.
const std::string kListEdit = std::string(REELHOUSE_BIN_DIR) + "/listedit";

// A normal end gives the exit status, a death by signal gives 128 plus the signal number, so
// SIGKILL (9) reads as 137. Both output streams share one string, in the order they were written.
struct Ended {
  int code = -1;
  std::string output;
};

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = dir.path() / "BOARD";
    tapes = dir.path() / "TAPES";
    fs::create_directories(board);
    fs::create_directories(tapes);
    workDir = board;
    drives = "C=" + dir.path().string();
  }

  std::vector<std::string> Environment() const {
    return {"REELHOUSE_DRIVES=" + drives, "REELHOUSE_TAPES=" + tapes.string(),
            "REELHOUSE_DOSDIRS",          "REELHOUSE_DIR_HANDOVER",
            "REELHOUSE_CONSOLE",          tmpDir.empty() ? "TMPDIR" : "TMPDIR=" + tmpDir};
  }

  // Starts listedit in the board folder with its output into a pipe.
  pid_t Start(const std::vector<std::string>& arguments, int* outRead) {
    int pipeFds[2];
    EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const std::vector<std::string> env = Environment();
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(pipeFds[1], STDOUT_FILENO);
      dup2(pipeFds[1], STDERR_FILENO);
      if (chdir(workDir.c_str()) != 0) _exit(126);
      for (const std::string& e : env) {
        const std::size_t eq = e.find('=');
        if (eq == std::string::npos) {
          unsetenv(e.c_str());
        } else {
          setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
      }
      std::vector<char*> argv{const_cast<char*>(kListEdit.c_str())};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kListEdit.c_str(), argv.data());
      _exit(127);
    }
    close(pipeFds[1]);
    *outRead = pipeFds[0];
    return pid;
  }

  static Ended Finish(pid_t pid, int outRead) {
    Ended ended;
    char buffer[4096];
    // Reads until the pipe ends before waiting for the process. Waiting first could hang: a child
    // that has filled the pipe blocks on its write and never exits.
    for (ssize_t n; (n = read(outRead, buffer, sizeof buffer)) > 0;)
      ended.output.append(buffer, static_cast<std::size_t>(n));
    close(outRead);
    int status = 0;
    waitpid(pid, &status, 0);
    ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ended;
  }

  Ended Run(const std::vector<std::string>& arguments) {
    int out = -1;
    const pid_t pid = Start(arguments, &out);
    return Finish(pid, out);
  }

  // The catalogue in the board folder, by whichever case its name has.
  std::string Catalogue() const {
    for (const fs::directory_entry& entry : fs::directory_iterator(board))
      if (UpperName(entry.path().filename().string()) == "FILELIST.DAT") return ReadBytes(entry.path());
    return {};
  }
  void RemoveCatalogue() const {
    for (const fs::directory_entry& entry : fs::directory_iterator(board))
      if (UpperName(entry.path().filename().string()) == "FILELIST.DAT") fs::remove(entry.path());
  }

  testing_support::TempDir dir;
  fs::path board, tapes;
  fs::path workDir;    // where listedit runs: the board folder unless a test says
  std::string drives;  // REELHOUSE_DRIVES
  std::string tmpDir;  // TMPDIR, unset when empty
};

// Bytes that do not compress.
std::string RandomBytes(std::size_t n) {
  std::mt19937 random(7);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// A small file system of its own at folder, seen by this process and its
// children only: the test runs in a mount namespace of its own, gone with it.
bool MountSmallDisk(const fs::path& folder, const char* size) {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = std::string("size=") + size;
  return mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// On a full disk the import ends with a report and leaves the old catalogue
// and nothing else: no FILELIST.$$$ beside it. With the temporary folder
// full, the .ARJ's copy is given up, removed, and the import goes on.
TEST_F(BatchTest, AFullDiskLeavesTheOldCatalogueAndNoScratchFile) {
  const fs::path disk = dir.path() / "DISK";
  fs::create_directories(disk);
  if (!MountSmallDisk(disk, "192k")) GTEST_SKIP() << "needs root to mount a small file system";
  Members members;
  for (int i = 0; i < 3000; ++i) members.push_back({"F" + std::to_string(i) + ".TXT", "x"});
  WriteBytes(tapes / "001.tar", TarBytes(members));
  WriteBytes(tapes / "002.tar",
             TarBytes({{"GAME.ARJ", ArjBytes({{"FILE_ID.DIZ", "A game"}, {"GAME.EXE", RandomBytes(100000)}},
                                             dir.path() / "arj")}}));
  const std::string old = CatalogueBytes({{}, {"OLD.ZIP", "001", "Old", "", ""}});
  struct Case {
    const char* name;
    bool boardOnDisk;  // else the temporary folder is there, behind a filler
  } cases[] = {{"the catalogue does not fit", true}, {"the .ARJ's copy does not fit", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = c.boardOnDisk ? disk : dir.path();
    board = root / "BOARD";
    workDir = board;
    drives = "C=" + root.string();
    const fs::path scratch = (c.boardOnDisk ? dir.path() : disk) / "TMP";
    tmpDir = scratch.string();
    fs::create_directories(board);
    fs::create_directories(scratch);
    WriteBytes(board / "Filelist.dat", old);
    if (!c.boardOnDisk) WriteBytes(disk / "FILLER", std::string(180 * 1024, 'f'));

    const Ended import = Run({"IMPORT", "*", "/Q"});
    if (c.boardOnDisk) {
      EXPECT_EQ(import.code, platform::kWriteFailed) << import.output;
      EXPECT_EQ(import.output, "Runtime error 101 at WriteFileList.\n");
      EXPECT_EQ(Catalogue(), old);
    } else {
      EXPECT_EQ(import.code, 0) << import.output;
      EXPECT_NE(import.output.find("002 GAME.ARJ: the temporary copy could not be written: No space left"),
                std::string::npos)
          << import.output;
      EXPECT_EQ(Catalogue().size(), 3003 * kFileListRecordSize);
    }
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(board), fs::directory_iterator()),
              std::vector<fs::path>{board / "Filelist.dat"});
    EXPECT_TRUE(fs::is_empty(scratch));
  }
  ASSERT_EQ(umount(disk.c_str()), 0);
}

TEST_F(BatchTest, ImportEveryVolumeThenExportTheBoardFileList) {
  WriteBytes(
      tapes / "001.tar",
      TarBytes(
          {{"TETRIS.ZIP", ZipBytes({{"FILE_ID.DIZ", "Falling blocks game.\r\nEGA and VGA.\r\n"}})},
           {"LONGFILENAME.TXT", "x"},
           {"FILES.BBS", "BBSLIST.TXT  Boards in the local area code, updated every month, plain text\r\n"},
           {"BBSLIST.TXT", "list"}}));
  WriteBytes(tapes / "002", TarBytes({{"chess.arj", "not really an arj"}}));
  WriteBytes(tapes / "README.TXT", "not a volume");

  const Ended import = Run({"IMPORT", "*"});
  EXPECT_EQ(import.code, 0) << import.output;
  EXPECT_EQ(import.output,
            "Volume 001: 4 members: 2 added, 0 kept, 1 file list, 1 skipped; 2 described\r\n"
            "Volume 002: 1 member: 1 added, 0 kept, 0 file lists, 0 skipped; 0 described\r\n"
            "   README.TXT: in the tape library is not a volume (a volume's name has at most\r\n"
            "     3 characters)\r\n"
            "  001 LONGFILENAME.TXT: not a DOS 8.3 name\r\n"
            "  002 CHESS.ARJ: arj cannot read the .ARJ (code " +
                import.output.substr(import.output.find("(code ") + 6, 1) +
                ")\r\n"
                "Total: 5 members: 3 added, 0 kept, 1 file list, 1 skipped; 2 described\r\n"
                "Written: " +
                (board / "FILELIST.DAT").string() + ", 4 records\r\n");

  const Ended exported = Run({"export", "files.bbs"});
  EXPECT_EQ(exported.code, 0) << exported.output;
  EXPECT_EQ(exported.output, "files.bbs: 3 files\r\n");
  EXPECT_EQ(ReadBytes(board / "files.bbs"),
            "TETRIS.ZIP   Falling blocks game.\r\n"
            "             EGA and VGA.\r\n"
            "BBSLIST.TXT  Boards in the local area code, updated\r\n"
            "             every month, plain text\r\n"
            "CHESS.ARJ\r\n");
  const Ended one = Run({"EXPORT", "C:\\TAPE2.BBS", "002"});
  EXPECT_EQ(one.code, 0) << one.output;
  EXPECT_EQ(ReadBytes(dir.path() / "TAPE2.BBS"), "CHESS.ARJ\r\n");
  EXPECT_FALSE(fs::exists(board / "FILELIST.$$$"));
}

TEST_F(BatchTest, MissingVolumesAndLibraryAndBadArguments) {
  WriteBytes(tapes / "001.tar", TarBytes({{"A.TXT", "a"}}));
  const Ended some = Run({"IMPORT", "001", "007", "TOOLONG", "/q"});
  EXPECT_EQ(some.code, 2) << some.output;
  EXPECT_NE(some.output.find("  007: not found in the tape library\r\n"), std::string::npos) << some.output;
  EXPECT_NE(some.output.find("  TOOLONG: not a volume name (at most 3 characters)\r\n"), std::string::npos);
  EXPECT_NE(some.output.find("Volume 001: 1 member: 1 added"), std::string::npos) << some.output;

  fs::remove_all(tapes);
  const std::string before = Catalogue();
  const Ended noLibrary = Run({"IMPORT", "*"});
  EXPECT_EQ(noLibrary.code, platform::kPathNotFound) << noLibrary.output;
  EXPECT_NE(noLibrary.output.find("no tape library"), std::string::npos) << noLibrary.output;
  EXPECT_EQ(Run({"IMPORT"}).code, 1);
  EXPECT_EQ(Run({"IMPORT", "/X", "001"}).code, 1);
  EXPECT_EQ(Run({"EXPORT"}).code, 1);
  EXPECT_EQ(Run({"FROB"}).code, 1);
  EXPECT_EQ(Catalogue(), before);
}

// In a folder that lies on no drive, the current directory is drive C:'s
// root: the summary says where the catalogue went, under the door's name.
TEST_F(BatchTest, TheSummaryNamesTheCatalogueWrittenInTheDoorsSpelling) {
  WriteBytes(tapes / "001.tar", TarBytes({{"A.TXT", "a"}}));
  drives = "C=" + board.string();
  workDir = dir.path() / "OTHER";
  fs::create_directories(workDir);
  const Ended import = Run({"IMPORT", "*"});
  EXPECT_EQ(import.code, 0) << import.output;
  EXPECT_NE(import.output.find("\r\nWritten: " + (board / "FILELIST.DAT").string() + ", 2 records\r\n"),
            std::string::npos)
      << import.output;
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(board), fs::directory_iterator()),
            std::vector<fs::path>{board / "FILELIST.DAT"});
  EXPECT_TRUE(fs::is_empty(workDir));
}

// An import that adds nothing leaves a folder without a catalogue as it was,
// and never leaves a catalogue without the record 1 the door reads first.
TEST_F(BatchTest, AnImportThatAddsNothingLeavesNoCatalogueTheDoorCannotRead) {
  WriteBytes(tapes / "001.tar", TarBytes({{"FILES.BBS", "A.TXT  not on the volume\r\n"}}));
  struct NothingCase {
    const char* name;
    std::vector<std::string> arguments;
    int code;
    const char* before;  // the catalogue's bytes before; nullptr: none
    std::size_t after;   // its records after; 0: still none
  };
  const std::string oneRecord = CatalogueBytes({{}});
  const std::vector<NothingCase> cases = {
      {"a volume that is not there", {"IMPORT", "999"}, 2, nullptr, 0},
      {"a volume of nothing to catalogue", {"IMPORT", "001"}, 0, nullptr, 0},
      {"an empty catalogue", {"IMPORT", "999"}, 2, "", 2},
      {"a catalogue of record 0 alone", {"IMPORT", "001"}, 0, oneRecord.c_str(), 2},
  };
  for (const NothingCase& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveCatalogue();
    if (c.before != nullptr) WriteBytes(board / "Filelist.dat", c.before);
    const Ended import = Run(c.arguments);
    EXPECT_EQ(import.code, c.code) << import.output;
    EXPECT_EQ(fs::exists(board / "Filelist.dat"), c.after > 0) << import.output;
    if (c.after > 0) {
      EXPECT_EQ(Catalogue().size(), c.after * kFileListRecordSize);
    }
    // No FILELIST.$$$ left either.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(board), fs::directory_iterator()).size(),
              c.before != nullptr ? 1u : 0u);
  }
}

TEST_F(BatchTest, HeldAgainstTheEditorAndASecondImportButNotAgainstTheDoor) {
  WriteBytes(tapes / "001.tar", TarBytes({{"NEW.ZIP", "n"}}));
  const std::string old = CatalogueBytes({{}, {"OLD.ZIP", "001", "Old", "", ""}});
  WriteBytes(board / "Filelist.dat", old);
  const std::string path = (board / "Filelist.dat").string();
  {
    // The editor opens the catalogue for reading and writing.
    platform::DosFile editor;
    // The handle is held in this process while the import runs in a child, so the refusal has to
    // work between processes.
    ASSERT_EQ(editor.Open(path, platform::kModeReadWrite), platform::kDosOk);
    const Ended refused = Run({"IMPORT", "001"});
    EXPECT_EQ(refused.code, platform::kAccessDenied);
    EXPECT_EQ(refused.output, "listedit: Filelist.dat is in use by another listedit: nothing imported\n");
    EXPECT_EQ(Catalogue(), old);
  }
  {
    // A second import holds it as this one would.
    ASSERT_EQ(platform::ChangeDirectory(board.string()), platform::kDosOk);
    // HoldCatalogue is given only the file's name, so the DOS current directory of this process
    // had to become the board folder first.
    HeldCatalogue other;
    ASSERT_EQ(HoldCatalogue(other, kFileListName), platform::kDosOk);
    const Ended refused = Run({"IMPORT", "001"});
    EXPECT_EQ(refused.code, platform::kAccessDenied) << refused.output;
    EXPECT_EQ(Catalogue(), old);
    // And while an import holds it, the editor cannot open it for writing:
    // started then, it ends with a report and touches nothing.
    platform::DosFile editor;
    EXPECT_EQ(editor.Open(path, platform::kModeReadWrite), platform::kAccessDenied);
    testing_support::PtyOptions options;
    // Without arguments listedit is the editor, so it gets a pseudo-terminal here instead of the
    // pipe that Run uses.
    options.argv = {kListEdit};
    options.env = Environment();
    options.cwd = board.string();
    testing_support::PtyProcess run(options);
    const auto code = run.WaitExit(30s);
    // No value means the editor was still running after 30 seconds, so this must be checked before
    // the code is read.
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, platform::kSharingBufferInUse);
    EXPECT_NE(run.Output().find("Runtime error 163 at CreateFileList."), std::string::npos) << run.Output();
    EXPECT_EQ(Catalogue(), old);
  }
  // A door searching the catalogue meanwhile keeps the old one open and readable.
  platform::DosFile door;
  // Opened before the import and read after it. Getting the old bytes through this handle while
  // the path already gives the new ones shows that the import puts a new file in place and does
  // not rewrite the old one.
  ASSERT_EQ(door.Open(path, platform::kModeReadDenyNone), platform::kDosOk);
  const Ended done = Run({"IMPORT", "001", "/Q"});
  EXPECT_EQ(done.code, 0) << done.output;
  std::string seen;
  ASSERT_EQ(door.ReadAll(&seen), platform::kDosOk);
  EXPECT_EQ(seen, old);
  EXPECT_EQ(Catalogue(), old + CatalogueBytes({{"NEW.ZIP", "001", "", "", ""}}));
}

TEST_F(BatchTest, ProgressOnATerminalAndNoneWithQ) {
  Members members;
  for (int i = 0; i < 50; ++i) members.push_back({"F" + std::to_string(i) + ".TXT", "x"});
  WriteBytes(tapes / "001.tar", TarBytes(members));
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "/Q" : "progress");
    RemoveCatalogue();
    testing_support::PtyOptions options;
    options.argv = {kListEdit, "IMPORT", "001"};
    if (quiet) options.argv.push_back("/Q");
    options.env = Environment();
    options.cwd = board.string();
    testing_support::PtyProcess run(options);
    const auto code = run.WaitExit(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << run.Output();
    const bool bar = run.Output().find("\rVolume 001: 50 of 50 members [##############################]") !=
                     std::string::npos;
    EXPECT_EQ(bar, !quiet) << run.Output();
    EXPECT_NE(run.Output().find("Total: 50 members: 50 added"), std::string::npos) << run.Output();
  }
}

// A library big enough that an import takes a while.
void MakeLibrary(const fs::path& tapes) {
  const std::string zip =
      ZipBytes({{"PROGRAM.EXE", std::string(4000, 'p')}, {"FILE_ID.DIZ", "A described archive"}});
  for (int v = 1; v <= 3; ++v) {
    Members members;
    for (int i = 0; i < 1500; ++i) {
      // The longest name, such as F3_1499, has 7 characters, so every member fits 8.3 and none is
      // skipped for its name.
      const std::string name = "F" + std::to_string(v) + "_" + std::to_string(i);
      // Every fourth member is an archive with a description to extract, 375 in each volume and
      // 1125 in all, which is slower work than a plain file.
      if (i % 4 == 0) {
        members.push_back({name + ".ZIP", zip});
      } else {
        members.push_back({name + ".TXT", std::string(600, 't')});
      }
    }
    WriteBytes(tapes / ("00" + std::to_string(v) + ".tar"), TarBytes(members));
  }
}

TEST_F(BatchTest, KillNineAtAnyMomentLeavesTheOldCatalogueWhole) {
  MakeLibrary(tapes);
  const std::string old = CatalogueBytes({{}, {"TYPED.ZIP", "001", "Typed", "", ""}});
  WriteBytes(board / "Filelist.dat", old);

  // The whole import once, for the catalogue it ends with and how long it takes.
  const auto started = Clock::now();
  // This run sets both yardsticks for the kills: fresh for the contents and took for the timing.
  // The comparisons rely on the same library and the same old catalogue giving the same bytes
  // again.
  const Ended whole = Run({"IMPORT", "*"});
  const auto took = Clock::now() - started;
  ASSERT_EQ(whole.code, 0) << whole.output;
  const std::string fresh = Catalogue();
  ASSERT_NE(fresh, old);

  // Killed as soon as it holds the catalogue and has begun its replacement.
  WriteBytes(board / "Filelist.dat", old);
  {
    int out = -1;
    const pid_t pid = Start({"IMPORT", "*"}, &out);
    // The wait also ends when the import exits by itself, so a replacement file that came and went
    // unseen cannot keep the loop spinning.
    while (!fs::exists(board / "FILELIST.$$$") && waitpid(pid, nullptr, WNOHANG) == 0)
      std::this_thread::yield();
    kill(pid, SIGKILL);
    const Ended killed = Finish(pid, out);
    // An import that finished before the signal may rightly have left the new catalogue, so only a
    // killed one is held to the old bytes.
    if (killed.code == 128 + SIGKILL) {
      EXPECT_EQ(Catalogue(), old);
    }
  }

  // Killed at moments spread over the whole run: the catalogue is the old or
  // the new one, never anything between. The moments are the point, not a
  // condition: each kill comes a twelfth of a whole run later than the last.
  int oldSeen = 0;
  for (int step = 1; step <= 12; ++step) {
    // Only the catalogue is put back. A FILELIST.$$$ left by a killed run stays, so the following
    // imports must also cope with a leftover.
    WriteBytes(board / "Filelist.dat", old);
    int out = -1;
    const pid_t pid = Start({"IMPORT", "*"}, &out);
    // The delays are twelfths of the measured time: if the whole run took 600 ms, the kills come
    // at 50, 100 and so on up to 600 ms.
    std::this_thread::sleep_for(took * step / 12);
    kill(pid, SIGKILL);
    (void)Finish(pid, out);
    const std::string after = Catalogue();
    EXPECT_TRUE(after == old || after == fresh)
        << "killed at step " << step << ": " << after.size() << " bytes";
    oldSeen += after == old ? 1 : 0;
  }
  // At least one kill must have come before the switch to the new catalogue, or the loop would
  // have shown nothing about interrupted imports.
  EXPECT_GT(oldSeen, 0);

  // The next import goes through and leaves no replacement behind.
  WriteBytes(board / "Filelist.dat", old);
  EXPECT_EQ(Run({"IMPORT", "*", "/Q"}).code, 0);
  EXPECT_EQ(Catalogue(), fresh);
  EXPECT_FALSE(fs::exists(board / "FILELIST.$$$"));
}

}  // namespace
}  // namespace reelhouse::listedit::testing
