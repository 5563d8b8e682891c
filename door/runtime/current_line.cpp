/*
 * Passes sending, receiving, the carrier watch and closing to the one CallerLine the runtime
 * record owns. UseLine and TakeLine move that ownership in and out. With no line in place, output
 * is dropped, input reads as empty and the line itself reports no lost carrier.
 */
#include "door/runtime/current_line.h"

#include <utility>

#include "door/runtime/runtime_state.h"
#include "platform/pc/dos_services.h"

namespace reelhouse::door {

// The one caller's line of the process is kept in the runtime's record.

CallerLine* CurrentLine() { return Runtime().Line.get(); }

void UseLine(std::unique_ptr<CallerLine> line) {
  ++Runtime().KeysForgotten;
  // The old line is destroyed at the end of the function, when the new one is already in place.
  std::unique_ptr<CallerLine> gone = std::exchange(Runtime().Line, std::move(line));
}

std::unique_ptr<CallerLine> TakeLine() { return std::move(Runtime().Line); }

void InternalClose() {
  if (CallerLine* line = CurrentLine()) line->Close();
}

void FossilClose() {
  if (CallerLine* line = CurrentLine()) line->Close();
}

bool CarrierDetect() {
  RuntimeState& door = Runtime();
  if (door.LocalMode || !door.WatchCarrier) return true;
  bool carrier = true;
  if (CallerLine* line = CurrentLine()) carrier = line->Carrier();
  // A hang-up signal overrides what the line reports.
  if (platform::HangupSignalled()) carrier = false;
  // HungUp is set but not cleared here, even if carrier returns.
  if (!carrier) door.HungUp = true;
  return carrier;
}

void HangUp() {
  RuntimeState& door = Runtime();
  if (door.LocalMode) return;
  door.HungUp = true;
  if (CallerLine* line = CurrentLine()) line->HangUp();
}

void SendByte(std::uint8_t byte) {
  Runtime().IdleTicks.store(1, std::memory_order_relaxed);
  if (CallerLine* line = CurrentLine()) line->Send(byte);
}

void SendBytes(std::string_view bytes) {
  if (bytes.empty()) return;
  Runtime().IdleTicks.store(1, std::memory_order_relaxed);
  if (CallerLine* line = CurrentLine()) line->SendBlock(bytes);
}

bool ByteWaiting() {
  CallerLine* line = CurrentLine();
  return line != nullptr && line->ByteWaiting();
}

std::uint8_t ReceiveByte() {
  // A received zero byte looks the same as no byte, so callers who care must ask ByteWaiting
  // first.
  if (!ByteWaiting()) return 0;
  return CurrentLine()->Receive();
}

void PurgeInput() {
  ++Runtime().KeysForgotten;
  if (CallerLine* line = CurrentLine()) line->PurgeInput();
}

}  // namespace reelhouse::door
