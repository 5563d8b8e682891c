// reelview run on a terminal against a view socket of the test's own: when
// the sysop detaches, the terminal is left as it was before attaching, even
// when the last frame stopped in the middle of an escape sequence.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/host/write_all.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"

namespace reelhouse::testing_support {
namespace {

TEST(ReelviewDetach, LeavesTheTerminalAsItWasBeforeAttaching) {
  TempDir dir;
  const std::string path = (dir.path() / "node.view").string();
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);

  PtyOptions options;
  options.argv = {std::string(REELHOUSE_BIN_DIR) + "/reelview", path};
  options.env = {"TERM=xterm-256color"};
  PtyProcess viewer(options);
  const int view = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(view, 0);

  // A frame in bright green whose last sequence is cut short, as a frame
  // split across two writes can be.
  ASSERT_TRUE(platform::WriteAll(view, "\x1b[2J\x1b[H\x1b[1;32mDOOR SCREEN\x1b[0;3"));
  ASSERT_TRUE(viewer.WaitForText("DOOR SCREEN")) << viewer.screen().Text();

  viewer.Write("\x1dq");
  ASSERT_TRUE(viewer.WaitForText("reelview: detached")) << viewer.screen().Text();
  EXPECT_EQ(viewer.WaitExit(), 0);
  // The door's screen went with the alternate screen, and what is written
  // after it is in the terminal's own colours.
  EXPECT_FALSE(viewer.screen().Contains("DOOR SCREEN")) << viewer.screen().Text();
  int row = 1;
  while (row <= 25 && viewer.screen().RowTrimmed(row).find("reelview: detached") == std::string::npos) ++row;
  ASSERT_LE(row, 25);
  const VtermCell cell = viewer.screen().Cell(row, 1);
  EXPECT_EQ(cell.fg, -1);
  EXPECT_FALSE(cell.bold);
  close(view);
  close(listener);
}

}  // namespace
}  // namespace reelhouse::testing_support
