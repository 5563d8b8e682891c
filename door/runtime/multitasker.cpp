// Multitasker detection, the time-slice release slots, the timer tick hook
// and the start-up facts recorded with them.
#include "door/runtime/multitasker.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>

#include "common/program_end.h"
#include "door/runtime/door_runtime.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/dos_services.h"
#include "platform/timer.h"

namespace reelhouse::door {

namespace {

using Slot = void (*)();

void Nothing() {}

// Every general register and DS and ES are zero; only AX says what is asked.
void Issue(std::uint8_t vector, std::uint16_t ax) {
  platform::Registers regs;
  regs.ax = ax;
  platform::DosInterrupt(vector, regs);
}

struct MultitaskerData {
  std::uint8_t type = kMultitaskerDos;
  bool active = false;
  Slot release = &Nothing;
  Slot beginCritical = &Nothing;
  Slot endCritical = &Nothing;
  std::uint32_t lastRelease = 0;
  const volatile std::uint8_t* dosBusy = nullptr;
  std::atomic<platform::InterruptHandler> savedTimerVector{nullptr};
  bool installed = false;
  bool signalActedOn = false;
  std::function<void()> hangupAction;
  std::function<void()> releaseHookForTest;
};

MultitaskerData& Data() {
  static MultitaskerData data;
  return data;
}

// A rate-limited release gives the slice away at most once every 4 ticks; the
// difference is taken signed, so nothing is released before TickCount reaches 4.
template <std::uint8_t Vector, std::uint16_t Ax>
void RateLimitedRelease() {
  MultitaskerData& data = Data();
  const std::uint32_t now = Door().TickCount.load();
  if (static_cast<std::int32_t>(now - data.lastRelease) >= 4) {
    Issue(Vector, Ax);
    data.lastRelease = now;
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

void Detect() {
  MultitaskerData& data = Data();
  data.beginCritical = &Nothing;
  data.endCritical = &Nothing;
  if (DesqviewPresent()) {
    data.type = kMultitaskerDesqview;
    data.active = true;
    data.release = &RateLimitedRelease<0x15, 0x1000>;
    data.beginCritical = &Call<0x15, 0xDE1C>;
    data.endCritical = &Call<0x15, 0x101C>;
    return;
  }
  if (WindowsEnhanced()) {
    data.type = kMultitaskerWindows;
    data.active = true;
    data.release = &RateLimitedRelease<0x2F, 0x1680>;
    data.beginCritical = &Call<0x2F, 0x1681>;
    data.endCritical = &Call<0x2F, 0x1682>;
    return;
  }
  data.active = false;
  platform::Registers regs;
  regs.ax = 0x3001;
  platform::DosInterrupt(0x21, regs);
  const std::uint8_t major = regs.ax & 0xFF;
  if (major == 10 || major == 20) {
    data.type = kMultitaskerOs2;
    data.release = &RateLimitedRelease<0x2F, 0x1680>;
  } else if (major == 5) {
    data.type = kMultitaskerDos5;
    data.release = &RateLimitedRelease<0x2F, 0x1680>;
  } else {
    data.type = kMultitaskerDos;
    data.release = &DosIdleRelease;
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
  DoorState& door = Door();
  const std::string host = OwnHostPath(argv0);
  std::string dos = platform::DosPathOfHost(host);
  if (dos == host && !host.empty() && host.front() != '/') dos = platform::DosFullPath(host);
  door.ProgramPath = dos;
  const std::string_view path = door.ProgramPath.view();
  const std::size_t split = path.find_last_of("\\/:");
  door.ProgramDir = split == std::string_view::npos ? std::string_view() : path.substr(0, split + 1);
}

void DefaultHangupAction() {
  DoorState& door = Door();
  if (!door.LocalMode) door.HungUp = true;
  EndProgram(0);
}

// Signals only raise flags; the door acts on them here, in its main flow,
// and only once, so that exit steps that wait do not end the program again.
void ActOnSignals() {
  MultitaskerData& data = Data();
  if (data.signalActedOn) return;
  if (platform::TerminateSignalled()) {
    data.signalActedOn = true;
    EndProgram(0);
  }
  if (platform::HangupSignalled()) {
    data.signalActedOn = true;
    if (data.hangupAction) {
      data.hangupAction();
    } else {
      DefaultHangupAction();
    }
  }
}

}  // namespace

void TickHook() {
  DoorState& door = Door();
  door.TicksLeft.fetch_sub(1);
  door.IdleTicks.fetch_add(1);
  door.TickCount.fetch_add(1);
  if (platform::InterruptHandler previous = Data().savedTimerVector.load()) previous();
}

void TimerExitStep() {
  MultitaskerData& data = Data();
  if (!data.installed) return;
  platform::SetTimerVector(data.savedTimerVector.load());
  data.installed = false;
}

void MultitaskerStartup(const char* argv0) {
  MultitaskerData& data = Data();
  data.lastRelease = 0;
  data.signalActedOn = false;
  // A start-up run again (tests) must not chain the hook to itself.
  TimerExitStep();

  AddExitStep(&TimerExitStep);
  data.savedTimerVector.store(platform::TimerVector());
  platform::SetTimerVector(&TickHook);
  data.installed = true;
  platform::InstallSignalHandlers();

  DoorState& door = Door();
  const platform::DosDate date = platform::CurrentClock().Today();
  const platform::DosTime time = platform::CurrentClock().Now();
  door.StartDate = {date.year, date.month, date.day, date.dayOfWeek};
  door.StartTime = {time.hour, time.minute, time.second, time.hundredths};

  RecordProgramPath(argv0);

  platform::Registers regs;
  regs.ax = 0x3400;
  platform::DosInterrupt(0x21, regs);
  data.dosBusy = platform::InDosFlagAddress();

  Detect();
}

std::uint8_t MultitaskerType() { return Data().type; }
bool MultitaskerActive() { return Data().active; }
std::uint32_t LastRelease() { return Data().lastRelease; }

void ReleaseTimeSlice() {
  MultitaskerData& data = Data();
  if (data.releaseHookForTest) {
    data.releaseHookForTest();
  } else {
    data.release();
  }
  ActOnSignals();
}

void BeginCritical() { Data().beginCritical(); }
void EndCritical() { Data().endCritical(); }

std::uint8_t DosBusyFlag() {
  const volatile std::uint8_t* flag = Data().dosBusy;
  return flag != nullptr ? *flag : 0;
}

void SetHangupAction(std::function<void()> action) { Data().hangupAction = std::move(action); }

void SetReleaseTimeSliceHookForTest(std::function<void()> hook) {
  Data().releaseHookForTest = std::move(hook);
}

}  // namespace reelhouse::door
