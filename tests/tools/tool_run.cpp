/*
 * Runs a program as a child process and hands back its exit code and everything it wrote. Standard
 * input, output and error are files in a scratch folder: the input is written before the fork, and
 * the outputs are read once the child has ended. With files instead of pipes, a child with much
 * output never waits for the parent to read it.
 */
#include "tools/tool_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace reelhouse::tools::testing {

namespace {

// Binary mode keeps line ends as written; a file that cannot be opened gives an empty string.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

std::string BinPath(const std::string& name) { return std::string(REELHOUSE_BIN_DIR) + "/" + name; }

ToolResult RunTool(const ToolRun& run) {
  std::string pattern = (std::filesystem::temp_directory_path() / "reelhouse-run-XXXXXX").string();
  // mkdtemp fills in the X characters in place, so it needs a writable string.
  const std::filesystem::path scratch = mkdtemp(pattern.data());
  const auto inPath = scratch / "in";
  const auto outPath = scratch / "out";
  const auto errPath = scratch / "err";
  {
    // The inner block closes the stream, so the input is on disk before the child opens it.
    std::ofstream in(inPath, std::ios::binary);
    in << run.input;
  }
  const std::string program = run.program.find('/') == std::string::npos ? BinPath(run.program) : run.program;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // 126 here and 127 after a failed execv reach the caller as ordinary exit codes.
    if (!run.folder.empty() && chdir(run.folder.c_str()) != 0) _exit(126);
    for (const auto& entry : run.env) {
      // Cut at the first equals sign only: REELHOUSE_DRIVES=C=/x sets REELHOUSE_DRIVES to C=/x.
      const auto eq = entry.find('=');
      setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : run.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ToolResult result;
  // A child ended by a signal reports 128 plus its number, so signal 11 gives 139.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = Slurp(outPath);
  result.err = Slurp(errPath);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return result;
}

}  // namespace reelhouse::tools::testing
