/*
 * Carries out DOS command lines: from /C, from a batch file or line by line from the standard
 * input. RunDosLine parses a line into the commands of a pipe, sets up the input and output of
 * each and passes it to RunSimple, which picks a built-in, a drive change or an outside program. A
 * batch file leads back to RunDosLine for its own lines, so the two call each other. They share
 * one InterpreterState: once EXIT sets its flag, the loops at all levels stop.
 */
#include "tools/command_interpreter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/dos_text.h"
#include "common/program_end.h"
#include "common/pstring.h"
#include "platform/dos/change_directory.h"
#include "platform/dos/current_dir.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/dos_path.h"
#include "platform/host/child_process.h"
#include "tools/dos_command_line.h"
#include "tools/program_search.h"

namespace reelhouse::tools {

namespace {

constexpr int kFailed = 1;

// Carries on after a partial write or an interrupted one. On another failure the rest of the text
// is dropped without a message.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Messages of the interpreter itself go to the standard error, so that a
// "> NULL" keeps only the command's own output.
void Complain(std::string_view message) {
  std::string line(message);
  line += "\r\n";
  WriteAll(2, line);
}

// One line of the standard input, as ERASE reads its answer.
std::string ReadAnswer(int fd) {
  // Read a byte at a time, so that input after the answer is left for whoever reads next. At the
  // end of the input the answer is empty, which EraseOne takes as a no.
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1) {
    if (c == '\n' || c == '\r') break;
    line.push_back(c);
  }
  return line;
}

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The last name of a DOS path is the DOS null device when it is NUL, with or
// without an extension.
bool IsNullDevice(std::string_view path) {
  // "C:\TEMP\nul.txt" is cut to "nul.txt", then to "nul", and so is the device; "NULL" is an
  // ordinary file name.
  const auto cut = path.find_last_of("\\/:");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  name = name.substr(0, name.find('.'));
  return UpCase(name) == "NUL";
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// A pattern that takes every file of a folder, for which ERASE asks first.
bool TakesEveryFile(std::string_view pattern) {
  // Goes by the spelling alone, so these three forms lead to the question and other patterns do
  // not.
  const std::string upper = UpCase(pattern);
  return upper == "*" || upper == "*.*" || upper == "????????.???";
}

int CdCommand(std::string_view rest, const InterpreterIo& io) {
  const auto words = SplitDosWords(rest);
  if (words.empty()) {
    WriteAll(io.out, platform::CurrentDosDir() + "\r\n");
    return 0;
  }
  if (words.size() > 1) {
    Complain("Too many parameters");
    return kFailed;
  }
  const std::string& path = words[0];
  // The added "." turns "D:" into "D:.", which names the current directory of that drive and not
  // its root.
  if (path.size() == 2 && path[1] == ':') {
    // "CD D:" shows that drive's directory.
    WriteAll(io.out, platform::DosFullPath(path + ".") + "\r\n");
    return 0;
  }
  const std::uint16_t error = platform::ChangeDirectory(path);
  if (error == platform::kInvalidDrive) {
    Complain("Invalid drive");
    return kFailed;
  }
  // The drive error has been dealt with above, so all other failures are reported as a bad
  // directory.
  if (error != 0) {
    Complain("Invalid directory");
    return kFailed;
  }
  return 0;
}

int EchoCommand(std::string_view rest, const InterpreterIo& io) {
  // This test also guarantees that rest has a first character for the lines below.
  if (Trim(rest).empty()) {
    WriteAll(io.out, "ECHO is on\r\n");
    return 0;
  }
  // The one delimiter after ECHO is not echoed: "ECHO.", "ECHO Y".
  const std::string text(rest.substr(1));
  const std::string word = UpCase(Trim(text));
  // ON and OFF are accepted but change nothing, as no echo state is kept. After another delimiter
  // they are plain text: "ECHO.ON" prints "ON".
  if ((rest[0] == ' ' || rest[0] == '\t') && (word == "ON" || word == "OFF")) return 0;
  WriteAll(io.out, text + "\r\n");
  return 0;
}

std::string UnlinkError(int err) {
  return platform::DosErrorFromErrno(err) == platform::kFileNotFound ? "File not found" : "Access denied";
}

// Erases what one file pattern names; false when nothing was erased
// for a reason worth an error code.
bool EraseOne(const std::string& launch, const InterpreterIo& io) {
  // Erasing the null device counts as done, with no message.
  if (IsNullDevice(launch)) return true;
  const auto cut = launch.find_last_of("\\/:");
  // The separator stays with the folder: "C:\TMP\*.BAK" gives "C:\TMP\" and "*.BAK", and "C:*.BAK"
  // gives "C:" and "*.BAK".
  std::string folderPart = cut == std::string::npos ? std::string() : launch.substr(0, cut + 1);
  std::string pattern = cut == std::string::npos ? launch : launch.substr(cut + 1);

  // A plain file name is removed right here without a question. A folder's name is turned into a
  // "*.*" pattern and goes on below, where the question is asked.
  if (!HasWildcard(pattern)) {
    const auto resolved = platform::ResolveDosPath(launch);
    if (resolved.error != 0) {
      Complain(resolved.error == platform::kInvalidDrive ? "Invalid drive" : "Path not found");
      return false;
    }
    if (platform::IsFolder(resolved.hostPath)) {
      // A folder named alone means every file in it.
      folderPart = launch;
      if (folderPart.back() != '\\' && folderPart.back() != '/') folderPart += '\\';
      pattern = "*.*";
    } else {
      if (unlink(resolved.hostPath.c_str()) != 0) {
        Complain(UnlinkError(errno));
        return false;
      }
      return true;
    }
  }

  // "C:" alone is that drive's current directory.
  const std::string folderQuery =
      folderPart.empty() ? std::string(".") : (folderPart.back() == ':' ? folderPart + "." : folderPart);
  const auto folder = platform::ResolveDosPath(folderQuery);
  if (folder.error != 0) {
    Complain(folder.error == platform::kInvalidDrive ? "Invalid drive" : "Path not found");
    return false;
  }
  if (TakesEveryFile(pattern)) {
    WriteAll(io.out, "All files in directory will be deleted!\r\nAre you sure (Y/N)?");
    const std::string answer = Trim(ReadAnswer(io.in));
    WriteAll(io.out, answer + "\r\n");
    // An answer that does not begin with Y is a no. That is the user's choice and no failure, so
    // the result is still true.
    if (answer.empty() || UpCaseChar(answer[0]) != 'Y') return true;
  }

  DIR* dir = opendir(folder.hostPath.c_str());
  if (dir == nullptr) {
    Complain("Path not found");
    return false;
  }
  // The names are collected before the first one is removed, because deleting during readdir
  // leaves it open which entries are still returned.
  std::vector<std::string> victims;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!platform::DosWildcardMatch(pattern, name)) continue;
    const std::string path = folder.hostPath + (folder.hostPath.back() == '/' ? "" : "/") + name;
    struct stat st {};
    // Folders and devices are passed over even when the pattern matches. stat follows links, so a
    // link to a regular file is taken, and unlink then removes the link and not its target.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) victims.push_back(path);
  }
  closedir(dir);
  if (victims.empty()) {
    Complain("File not found");
    return false;
  }
  bool ok = true;
  for (const auto& path : victims) {
    // A file that cannot be removed does not stop the rest, but it makes the whole result a
    // failure.
    if (unlink(path.c_str()) != 0) {
      Complain(UnlinkError(errno));
      ok = false;
    }
  }
  return ok;
}

