// capture_screens: runs the door and the catalogue editor on a pseudo-terminal
// against a fresh demo board, types the keys a sysop would, and writes each
// screen as it looks as an 80x25 picture file of (code page 437 character, PC
// attribute) byte pairs, 160 bytes a row, with its text beside it.
//
//   capture_screens FOLDER [KEY]
//
// The board, the tape library and the screens (NAME.bin, NAME.txt) go into
// FOLDER. KEY is the answer at the door's display-mode menu, 1 (ANSI colour)
// unless given. The programs are taken from this program's own folder.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>
#include <zip.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_list_record.h"
#include "common/program_end.h"
#include "platform/terminal/screen.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRows = reelhouse::platform::kScreenRows;
constexpr int kCols = reelhouse::platform::kScreenColumns;

// What the screens are waited for before giving up.
constexpr auto kScreenWait = 20s;

// The terminal draws PC colour n as ANSI colour kPcToAnsi[n]; the table is its own inverse.
constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "capture_screens: %s\n", what.c_str());
  reelhouse::EndProgram(1);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + path.string());
}

// Unicode back to code page 437. Byte 0 also shows as a blank; a blank is 32.
class Cp437Encoder {
 public:
  Cp437Encoder() {
    for (int byte = 1; byte < 256; ++byte)
      bytes_.emplace(reelhouse::platform::Cp437ToUnicode(static_cast<std::uint8_t>(byte)),
                     static_cast<std::uint8_t>(byte));
  }
  [[nodiscard]] std::uint8_t Encode(std::uint32_t u) const {
    if (u == 0) return ' ';
    const auto found = bytes_.find(static_cast<char32_t>(u));
    return found == bytes_.end() ? '?' : found->second;
  }

 private:
  std::map<char32_t, std::uint8_t> bytes_;
};

// The child's environment: ours without the programs' own settings, plus the given ones.
std::vector<std::string> Environment(const std::vector<std::string>& set) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view e(*entry);
    if (e.starts_with("REELHOUSE_") || e.starts_with("COMSPEC=") || e.starts_with("DRLLOG=") ||
        e.starts_with("TERM="))
      continue;
    env.emplace_back(e);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// Runs a program to its end with our standard output, in the given folder.
