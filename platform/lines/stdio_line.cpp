#include "platform/lines/stdio_line.h"

#include <fcntl.h>
#include <unistd.h>

namespace reelhouse::platform {

StdioLine::StdioLine() {
  if (isatty(STDIN_FILENO)) {
    tty_ = SerialDevice::Adopt(STDIN_FILENO);
    tty_->MakeRaw();
  }
  Adopt(STDIN_FILENO, STDOUT_FILENO);
}

void StdioLine::Close() {
  if (tty_) {
    // Lowering DTR: the hang-up a terminal understands, then let go.
    tty_->SetLines(false, false);
    tty_.reset();
  }
  ShutDownSocket();
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    close(null);
  } else {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
  }
  Forget();
}

std::string StdioLine::HandOver() {
  (void)KeepAcrossExec();
  return HandOverOnStandardInput("raw");  // the caller's bytes as they are
}

}  // namespace reelhouse::platform