int EraseCommand(std::string_view rest, const InterpreterIo& io) {
  const auto words = SplitDosWords(rest);
  // All words are checked before anything is erased, so "ERASE A.TXT /P" reports the switch and
  // leaves A.TXT alone.
  std::vector<std::string> launches;
  for (const auto& word : words) {
    // "/P"-style switches are a slash and one letter; a longer word after a
    // slash is a host path.
    if (word.size() == 2 && word[0] == '/') {
      Complain("Invalid switch - " + word);
      return kFailed;
    }
    launches.push_back(word);
  }
  if (launches.empty()) {
    Complain("Required parameter missing");
    return kFailed;
  }
  bool ok = true;
  // EraseOne stands on the left of && so that it still runs after an earlier failure; the other
  // way round, the first failure would skip all later words.
  for (const auto& launch : launches) ok = EraseOne(launch, io) && ok;
  return ok ? 0 : kFailed;
}

int RunOutside(const CommandHead& head, const InterpreterIo& io, InterpreterState& state) {
  const auto program = FindProgram(head.name, state.searchFolders);
  if (!program) {
    Complain("Bad command or file name");
    return kFailed;
  }
  std::vector<std::string> arguments = SplitDosWords(head.rest);
  // A batch file runs in this process with the same state, so an EXIT inside it also ends the
  // batch file or session that called it.
  if (program->batch) return RunBatchFile(program->hostPath, arguments, io, state);

  platform::ChildSpec launch;
  launch.program = program->hostPath;
  launch.argv.push_back(program->hostPath);
  for (auto& a : arguments) launch.argv.push_back(std::move(a));
  launch.inFd = io.in;
  launch.outFd = io.out;
  launch.setEnv = platform::ChildEnvironment();
  std::string error;
  const int code = platform::RunChild(launch, &error);
  // A child that changed directory (CD, update) leaves the change for us.
  platform::AdoptChildDirectory();
  if (code < 0) {
    Complain("Cannot run " + head.name + ": " + error);
    return kFailed;
  }
  return code;
}

