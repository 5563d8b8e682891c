#pragma once
// The runtime's own record: DoorState (what the dialogue reads) and everything
// else the runtime keeps for the run -- the command line's and the drop
// file's findings, the terminal's settings, the serial link and its line, the
// multitasker's slots, the tick hook, the node folders held. One instance for
// the whole program, so a test starts afresh by resetting this one record.
// Runtime files and their tests include this; the dialogue does not.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/pstring.h"
#include "door/runtime/caller_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/put_back_bytes.h"

namespace reelhouse::door {

class InternalUartLine;

// DisplayMode values, per side.
inline constexpr std::uint8_t kModeNone = 0;
inline constexpr std::uint8_t kModeAscii = 1;
inline constexpr std::uint8_t kModeAnsi = 2;
inline constexpr std::uint8_t kModeAvatar = 3;
inline constexpr std::uint8_t kModeDirectVideo = 4;

// The caller's character set as a drop file names it.
enum class DropFileCharset : std::uint8_t { kNone, kCp437, kUtf8 };

// LinkType values.
inline constexpr std::uint8_t kLinkNone = 0;
inline constexpr std::uint8_t kLinkInternal = 2;
inline constexpr std::uint8_t kLinkFossil = 3;

// The serial link's part of a child's run, installed when the link opens:
// release takes the line's receive handler out of force, environment gives
// the entries that tell the child where the line is, retake puts the handler
// back after the child. Any of them may be empty.
struct ChildLineHandOver {
  std::function<void()> release;
  std::function<std::vector<std::string>()> environment;
  std::function<void()> retake;
  // The line's descriptors whose hang-up is the caller gone while the child
  // has the line; empty when the carrier is not watched.
  std::function<std::vector<int>()> hangupDescriptors;
};

// The locks on the node's folders (the home, where the door read
// reelhous.ctl, and the download folder): descriptors of the folders
// themselves, -1 when not held. Let go when the record is.
struct FolderLocks {
  std::array<int, 2> fd{-1, -1};

  FolderLocks() = default;
  ~FolderLocks() { Release(); }
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;
  void Release();
};

struct RuntimeState : DoorState {
  // Command-line and drop-file bookkeeping.
  bool DropFileGiven = false;
  bool ComPortGiven = false;
  bool UartGiven = false;
  bool LocalForced = false;
  bool NameGiven = false;
  bool MaxTimeGiven = false;
  bool HallOfFamePathGiven = false;
  bool OptionAGiven = false;
  bool OptionBGiven = false;
  bool DropFileLocal = false;
  bool PcBoardSysUsed = false;

  // Caller and time.
  PString<39> CallerName;
  bool CallerNameKnown = false;
  PString<39> CallerExtra;
  bool CallerExtraKnown = false;
  std::uint8_t ScreenLength = 24;
  std::int16_t TimeLeftMinutes = 0;
  bool TimeLimitKnown = false;
  std::uint8_t MaxTimeMinutes = 0;
  // Counted by the timer hook on its own thread, as TicksLeft is: each
  // counter is one indivisible 32-bit value.
  std::atomic<std::uint32_t> IdleTicks{0};
  std::atomic<std::uint32_t> TickCount{0};
  // Keys read by DoorReadKey, from either side, and how often held keys were
  // thrown away or handed on: what a KeysInHand mark is taken against.
  std::uint64_t KeysRead = 0;
  std::uint64_t KeysForgotten = 0;

  // Mode and display.
  bool LocalMode = true;
  bool LocalEcho = false;
  bool LocalBellOff = false;
  bool WatchCarrier = true;
  bool LocalColour = false;
  bool RemoteColour = false;
  std::uint8_t LocalEmulation = kModeDirectVideo;
  std::uint8_t RemoteEmulation = kModeAnsi;

