// Multitasker detection, the time-slice release slots, the timer tick hook
// and the start-up facts recorded with them.
#include "door/runtime/multitasker.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>

#include "common/program_end.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "platform/dos/dos_path.h"
#include "platform/host/clock.h"
#include "platform/pc/dos_services.h"
#include "platform/pc/timer.h"

namespace reelhouse::door {

namespace {

void Nothing() {}

// Every general register and DS and ES are zero; only AX says what is asked.
void Issue(std::uint8_t vector, std::uint16_t ax) {
  platform::Registers regs;
  regs.ax = ax;
  platform::DosInterrupt(vector, regs);
}

// A rate-limited release gives the slice away at most once every 4 ticks; the
// difference is taken signed, so nothing is released before TickCount reaches 4.
template <std::uint8_t Vector, std::uint16_t Ax>
void RateLimitedRelease() {
  RuntimeState& door = Runtime();
  const std::uint32_t now = door.TickCount.load();
  if (static_cast<std::int32_t>(now - door.LastRelease) >= 4) {
    Issue(Vector, Ax);
    door.LastRelease = now;
  }
}

void DosIdleRelease() {
  platform::Registers regs;
  platform::DosInterrupt(0x28, regs);
}

template <std::uint8_t Vector, std::uint16_t Ax>
void Call() {
  Issue(Vector, Ax);
}

bool DesqviewPresent() {
  platform::Registers regs;
  regs.ax = 0x2B01;
  regs.cx = 0x4445;  // "DE"
  regs.dx = 0x5351;  // "SQ"
  platform::DosInterrupt(0x21, regs);
  return (regs.ax & 0xFF) != 0xFF;
}

bool WindowsEnhanced() {
  platform::Registers regs;
  regs.ax = 0x1600;
  platform::DosInterrupt(0x2F, regs);
  const std::uint8_t al = regs.ax & 0xFF;
  return al != 0x00 && al != 0x01 && al != 0x80 && al != 0xFF;
}

// A multitasker found: its type and its three calls, each on its interrupt
// with AX saying what is asked.
template <std::uint8_t Vector, std::uint16_t Release, std::uint16_t Begin, std::uint16_t End>
void UseMultitasker(std::uint8_t type) {
  RuntimeState& door = Runtime();
  door.MultitaskerType = type;
  door.MultitaskerActive = true;
  door.ReleaseSlot = &RateLimitedRelease<Vector, Release>;
  door.BeginCriticalSlot = &Call<Vector, Begin>;
  door.EndCriticalSlot = &Call<Vector, End>;
}

void Detect() {
  RuntimeState& door = Runtime();
  door.BeginCriticalSlot = &Nothing;
  door.EndCriticalSlot = &Nothing;
  if (DesqviewPresent()) return UseMultitasker<0x15, 0x1000, 0xDE1C, 0x101C>(kMultitaskerDesqview);
  if (WindowsEnhanced()) return UseMultitasker<0x2F, 0x1680, 0x1681, 0x1682>(kMultitaskerWindows);
  door.MultitaskerActive = false;
  platform::Registers regs;
  regs.ax = 0x3001;
  platform::DosInterrupt(0x21, regs);
  const std::uint8_t major = regs.ax & 0xFF;
  if (major == 10 || major == 20) {
    door.MultitaskerType = kMultitaskerOs2;
    door.ReleaseSlot = &RateLimitedRelease<0x2F, 0x1680>;
  } else if (major == 5) {
    door.MultitaskerType = kMultitaskerDos5;
    door.ReleaseSlot = &RateLimitedRelease<0x2F, 0x1680>;
  } else {
    door.MultitaskerType = kMultitaskerDos;
    door.ReleaseSlot = &DosIdleRelease;
  }
}

// The running program's own file: the kernel's record of it, or argv[0] when
// that cannot be read.
std::string OwnHostPath(const char* argv0) {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
  return argv0 != nullptr ? std::string(argv0) : std::string();
}

void RecordProgramPath(const char* argv0) {
  RuntimeState& door = Runtime();
  const std::string host = OwnHostPath(argv0);
  std::string dos = platform::DosPathOfHost(host);
  if (dos == host && !host.empty() && host.front() != '/') dos = platform::DosFullPath(host);
  door.ProgramPath = dos;
  const std::string_view path = door.ProgramPath.view();
  const std::size_t split = path.find_last_of("\\/:");
  door.ProgramDir = split == std::string_view::npos ? std::string_view() : path.substr(0, split + 1);
}

void DefaultHangupAction() {
  RuntimeState& door = Runtime();
  if (!door.LocalMode) door.HungUp = true;
  EndProgram(0);
}

// Signals only raise flags; the door acts on them here, in its main flow,
// and only once, so that exit steps that wait do not end the program again.
void ActOnSignals() {
  RuntimeState& door = Runtime();
  if (door.SignalActedOn) return;
  if (platform::TerminateSignalled()) {
    door.SignalActedOn = true;
    EndProgram(0);
  }
  if (platform::HangupSignalled()) {
    door.SignalActedOn = true;
    if (door.HangupAction) {
      door.HangupAction();
    } else {
      DefaultHangupAction();
    }
  }
}

}  // namespace

void TickHook() {
  RuntimeState& door = Runtime();
  door.TicksLeft.fetch_sub(1);
  door.IdleTicks.fetch_add(1);
  door.TickCount.fetch_add(1);
  if (platform::InterruptHandler previous = door.SavedTimerVector.load()) previous();
}

void TimerExitStep() {
  RuntimeState& door = Runtime();
  if (!door.TimerHooked) return;
  platform::SetTimerVector(door.SavedTimerVector.load());
  door.TimerHooked = false;
}

void MultitaskerStartup(const char* argv0) {
  RuntimeState& door = Runtime();
  door.LastRelease = 0;
  door.SignalActedOn = false;
  // A start-up run again (tests) must not chain the hook to itself.
  TimerExitStep();

  AddExitStep(&TimerExitStep);
  door.SavedTimerVector.store(platform::TimerVector());
  platform::SetTimerVector(&TickHook);
  door.TimerHooked = true;
  platform::InstallSignalHandlers();

  const platform::DosDate date = platform::CurrentClock().Today();
  const platform::DosTime time = platform::CurrentClock().Now();
  door.StartDate = {date.year, date.month, date.day, date.dayOfWeek};
  door.StartTime = {time.hour, time.minute, time.second, time.hundredths};

  RecordProgramPath(argv0);

  platform::Registers regs;
  regs.ax = 0x3400;
  platform::DosInterrupt(0x21, regs);
  door.DosBusy = platform::InDosFlagAddress();

  Detect();
}

void DetectMultitasker() { Detect(); }

std::uint8_t MultitaskerType() { return Runtime().MultitaskerType; }
bool MultitaskerActive() { return Runtime().MultitaskerActive; }
std::uint32_t LastRelease() { return Runtime().LastRelease; }

void ReleaseTimeSlice() {
  if (void (*slot)() = Runtime().ReleaseSlot) slot();
  ActOnSignals();
}

void BeginCritical() {
  if (void (*slot)() = Runtime().BeginCriticalSlot) slot();
}
void EndCritical() {
  if (void (*slot)() = Runtime().EndCriticalSlot) slot();
}

std::uint8_t DosBusyFlag() {
  const volatile std::uint8_t* flag = Runtime().DosBusy;
  return flag != nullptr ? *flag : 0;
}

void SetHangupAction(std::function<void()> action) { Runtime().HangupAction = std::move(action); }

}  // namespace reelhouse::door