// Built-ins come first, so a program file named like one of them is not reached by that bare name.
// A lone "D:" changes the drive, and what is left is searched for as a program.
int RunSimple(const DosCommand& command, const InterpreterIo& io, InterpreterState& state) {
  const CommandHead head = SplitCommandHead(command.text);
  if (head.builtIn) {
    const std::string& name = head.builtInName;
    if (name == "CD" || name == "CHDIR") return CdCommand(head.rest, io);
    if (name == "ECHO") return EchoCommand(head.rest, io);
    if (name == "ERASE" || name == "DEL") return EraseCommand(head.rest, io);
    if (name == "REM") return 0;
    if (name == "EXIT") {
      state.exitRequested = true;
      return 0;
    }
  }
  if (head.name.size() == 2 && head.name[1] == ':' && Trim(head.rest).empty()) {
    if (platform::SetCurrentDrive(head.name[0]) != 0) {
      Complain("Invalid drive");
      return kFailed;
    }
    return 0;
  }
  return RunOutside(head, io, state);
}

// Returns a descriptor the caller must close, or -1 when the path cannot be resolved or opened.
// Without append an existing output file is emptied here, before the command runs.
int OpenRedirection(const std::string& target, bool output, bool append) {
  if (IsNullDevice(target)) return open("/dev/null", (output ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
  const auto resolved = platform::ResolveDosPath(target);
  if (resolved.error != 0) return -1;
  if (!output) return open(resolved.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  return open(resolved.hostPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC),
              0666);
}

// Owns one file descriptor and closes it when it goes out of scope, so RunDosLine can return from
// the middle of a pipe without leaving files open. -1 means that nothing is held.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    // Without this test, moving an object onto itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  // Setting -1 makes a second call harmless, as when RunBatchFile resets its file and the
  // destructor runs later.
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace

int RunDosLine(std::string_view line, const InterpreterIo& io, InterpreterState& state,
               const std::vector<std::string>& batchArguments) {
  (void)batchArguments;
  const ParsedLine parsed = ParseDosCommandLine(line);
  if (!parsed.error.empty()) {
    Complain(parsed.error);
    return kFailed;
  }
  if (!parsed.pipeline) return 0;

  // As under DOS, the commands of a pipe run one after the other, each one's
  // output kept in a scratch file that becomes the next one's input.
  const auto& commands = parsed.pipeline->commands;
  Descriptor previousOutput;
  int code = 0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const DosCommand& command = commands[i];
    const bool last = i + 1 == commands.size();
    Descriptor input;
    Descriptor output;
    // Starts again from the caller's streams for each command, so a redirection lasts for that one
    // command.
    InterpreterIo stageIo = io;
    if (!command.inputFile.empty()) {
      input = Descriptor(OpenRedirection(command.inputFile, false, false));
      if (input.get() < 0) {
        Complain("File not found");
        return kFailed;
      }
      stageIo.in = input.get();
    } else if (i > 0) {
      // Writing left the file position at the end; without going back to the start, the next
      // command would read nothing.
      lseek(previousOutput.get(), 0, SEEK_SET);
      input = std::move(previousOutput);
      stageIo.in = input.get();
    }
    if (!command.outputFile.empty()) {
      output = Descriptor(OpenRedirection(command.outputFile, true, command.appendOutput));
      if (output.get() < 0) {
        Complain("File creation error");
        return kFailed;
      }
      stageIo.out = output.get();
    }
    Descriptor pipeFile;
    if (!last) {
      // The scratch file lives in memory and has no name on disk, so nothing has to be deleted
      // afterwards.
      pipeFile = Descriptor(memfd_create("doscmd-pipe", MFD_CLOEXEC));
      if (pipeFile.get() < 0) {
        Complain("Cannot create the pipe file");
        return kFailed;
      }
      // A redirection wins over the pipe. The pipe file then stays empty, and the next command
      // finds the end of its input at once.
      if (command.outputFile.empty()) stageIo.out = pipeFile.get();
    }
    code = RunSimple(command, stageIo, state);
    // The move closes the previous scratch file, if one is still held, and keeps this one for the
    // next command.
    previousOutput = std::move(pipeFile);
    if (state.exitRequested) break;
  }
  return code;
}

// With the arguments "GO.BAT" and "A", the line "%1 100%% %9" becomes "A 100% ": %1 is the second
// entry, %% gives one sign, and a number past the list gives nothing. A "%" at the very end of the
// line is kept.
std::string ExpandBatchLine(std::string_view line, const std::vector<std::string>& arguments) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c != '%' || i + 1 >= line.size()) {
      out.push_back(c);
      continue;
    }
    const char next = line[i + 1];
    if (next == '%') {
      out.push_back('%');
      ++i;
    } else if (next >= '0' && next <= '9') {
      const std::size_t n = static_cast<std::size_t>(next - '0');
      if (n < arguments.size()) out += arguments[n];
      ++i;
    } else {
      // A "%" with no partner stays as it is. Otherwise the name is looked up as written and then
      // in capitals, and an unset variable leaves nothing behind.
      const std::size_t close = line.find('%', i + 1);
      if (close == std::string_view::npos) {
        out.push_back(c);
        continue;
      }
      const std::string name(line.substr(i + 1, close - i - 1));
      const char* value = std::getenv(name.c_str());
      if (value == nullptr) value = std::getenv(UpCase(name).c_str());
      if (value != nullptr) out += value;
      i = close;
    }
  }
  return out;
}