  // Serial-link configuration.
  std::uint16_t FossilPort = 0;
  std::uint8_t Irq = 4;
  std::uint16_t PortBase = 0x3F8;
  std::uint16_t IrqVector = 0x0C;
  std::uint8_t PicMask1 = 0xEF;
  std::uint8_t PicMask2 = 0x00;
  bool IrqOnSlave = false;
  std::uint8_t CommFlags = 0;  // bit 0 never FOSSIL, bit 1 FOSSIL required, bit 2 deinit FOSSIL at exit
  bool LinkOpened = false;
  std::uint8_t LinkType = kLinkNone;
  PString<79> LinkDescription = " No Comm";
  bool HungUp = false;
  // The line a DOOR32.SYS handed over: comm type 1 (a tty) or 2 (a socket,
  // or standard input and output for handle -1) and its handle; type 0 when
  // the file's line is not used.
  std::uint8_t Door32CommType = 0;
  std::int32_t Door32CommHandle = -1;
  // A drop file that names the caller's line (DOOR32.SYS, BBSDEV.DRP), for
  // the end of the parse: what it said ("Door32.Sys comm type 2, handle 5";
  // empty when no such file was read), the line it gives as a FOSSIL line in
  // REELHOUSE_FOSSIL's form ("stdio", "fd:N", "fd:N:raw") or as a tty's
  // descriptor for the internal driver (-1: none), and whether the sysop's
  // REELHOUSE_FOSSIL was taken instead.
  std::string DropLineSource;
  std::string DropLineFossil;
  std::int32_t DropLineTty = -1;
  bool DropLineBySysop = false;
  // BBSDEV.DRP was read (from BBSDEV_DRP): drop-file options on the command
  // line are passed over.
  bool BbsDevUsed = false;
  // What a BBSDEV.DRP said of the caller's terminal: its character set
  // (none: REELHOUSE_CALLER_CHARSET decides) and that it has no ANSI.
  DropFileCharset CallerCharsetGiven = DropFileCharset::kNone;
  bool CallerAsciiOnly = false;

  // Drop file and start-up facts.
  PString<79> DropFilePath;
  // The full name of the text drop file that ReadDropLine reads.
  PString<79> TextDropFile;
  std::array<std::uint16_t, 4> StartTime{};  // hour, minute, second, hundredths
  std::array<std::uint16_t, 4> StartDate{};  // year, month, day, day of week
  PString<79> ProgramPath;
  PString<67> ProgramDir;

  // Validated and stored; nothing reads them.
  std::uint8_t HallOfFameLimit = 20;
  PString<79> HallOfFamePath;
  std::uint16_t OptionAValue = 10;

  // Terminal, input and status line.
  std::uint8_t WindowLeft = 1, WindowTop = 1, WindowRight = 80, WindowBottom = 24;
  std::uint8_t SavedCursorX = 1, SavedCursorY = 1;
  std::uint8_t AvatarWindow = 0;
  std::uint8_t StatusLineMode = 1;
  std::array<std::uint8_t, 16> AnsiColour{30, 34, 32, 36, 31, 35, 33, 37, 30, 34, 32, 36, 31, 35, 33, 37};
  // The attribute last set on each channel, and the console's at start-up.
  std::uint8_t RemoteAttr = 0x07, LocalAttr = 0x07, StartAttr = 0x07;
  // The local text output was reopened on the DOS standard output (for a
  // console ANSI or AVATAR driver); only the start-up goes back to direct video.
  bool LocalOutputStdout = false;

  // What the multitasker detection found, and the three operation slots it
  // filled; until it runs they do nothing.
  std::uint8_t MultitaskerType = 0;
  bool MultitaskerActive = false;
  void (*ReleaseSlot)() = nullptr;
  void (*BeginCriticalSlot)() = nullptr;
  void (*EndCriticalSlot)() = nullptr;
  std::uint32_t LastRelease = 0;  // TickCount at the last rate-limited release
  const volatile std::uint8_t* DosBusy = nullptr;
  // The handler TickHook chains to (read on the tick thread), and whether the
  // hook is on the vector now.
  std::atomic<void (*)()> SavedTimerVector{nullptr};
  bool TimerHooked = false;
  // A signal is acted on once; what a hang-up does when the line said.
  bool SignalActedOn = false;
  std::function<void()> HangupAction;

  // The line's part of every child's run, and the bytes the door had taken
  // from the line when the child took it over.
  ChildLineHandOver ChildLine;
  HandedBytes HandedToChild;

  // The six file-name slots: information document, hall-of-fame text and
  // data, log, program name, version.
  std::array<PString<79>, 6> FileNameSlots{"VANEINFO.DOC", "VANEHOF.TXT", "VANEHOF.DAT",
                                           "DRL.LOG",      "REELHOUSE",   "1.00"};

  // Seeded from the time of day at start-up; the sysop's line noise draws from it.
  std::mt19937 Random;

  // The node's folders, held for as long as the door runs.
  FolderLocks HeldFolders;

  // The internal driver's line whose handler is on the UART's vector: what
  // the handler reaches, as an interrupt handler reached the program's data.
  std::atomic<InternalUartLine*> UartHandlerLine{nullptr};

  // The caller's line the serial link works through (null in local mode and
  // before the link opens). Last, so that a line ending with the record
  // still finds the rest of it.
  std::unique_ptr<CallerLine> Line;
};

// The one instance, alive for the whole program and never destroyed: exit
// steps and device threads may still reach it while the program ends.
[[nodiscard]] RuntimeState& Runtime();

// Puts every field back to its initial value in the same instance, so a
// reference taken before stays good: the line goes (its descriptors leave
// the idle wait first), the node folders are let go. For tests.
void ResetDoorState();

}  // namespace reelhouse::door
