#include "platform/host/crash_restore.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/terminal/console.h"
#include "support/pty_process.h"

namespace reelhouse::platform {
namespace {

using testing_support::Pty;

std::string ReadAll(int fd) {
  std::string bytes;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) break;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A program with the sysop's terminal in raw mode crashes: the terminal is
// in its own mode again afterwards, and the program still ends by the signal
// (or, in a sanitizer's build, by the sanitizer's own report of it).
TEST(CrashRestore, EveryCrashSignalPutsTheTerminalBackAndStillEndsTheProgram) {
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal));
    Pty pty;
    termios before{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Console& console = LocalConsole();
      console.AttachTerminal(dup(pty.Slave()), true);
      termios raw{};
      tcgetattr(pty.Slave(), &raw);
      if ((raw.c_lflag & ICANON) != 0) _exit(3);  // never raw: nothing to test
      console.screen().SetTextAttr(0x1F);
      console.screen().ClrScr();
      console.Present();
      raise(signal);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4)) << status;
    if (signal == SIGABRT || signal == SIGILL) {
      // No sanitizer takes these: the default action ends the program.
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), signal);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == signal : WEXITSTATUS(status) != 0) << status;
    }
    termios after{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &after), 0);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    // The colours were reset after the blue screen was drawn.
    const std::string drawn = ReadAll(pty.Master());
    const std::size_t blue = drawn.find("44");
    ASSERT_NE(blue, std::string::npos);
    EXPECT_NE(drawn.find("\x1B[0m", blue), std::string::npos);
  }
}

}  // namespace
}  // namespace reelhouse::platform