int RunBatchFile(const std::string& hostPath, const std::vector<std::string>& arguments,
                 const InterpreterIo& io, InterpreterState& state) {
  Descriptor file(open(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    Complain("Batch file missing");
    return kFailed;
  }
  // The whole file is read and closed before the first line runs, so commands that change or
  // delete the batch file do not affect this run.
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = read(file.get(), buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(n));
  file.Reset();

  std::vector<std::string> parameters;
  // Entry 0 is the batch file's own path, which makes it %0 and puts the first argument at %1.
  parameters.push_back(hostPath);
  for (const auto& a : arguments) parameters.push_back(a);
  DosTextReader reader(std::move(bytes));
  int code = 0;
  while (!reader.Eof() && !state.exitRequested) {
    std::string line = Trim(reader.ReadLine(255));
    if (!line.empty() && line[0] == '@') line = Trim(line.substr(1));
    // Blank lines and labels are skipped and leave the code of the last command that ran, which is
    // also what the batch file returns.
    if (line.empty() || line[0] == ':') continue;
    code = RunDosLine(ExpandBatchLine(line, parameters), io, state, parameters);
  }
  return code;
}

// For "/E:2048 /C DIR" the first switch is passed over and " DIR" is returned with its leading
// blank. A word that does not begin with a slash ends the scan and leaves interactive true.
std::string CommandAfterSwitches(std::string_view tail, bool* interactive) {
  *interactive = true;
  std::size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    if (i >= tail.size() || tail[i] != '/') break;
    if (i + 1 < tail.size() && UpCaseChar(tail[i + 1]) == 'C') {
      *interactive = false;
      return std::string(tail.substr(i + 2));
    }
    // Another switch ("/E:2048", "/P"): taken and ignored.
    while (i < tail.size() && tail[i] != ' ' && tail[i] != '\t') ++i;
  }
  return {};
}

int DoscmdMain(int argc, char** argv) {
  return RunProgram([&]() -> int {
    platform::InheritDirectoryState();
    // Registered before a command can run, so that a directory changed by CD is handed to the
    // parent when the program ends.
    AddExitStep([] { platform::PublishDirectoryToParent(); });
    std::string tail;
    for (int i = 1; i < argc; ++i) {
      if (i > 1) tail += ' ';
      tail += argv[i];
    }
    InterpreterState state;
    state.searchFolders = DefaultSearchFolders();
    const InterpreterIo io;
    bool interactive = false;
    const std::string command = CommandAfterSwitches(tail, &interactive);
    if (!interactive) return RunDosLine(command, io, state);

    // Without /C the commands come one a line from the standard input.
    int code = 0;
    for (;;) {
      // Reading single bytes leaves the lines that follow in the standard input, where a program
      // started by this line can read them.
      std::string line;
      char c = 0;
      ssize_t n = 0;
      while ((n = read(0, &c, 1)) == 1 && c != '\n') line.push_back(c);
      // A last line without a line end is still run before the loop stops.
      if (!line.empty() || n == 1) code = RunDosLine(line, io, state);
      if (n != 1 || state.exitRequested) break;
    }
    return code;
  });
}

}  // namespace reelhouse::tools