int RunPlain(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& cwd) {
  const pid_t pid = fork();
  if (pid < 0) Fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    std::vector<char*> a = Pointers(argv), e = Pointers(env);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One program on a pseudo-terminal of 80x25, its output fed to a terminal emulator.
class Session {
 public:
  Session(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& cwd) {
    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kCols;
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0)
      Fail(std::string("openpty: ") + std::strerror(errno));
    std::vector<char*> a = Pointers(argv), e = Pointers(env);
    pid_ = fork();
    if (pid_ < 0) Fail(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(slave);
      close(master_);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
    close(slave);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    vt_ = vterm_new(kRows, kCols);
    vterm_set_utf8(vt_, 1);
    // Answers to the program's queries (cursor reports) go back as its input.
    vterm_output_set_callback(
        vt_,
        [](const char* bytes, std::size_t length, void* user) {
          static_cast<Session*>(user)->Type(std::string_view(bytes, length));
        },
        this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }

  ~Session() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    close(master_);
    vterm_free(vt_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Type(std::string_view keys) {
    while (!keys.empty()) {
      const ssize_t n = write(master_, keys.data(), keys.size());
      if (n < 0 && errno != EINTR && errno != EAGAIN) Fail(std::string("write: ") + std::strerror(errno));
      if (n < 0) {
        pollfd out{master_, POLLOUT, 0};
        poll(&out, 1, 50);
        continue;
      }
      keys.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Takes in what has come, waiting at most `wait` for it; false when nothing came.
  bool Pump(std::chrono::milliseconds wait) {
    pollfd in{master_, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(wait.count())) <= 0) return false;
    bool got = false;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got = true;
      vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
    }
    vterm_screen_flush_damage(screen_);
    return got;
  }

  // Waits until the screen shows the text and then stays still for a moment,
  // so the picture is of a finished screen.
  void WaitFor(std::string_view text, const std::function<bool()>& also = {}) {
    const auto deadline = Clock::now() + kScreenWait;
    while (!(Contains(text) && (!also || also()))) {
      if (Clock::now() >= deadline)
        Fail("gave up waiting for \"" + std::string(text) + "\"; the screen:\n" + Text());
      Pump(50ms);
    }
    while (Clock::now() < deadline && Pump(300ms)) {
    }
  }

  // The exit code, or nothing when the program has not ended in time.
  std::optional<int> WaitExit(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() >= deadline) return std::nullopt;
      Pump(20ms);
    }
  }

  [[nodiscard]] VTermScreenCell CellAt(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    return cell;
  }

  [[nodiscard]] std::string Row(int row) const {
    std::string text;
    for (int col = 0; col < kCols; ++col) {
      const std::uint32_t u = CellAt(row, col).chars[0];
      text += reelhouse::platform::Cp437ToUtf8(std::string(1, static_cast<char>(encoder_.Encode(u))));
    }
    return text;
  }

  [[nodiscard]] std::string Text() const {
    std::string text;
    for (int row = 0; row < kRows; ++row) {
      std::string line = Row(row);
      line.erase(line.find_last_not_of(' ') + 1);
      text += line + "\n";
    }
    return text;
  }

  [[nodiscard]] bool Contains(std::string_view text) const {
    for (int row = 0; row < kRows; ++row)
      if (Row(row).find(text) != std::string::npos) return true;
    return false;
  }

  [[nodiscard]] bool CursorAt(int row, int col) const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1 == row && pos.col + 1 == col;
  }

  // The screen as the PC held it: character and attribute per cell.
  [[nodiscard]] std::string Picture() const {
    std::string bytes;
    for (int row = 0; row < kRows; ++row) {
      for (int col = 0; col < kCols; ++col) {
        const VTermScreenCell cell = CellAt(row, col);
        int fg = PcColour(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg), 7);
        int bg = PcColour(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg), 0);
        if (cell.attrs.reverse) std::swap(fg, bg);
        std::uint8_t attr = static_cast<std::uint8_t>(((bg & 7) << 4) | (fg & 15));
        if (cell.attrs.blink) attr |= 0x80;
        bytes.push_back(static_cast<char>(encoder_.Encode(cell.chars[0])));
        bytes.push_back(static_cast<char>(attr));
      }
    }
    return bytes;
  }

 private:
  // ANSI colours 0-7 and their bright 8-15 back to PC colours 0-15.
  static int PcColour(const VTermColor& colour, bool isDefault, int otherwise) {
    if (isDefault || !VTERM_COLOR_IS_INDEXED(&colour) || colour.indexed.idx > 15) return otherwise;
    const int idx = colour.indexed.idx;
    return (idx & 8) | kAnsiToPc[idx & 7];
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  Cp437Encoder encoder_;
};

struct Places {
  fs::path bin;    // the programs
  fs::path out;    // the screens
  fs::path work;   // drive C
  fs::path board;  // the demo board, on drive C
  fs::path tapes;  // the tape library
  std::vector<std::string> env;
};

void SaveScreen(const Places& places, const Session& session, const std::string& name) {
  WriteFile(places.out / (name + ".bin"), session.Picture());
  WriteFile(places.out / (name + ".txt"), session.Text());
  std::printf("  %s\n", name.c_str());
}

// A small zip of text files, as the catalogue describes TESTFILE.ZIP.
void MakeZip(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) Fail("cannot create " + path.string());
  static const std::pair<const char*, const char*> kMembers[] = {
      {"README.TXT", "A test file for the tape library.\r\n"},
      {"FILE_ID.DIZ", "TESTFILE.ZIP - the file the help panel names.\r\n"},
  };
  for (const auto& [name, text] : kMembers) {
    zip_source_t* source = zip_source_buffer(archive, text, std::strlen(text), 0);
    if (source == nullptr || zip_file_add(archive, name, source, ZIP_FL_OVERWRITE) < 0)
      Fail("cannot add " + std::string(name) + " to " + path.string());
  }
  if (zip_close(archive) != 0) Fail("cannot write " + path.string());
}

// The volume the catalogue gives for a file, read from the board's FILELIST.DAT.
std::string VolumeOf(const fs::path& board, std::string_view fileName) {
  const std::string bytes = ReadFile(board / "FILELIST.DAT");
  for (std::size_t at = 0; at + reelhouse::kFileListRecordSize <= bytes.size();
       at += reelhouse::kFileListRecordSize) {
    reelhouse::FileListBytes record{};
    std::memcpy(record.data(), bytes.data() + at, record.size());
    const reelhouse::FileListRecord decoded = reelhouse::DecodeFileListRecord(record);
    if (decoded.FileName == fileName) return decoded.Volume.str();
  }
  Fail("the demo catalogue has no " + std::string(fileName));
}

