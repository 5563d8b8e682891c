#pragma once
// The caller's character set (REELHOUSE_CALLER_CHARSET): with utf8, or with
// auto and a terminal that reads UTF-8, a CharsetLine (charset_line.h) is
// wrapped round the line the link opened; with cp437, the default, nothing
// is, and every byte goes as it always did.

#include "platform/terminal/charset_probe.h"

namespace reelhouse::door {

// Start-up step once the line is open: reads the setting; with `auto` the
// caller's terminal is asked just before the door first uses the line. The
// character set a BBSDEV.DRP names is taken instead, with nothing asked.
void OpenCallerCharset();
// What the caller's side is sent in: Cp437 in local mode, Auto until asked.
[[nodiscard]] platform::CallerCharset CallerCharsetInForce();

}  // namespace reelhouse::door
