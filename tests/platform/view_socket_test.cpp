#include "platform/terminal/view_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/vterm_screen.h"

namespace reelhouse::platform {
namespace {

using testing_support::TempDir;
using testing_support::VtermScreen;

// The connection completes in the listener's queue, so this returns before the server has run
// Serve. The caller owns the descriptor; -1 means nobody took the connection.
int Attach(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// What has arrived on fd by now (the server wrote it before we look).
std::string Take(int fd) {
  // Empty means either nothing waiting or the connection closed; callers can't tell which.
  std::string bytes;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

class ViewSocketTest : public ::testing::Test {
 protected:
  std::string Path() const { return (dir.path() / "node.view").string(); }
  TempDir dir;
  Screen screen;
};

TEST_F(ViewSocketTest, AViewerGetsTheWholeScreenAtOnceThenTheChangesAndSendsKeys) {
  ViewServer server(Path());
  ASSERT_TRUE(server.Listening());
  struct stat status {};
  ASSERT_EQ(stat(Path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // Written before anyone attaches, so only a whole first frame can show it. The three code page
  // 437 bytes must reach the viewer as Unicode line-drawing characters.
  screen.Write("Hello \xDA\xC4\xBF");
  const int fd = Attach(Path());
  ASSERT_GE(fd, 0);
  server.Serve(screen);
  EXPECT_EQ(server.Viewers(), 1u);
  VtermScreen seen(25, 80);
  seen.Feed(Take(fd));
  EXPECT_EQ(seen.RowTrimmed(1), "Hello \u250C\u2500\u2510");

  screen.GotoXY(1, 25);
  screen.Write("status line");
  server.Serve(screen);
  const std::string change = Take(fd);
  EXPECT_EQ(change.find("Hello"), std::string::npos);  // only what changed
  seen.Feed(change);
  EXPECT_EQ(seen.RowTrimmed(25), "status line");

  ASSERT_EQ(write(fd, "\x1b[21~", 5), 5);
  ASSERT_EQ(write(fd, "a\x1b", 2), 2);  // a lone ESC at the end of a send is the Esc key
  for (int i = 0; i < 100 && !server.KeyAvailable(); ++i) {
    server.Serve(screen);
    if (!server.KeyAvailable()) poll(nullptr, 0, 5);
  }
  // The loop stops at the first key, and three are expected: one more pass takes in any still to
  // come.
  server.Serve(screen);
  ASSERT_TRUE(server.KeyAvailable());
  // Character first, then scan code: F10 has no character, so 0 with 0x44.
  EXPECT_EQ(server.TakeKey(), (BiosKey{0, 0x44}));
  ASSERT_TRUE(server.KeyAvailable());
  EXPECT_EQ(server.TakeKey(), (BiosKey{'a', 0x1E}));
  ASSERT_TRUE(server.KeyAvailable());
  EXPECT_EQ(server.TakeKey(), (BiosKey{27, 0x01}));

  // A viewer that goes is forgotten.
  close(fd);
  server.Serve(screen);
  EXPECT_EQ(server.Viewers(), 0u);
}

TEST_F(ViewSocketTest, AViewerThatDoesNotReadIsKeptToOneFrameAndCatchesUpWhole) {
  ViewServer server(Path());
  const int fd = Attach(Path());
  ASSERT_GE(fd, 0);
  server.Serve(screen);
  // Many screens, not one byte read: the server never blocks, and what is
  // kept for the viewer stays bounded.
  for (int i = 0; i < 2000; ++i) {
    // Runs from 1 to 127 and round again (126 gives 127, 127 gives 1), so neighbouring frames
    // differ in colour as well as text.
    screen.SetTextAttr(static_cast<std::uint8_t>(i % 127 + 1));
    screen.ClrScr();
    screen.Write("frame " + std::to_string(i));
    server.Serve(screen);
  }
  screen.SetTextAttr(0x07);
  screen.ClrScr();
  screen.Write("the last frame");
  // The viewer reads again: after what was on its way it gets the screen as
  // it stands, whole.
  VtermScreen seen(25, 80);
  // Each turn empties the socket first, which makes room for the Serve after it to send more.
  for (int i = 0; i < 50 && seen.RowTrimmed(1) != "the last frame"; ++i) {
    seen.Feed(Take(fd));
    server.Serve(screen);
  }
  // Picks up what the loop's last Serve sent.
  seen.Feed(Take(fd));
  EXPECT_EQ(seen.RowTrimmed(1), "the last frame");
  close(fd);
}

TEST_F(ViewSocketTest, StaleSocketIsReplacedALiveOneLeftAloneAndTheEndRemovesIt) {
  {
    // A socket file left by a door that was killed.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, Path().c_str(), Path().size() + 1);
    const int old = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(old, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Closing a bound socket leaves its file behind, now with no listener.
    close(old);
  }
  {
    ViewServer server(Path());
    EXPECT_TRUE(server.Listening());
    ViewServer second(Path());
    EXPECT_FALSE(second.Listening());
    EXPECT_TRUE(std::filesystem::exists(Path()));
  }
  EXPECT_FALSE(std::filesystem::exists(Path()));
  // A path that is not a socket is never taken over.
  dir.Write("node.view", "a file");
  ViewServer server(Path());
  EXPECT_FALSE(server.Listening());
  EXPECT_EQ(dir.Read("node.view"), "a file");
}

TEST_F(ViewSocketTest, OnlyTheOwnerOrRootMayAttach) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ViewServer server(Path());
  // Past the file's mode, the peer's credentials still decide.
  ASSERT_EQ(chmod(Path().c_str(), 0666), 0);
  // Another user needs search permission on the folder to reach the socket at all.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves only by _exit, so it never runs the ViewServer destructor, which would remove
  // the parent's socket file. Each exit code names the step that failed.
  if (child == 0) {
    if (setuid(65534) != 0) _exit(3);
    const int fd = Attach(Path());
    if (fd < 0) _exit(4);
    (void)!write(ready[1], "c", 1);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) _exit(5);
    char byte;
    _exit(read(fd, &byte, 1) == 0 ? 0 : 6);  // closed with nothing sent
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  for (int i = 0; i < 100; ++i) {
    server.Serve(screen);
    int status = 0;
    // WNOHANG keeps the parent calling Serve, which the child is waiting on.
    if (waitpid(child, &status, WNOHANG) == child) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(server.Viewers(), 0u);
      close(ready[0]);
      close(ready[1]);
      return;
    }
    poll(nullptr, 0, 20);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  FAIL() << "the other user's viewer was not turned away";
}

// In a folder anyone may write to, as /tmp, another user trying to attach
// all the while the socket comes and goes never gets a connection: the
// socket is never there with a mode that lets them in.
TEST_F(ViewSocketTest, AnotherUserNeverConnectsWhileTheSocketIsMade) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try as another user";
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    if (setuid(65534) != 0) _exit(3);
    (void)!write(ready[1], "r", 1);
    // Until the parent closes the pipe: any connection at all is the fault.
    for (;;) {
      const int fd = Attach(Path());
      if (fd >= 0) _exit(1);
      pollfd p{ready[1], 0, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & POLLERR) != 0) _exit(0);
    }
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  // Started by a board with an open umask, as the worst case.
  const mode_t mask = umask(0);
  int made = 0;
  for (int i = 0; i < 300; ++i) {
    ViewServer server(Path());
    made += server.Listening() ? 1 : 0;
  }
  umask(mask);
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user connected";
  EXPECT_EQ(made, 300);
}

// Whatever the umask, the socket ends 0600 and its owner can attach.
TEST_F(ViewSocketTest, TheModeIs0600UnderAnyUmask) {
  for (const mode_t trial : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0377}}) {
    const mode_t mask = umask(trial);
    ViewServer server(Path());
    umask(mask);
    ASSERT_TRUE(server.Listening()) << std::oct << trial;
    struct stat status {};
    ASSERT_EQ(stat(Path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << std::oct << trial;
    const int fd = Attach(Path());
    EXPECT_GE(fd, 0) << std::oct << trial;
    if (fd >= 0) close(fd);
  }
}

// Making the socket leaves the process's file-creation mask alone: files
// another thread creates meanwhile get the modes they always get.
TEST_F(ViewSocketTest, MakingTheSocketLeavesOtherThreadsFilesTheirModes) {
  const mode_t mask = umask(022);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread writer([&] {
    const std::string file = (dir.path() / "other.txt").string();
    while (!done.load()) {
      const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      struct stat status {};
      if (fd >= 0 && fstat(fd, &status) == 0 && (status.st_mode & 0777) != 0644) ++wrong;
      if (fd >= 0) close(fd);
      unlink(file.c_str());
    }
  });
  for (int i = 0; i < 2000; ++i) ViewServer server(Path());
  done.store(true);
  writer.join();
  umask(mask);
  EXPECT_EQ(wrong.load(), 0);
}

// A path that isn't an existing folder is used as given; a trailing slash on the node's path makes
// no difference.
TEST(ViewSocketPath, AFolderGetsASocketNamedAfterTheNode) {
  TempDir dir;
  EXPECT_EQ(ViewSocketPath((dir.path() / "x.sock").string(), "/srv/bbs/NODE2"),
            (dir.path() / "x.sock").string());
  EXPECT_EQ(ViewSocketPath(dir.path().string(), "/srv/bbs/NODE2"), (dir.path() / "NODE2.view").string());
  EXPECT_EQ(ViewSocketPath(dir.path().string(), "/srv/bbs/NODE2/"), (dir.path() / "NODE2.view").string());
}

}  // namespace
}  // namespace reelhouse::platform
