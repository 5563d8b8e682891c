/*
 * Adopts one socket for both directions, shuts it down before closing it, and hands it over as
 * "raw".
 */
#include "platform/lines/raw_socket_line.h"

#include <unistd.h>

namespace reelhouse::platform {

RawSocketLine::RawSocketLine(int fd) { Adopt(fd, fd); }

void RawSocketLine::Close() {
  ShutDownSocket();
  close(ReadFd());
  Forget();
}

std::string RawSocketLine::HandOver() { return HandOverOnDescriptor(KeepAcrossExec(), "raw"); }

}  // namespace reelhouse::platform
