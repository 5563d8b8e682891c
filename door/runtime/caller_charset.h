#pragma once
// The caller's character set (REELHOUSE_CALLER_CHARSET): with utf8, or with
// auto and a terminal that reads UTF-8, a CharsetLine (charset_line.h) is
// wrapped round the line the link opened; with cp437, the default, nothing
// is, and every byte goes as it always did.

#include "platform/charset_probe.h"

namespace reelhouse::door {

// Start-up step once the line is open, before the first screen: reads the
// setting and with `auto` asks the caller's terminal.
void OpenCallerCharset();
// What the caller's side is sent in; Cp437 in local mode.
[[nodiscard]] platform::CallerCharset CallerCharsetInForce();

}  // namespace reelhouse::door
