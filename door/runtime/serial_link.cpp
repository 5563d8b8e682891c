// The link to the caller: the FOSSIL driver when one answers, else our own
// interrupt-driven UART driver; opened once, closed by exit steps. What
// differs between them is in their CallerLine classes.
#include "door/runtime/serial_link.h"

#include <string>

#include "common/program_end.h"
#include "door/runtime/child_program.h"
#include "door/runtime/current_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/fossil_driver_line.h"
#include "door/runtime/internal_uart_line.h"
#include "door/runtime/multitasker.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/timeout_exit.h"
#include "platform/lines/fossil.h"
#include "platform/pc/dos_services.h"

namespace reelhouse::door {

namespace {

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

// The line is put in place before Open runs, so code that Open reaches through CurrentLine finds
// the new line and not the one before it.
void Install(std::unique_ptr<CallerLine> line) {
  UseLine(std::move(line));
  Line()->Open();
}

}  // namespace

void ResetLink() {
  platform::SetIdleDescriptors(platform::IdleSource::Line, {});
  platform::SetIdleHeldInput(platform::IdleSource::Line, nullptr);
  UseLine(nullptr);
  SetHangupAction({});
  SetChildLineHandOver({});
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

namespace {

// At most what a pipe takes without a reader, so handing it never waits.
constexpr std::size_t kMostHanded = 60 * 1024;

}  // namespace

std::vector<std::string> ChildLineEnvironment() {
  CallerLine* line = CurrentLine();
  if (Runtime().LocalMode || line == nullptr) return {};
  std::vector<std::string> entries = line->ChildEnvironment();
  if (!entries.empty()) {
    if (std::string pending = Runtime().HandedToChild.PipeEntry(); !pending.empty())
      entries.push_back(std::move(pending));
  }
  return entries;
}

std::vector<int> ChildLineHangupDescriptors() {
  CallerLine* line = CurrentLine();
  if (Runtime().LocalMode || !Runtime().WatchCarrier || line == nullptr) return {};
  return line->WakeDescriptors();
}

void BeginChildLine() {
  CallerLine* line = CurrentLine();
  if (Runtime().LocalMode || line == nullptr) return;
  line->Release();
  ++Runtime().KeysForgotten;
  // What the door took from the line and has not read (the receiver's
  // first request typed right behind the choice of protocol) is the child's.
  Runtime().HandedToChild.Keep(line->TakeReceived(kMostHanded));
}

void EndChildLine() {
  CallerLine* line = CurrentLine();
  if (Runtime().LocalMode || line == nullptr) return;
  line->Retake();
  ++Runtime().KeysForgotten;
  // What the child did not read comes back, in front of anything since.
  line->PutBack(Runtime().HandedToChild.TakeBack());
}

}  // namespace reelhouse::door
