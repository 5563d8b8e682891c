#pragma once
// The caller's line the serial link works through (serial_link.h opens it),
// and what the link does through it that is the same for every kind of line:
// the carrier watch, the hang-up, sending, receiving, the exit steps that
// close it.

#include <cstdint>
#include <memory>
#include <string_view>

#include "door/runtime/caller_line.h"

namespace reelhouse::door {

// The line in use: the one OpenLink chose, a layer wrapped round it
// (UseLine(std::make_unique<Layer>(TakeLine()))), or a test's own. Null
// before the link opens and in local mode: no line.
[[nodiscard]] CallerLine* CurrentLine();
void UseLine(std::unique_ptr<CallerLine> line);
[[nodiscard]] std::unique_ptr<CallerLine> TakeLine();

[[nodiscard]] bool CarrierDetect();
void HangUp();
void SendByte(std::uint8_t byte);
// The bytes in order, as SendByte sends each, in as few steps as the line allows.
void SendBytes(std::string_view bytes);
[[nodiscard]] bool ByteWaiting();
[[nodiscard]] std::uint8_t ReceiveByte();
void PurgeInput();

// Exit steps.
void InternalClose();
void FossilClose();

}  // namespace reelhouse::door