// A tape library holding the file on its volume: the board's own when it has
// one that holds it, else one written here with the tape program.
fs::path TapeLibrary(const Places& places, const std::string& fileName) {
  const std::string volume = VolumeOf(places.board, fileName);
  for (const auto& entry : fs::directory_iterator(places.board)) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name != "TAPES" || !entry.is_directory()) continue;
    for (const auto& member : fs::directory_iterator(entry.path())) {
      std::string base = member.path().filename().string();
      for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (base == volume || base == volume + ".TAR") {
        std::printf("Tape library: the board's %s\n", entry.path().filename().c_str());
        return entry.path();
      }
    }
  }
  const fs::path tapes = places.work / "tapes";
  const fs::path staging = places.work / "staging";
  fs::create_directories(tapes);
  fs::create_directories(staging);
  MakeZip(staging / fileName);
  std::vector<std::string> env = places.env;
  env.push_back("REELHOUSE_TAPES=" + tapes.string());
  const int code =
      RunPlain({(places.bin / "tape").string(), "BACKUP", fileName, "/V=" + volume}, env, staging);
  if (code != 0) Fail("tape BACKUP ended with code " + std::to_string(code));
  std::printf("Tape library: volume %s written with %s\n", volume.c_str(), fileName.c_str());
  return tapes;
}

void CaptureDoor(const Places& places, const std::string& modeKey) {
  std::vector<std::string> env = places.env;
  env.push_back("REELHOUSE_TAPES=" + places.tapes.string());
  Session door({(places.bin / "reelhous").string(), "/L"}, env, places.board);

  door.WaitFor("\"M\" Direct Video Monochrome");
  SaveScreen(places, door, "door-title");

  door.Type(modeKey);
  door.WaitFor("Enter [L] for File List and Descriptions or [D] to Download Files");
  SaveScreen(places, door, "door-main-menu");

  door.Type("d");
  // The cursor comes to the field once the panel is drawn whole.
  door.WaitFor("WHAT FILE DO YOU WANT TO DOWNLOAD?", [&] { return door.CursorAt(11, 59); });
  SaveScreen(places, door, "door-file-name");

  door.Type("TESTFILE.ZIP\r");
  door.WaitFor("**Note [S] command only works on .ZIP and .ARJ files**");
  SaveScreen(places, door, "door-found-file");

  door.Type("d");
  door.WaitFor("PROTOCOL CHOICE");
  SaveScreen(places, door, "door-protocol");

  door.Type("\x1b[21~");  // F10: the door ends from any prompt, through its exit steps
  if (!door.WaitExit(10s)) Fail("the door did not end after F10");
}

void CaptureListEdit(const Places& places) {
  Session editor({(places.bin / "listedit").string()}, places.env, places.board);
  editor.WaitFor("Current Record [1]");
  SaveScreen(places, editor, "listedit");
  editor.Type("q");
  if (!editor.WaitExit(10s)) Fail("listedit did not end after Q");
}

int CaptureScreens(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: capture_screens FOLDER [KEY]\n");
    return 1;
  }
  Places places;
  places.bin = fs::canonical("/proc/self/exe").parent_path();
  fs::create_directories(argv[1]);
  places.out = fs::canonical(argv[1]);
  places.work = places.out / "drive-c";
  places.board = places.work / "BOARD";
  fs::remove_all(places.work);
  fs::create_directories(places.work);
  // The board lies on a drive of its own, so its paths read C:\BOARD\...
  places.env = Environment({"TERM=xterm-256color", "REELHOUSE_DRIVES=C=" + places.work.string(),
                            "COMSPEC=" + (places.bin / "doscmd").string()});

  if (RunPlain({(places.bin / "make_board").string(), places.board.string()}, places.env, places.work) != 0)
    Fail("make_board failed");
  places.tapes = TapeLibrary(places, "TESTFILE.ZIP");

  std::printf("Screens in %s:\n", places.out.c_str());
  // ANSI colour: the local screen then shows what a caller's ANSI terminal
  // shows. Direct video (C) draws into the door's own text window instead,
  // which scrolls at row 15.
  CaptureDoor(places, argc == 3 ? argv[2] : "1");
  CaptureListEdit(places);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return reelhouse::RunProgram([&] { return CaptureScreens(argc, argv); });
}
