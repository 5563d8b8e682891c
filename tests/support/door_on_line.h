#pragma once
// Starts the door on the caller's line the way a board hands it over: the UART
// model on a fresh pseudo-terminal behind COM1, or the FOSSIL on one end of a
// loopback telnet pair. The door's own copies of the line are closed here, so
// the caller hanging up is a hang-up the door sees.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/loopback.h"
#include "support/pty_process.h"

namespace reelhouse::testing_support {

// The two lines, for tests that run on each in turn.
enum class Line { Uart, Telnet };

inline std::string LineName(const ::testing::TestParamInfo<Line>& info) {
  return info.param == Line::Uart ? "UartOnPseudoTerminal" : "FossilTelnet";
}

// The caller's end of the line, or -1 when the telnet pair could not be made.
// callerPty (UART) or telnetFd (telnet) keeps that end for the test.
[[nodiscard]] inline int StartDoorOnLine(PtyOptions options, bool telnet, std::unique_ptr<Pty>& callerPty,
                                         int& telnetFd, std::unique_ptr<PtyProcess>& door) {
  if (!telnet) {
    callerPty = std::make_unique<Pty>();
    options.env.push_back("REELHOUSE_COM1=" + callerPty->SlavePath());
    door = std::make_unique<PtyProcess>(options);
    // Our copy of the slave would keep the carrier up after the caller hangs up.
    callerPty->CloseSlave();
    return callerPty->Master();
  }
  int doorEnd = -1;
  if (!LoopbackPair(doorEnd, telnetFd)) return -1;
  options.env.push_back("REELHOUSE_FOSSIL=fd:" + std::to_string(doorEnd));
  options.env.push_back("REELHOUSE_COM1=/nonexistent/com1");
  options.keepFds = {doorEnd};
  door = std::make_unique<PtyProcess>(options);
  close(doorEnd);
  return telnetFd;
}

}  // namespace reelhouse::testing_support
