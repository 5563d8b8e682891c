// The link to the caller: the FOSSIL driver when one answers, else our own
// interrupt-driven UART driver; opened once, closed by exit steps. What
// differs between them is in their CallerLine classes.
#include "door/runtime/serial_link.h"

#include "common/program_end.h"
#include "door/runtime/child_program.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/fossil_driver_line.h"
#include "door/runtime/input.h"
#include "door/runtime/internal_uart_line.h"
#include "door/runtime/multitasker.h"
#include "door/runtime/runtime_state.h"
#include "platform/lines/fossil.h"
#include "platform/pc/dos_services.h"

namespace reelhouse::door {

namespace {

constexpr std::uint32_t kSendTimeoutTicks = kTicksPerMinute;

// The one caller's line of the process, kept in the runtime's record.
std::unique_ptr<CallerLine>& Line() { return Runtime().Line; }

// What the line has taken in and the door not yet read: the idle wait does
// not sleep while there is some.
bool LineHolding() {
  CallerLine* line = CurrentLine();
  return line != nullptr && line->Holding();
}

// A caller who hangs up while we wait is a lost carrier.
void OnHangupSignal() { TimeoutExit(false); }

void Install(std::unique_ptr<CallerLine> line) {
  UseLine(std::move(line));
  Line()->Open();
}

}  // namespace

CallerLine* CurrentLine() { return Line().get(); }

void UseLine(std::unique_ptr<CallerLine> line) {
  std::unique_ptr<CallerLine> gone = std::exchange(Line(), std::move(line));
}

std::unique_ptr<CallerLine> TakeLine() { return std::move(Line()); }

void ResetLink() {
  platform::SetIdleDescriptors(platform::IdleSource::Line, {});
  platform::SetIdleHeldInput(platform::IdleSource::Line, nullptr);
  UseLine(nullptr);
  SetHangupAction({});
  SetChildLineHandOver({});
}

void YieldWhileSending() {
  if (DosBusyFlag() == 0) ReleaseTimeSlice();
}

void CheckWhileSending() {
  if (!CarrierDetect()) TimeoutExit(false);
  if (Runtime().IdleTicks.load() >= kSendTimeoutTicks) TimeoutExit(false);
}

std::uint8_t OpenLink() {
  RuntimeState& door = Runtime();
  if (door.LinkOpened) return 255;
  door.LinkOpened = true;
  if (door.LocalMode) return 0;
  const std::uint8_t result = SelectLink();
  if (result == 0) {
    platform::SetIdleDescriptors(platform::IdleSource::Line, Line()->WakeDescriptors());
    platform::SetIdleHeldInput(platform::IdleSource::Line, &LineHolding);
    if (door.WatchCarrier) SetHangupAction(&OnHangupSignal);
    SetChildLineHandOver(
        {&BeginChildLine, &ChildLineEnvironment, &EndChildLine, &ChildLineHangupDescriptors});
  }
  return result;
}

std::uint8_t SelectLink() {
  RuntimeState& door = Runtime();
  if ((door.CommFlags & 1) != 0) {
    InternalOpen();
    return 0;
  }
  // The FOSSIL driver the settings name, unless the start-up was handed a
  // line and installed one already.
  if (!platform::FossilInstalled()) platform::InstallFossil(platform::FossilFromEnvironment());
  platform::Registers regs;
  regs.ax = 0x0400;
  regs.dx = door.FossilPort;
  platform::FossilInterrupt(regs);
  if (regs.ax == platform::kFossilSignature) {
    FossilOpen();
    return 0;
  }
  if ((door.CommFlags & 2) != 0) return 31;
  InternalOpen();
  return 0;
}

void FossilOpen() { Install(std::make_unique<FossilDriverLine>(platform::CurrentFossil())); }

void InternalOpen() { Install(std::make_unique<InternalUartLine>()); }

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
  if (platform::HangupSignalled()) carrier = false;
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
  if (!ByteWaiting()) return 0;
  return CurrentLine()->Receive();
}

void PurgeInput() {
  if (CallerLine* line = CurrentLine()) line->PurgeInput();
}

std::vector<std::string> ChildLineEnvironment() {
  CallerLine* line = CurrentLine();
  if (Runtime().LocalMode || line == nullptr) return {};
  return line->ChildEnvironment();
}

std::vector<int> ChildLineHangupDescriptors() {
  CallerLine* line = CurrentLine();
  if (Runtime().LocalMode || !Runtime().WatchCarrier || line == nullptr) return {};
  return line->WakeDescriptors();
}

void BeginChildLine() {
  CallerLine* line = CurrentLine();
  if (!Runtime().LocalMode && line != nullptr) line->Release();
}

void EndChildLine() {
  CallerLine* line = CurrentLine();
  if (!Runtime().LocalMode && line != nullptr) line->Retake();
}

}  // namespace reelhouse::door
