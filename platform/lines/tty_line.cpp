#include "platform/lines/tty_line.h"

namespace reelhouse::platform {

TtyLine::TtyLine(const std::string& path) : tty_(SerialDevice::Open(path)) {
  if (!tty_) return;
  tty_->MakeRaw();
  Adopt(tty_->Fd(), tty_->Fd());
}

void TtyLine::Close() {
  if (tty_) {
    tty_->SetLines(false, false);
    tty_.reset();  // the device's mode back, and closed
  }
  Forget();
}

// A tty's bytes are the caller's as they are.
std::string TtyLine::HandOver() { return HandOverOnDescriptor(KeepAcrossExec(), "raw"); }

}  // namespace reelhouse::platform
