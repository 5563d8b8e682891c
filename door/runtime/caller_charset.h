#pragma once
// The caller's character set (REELHOUSE_CALLER_CHARSET) in force on the
// caller's line: the terminal layer sends and reads through these, and they
// go straight to the link unless the caller reads UTF-8.

#include <cstdint>

#include "platform/charset_probe.h"

namespace reelhouse::door {

// Start-up step once the line is open, before the first screen: reads the
// setting (cp437, the default, sends every byte as it is) and with `auto`
// asks the caller's terminal.
void OpenCallerCharset();
[[nodiscard]] platform::CallerCharset CallerCharsetInForce();

void CallerSendByte(std::uint8_t byte);
[[nodiscard]] bool CallerByteWaiting();
[[nodiscard]] std::uint8_t CallerReceiveByte();

// Tests open it again with another setting.
void ResetCallerCharsetForTest();

}  // namespace reelhouse::door
