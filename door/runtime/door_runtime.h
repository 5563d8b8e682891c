#pragma once
// The door runtime as the dialogue sees it: the one DoorState record and the
// Door... operations. The dialogue includes nothing else of the runtime.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/pstring.h"

namespace reelhouse::door {

// Timer ticks: 18.2 a second, 1092 a minute.
inline constexpr std::int32_t kTicksPerMinute = 1092;

// What the dialogue reads of the door's state. The rest of the record is the
// runtime's own (runtime_state.h); the dialogue has no business there.
struct DoorState {
  // The caller's terminal may be offered AVATAR (A+, or DOOR32.SYS emulation 2).
  bool AvatarAllowed = false;
  // Counted down by the timer hook on its own thread: one indivisible 32-bit value.
  std::atomic<std::int32_t> TicksLeft{1440 * kTicksPerMinute};
};

// The one instance, alive for the whole program; the dialogue only reads it.
[[nodiscard]] const DoorState& Door();

// Terminal output: every request goes to the caller's side and/or the local
// screen, each by its own emulation.
void DoorWrite(std::string_view text, bool newline);
// A label and its text, written as one line.
struct DoorLine {
  std::string_view label, text;
};
// Lines the door has ready at once, each as DoorWrite(label + text, true)
// writes it (255 characters of it, its CR LF among them), in one send to the
// caller and one write to the local screen.
void DoorWriteLines(std::initializer_list<DoorLine> lines);
void DoorGotoXY(std::uint8_t x, std::uint8_t y);
void DoorTextColor(std::uint8_t colourAttr, std::uint8_t monoAttr);
void DoorTextBackground(std::uint8_t colour);
void DoorClearScreen();
void DoorWindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2);
// Text an archive named (a member name) as it may go to the caller: where
// the caller's terminal gets the door's bytes as they are (not translated
// for UTF-8), 80h-9Fh become "?", since an 8-bit terminal takes them for C1
// controls (9Bh is CSI).
[[nodiscard]] std::string DoorArchiveText(std::string_view text);

// Input, with the inactivity and carrier watch and the sysop's keys.
[[nodiscard]] char DoorReadKey();
[[nodiscard]] bool DoorKeyPressed();
void DoorReadLine(PString<255>& line);

// Keys typed ahead: a mark of the caller's keys the door holds now, and
// later whether every key the door has read since (from either side) was
// one of them. What a file held at the mark is then what a read made once
// that key had come would have found, so it may answer the key in place of
// a fresh read: the caller asked before it was read. The keys held are
// counted before anything is read, so a key that comes during the read is
// not one of them. Throwing held keys away or handing them to a child ends
// every mark.
struct KeysInHand {
  std::uint64_t generation = 0;
  std::uint64_t upTo = 0;  // the number of the last key in hand
  std::uint64_t held = 0;  // how many the caller had typed ahead
};
[[nodiscard]] KeysInHand MarkKeysInHand();
[[nodiscard]] bool KeysReadWithin(const KeysInHand& mark);

// The display-mode menu, offered with the given choice keys (ASCII alone to a
// caller whose BBSDEV.DRP says the terminal has no ANSI).
void ChooseDisplayMode(std::string_view choices);

// Holds the node's folders for as long as the door runs: its home (the
// current directory, where reelhous.ctl was read) and DownloadDir (a DOS path
// from the control file). When another running door holds either, says so
// on the local screen and in the log and ends at once.
void DoorHoldNodeFolders(std::string_view downloadDir);

// The command tail a child gets: at most this many characters.
inline constexpr std::size_t kDoorCommandTailLength = 126;

// Runs COMSPEC with the command tail and waits for it; gives the child's exit
// code (-1 when it could not start). The current drive and directory
// afterwards are the child's.
int DoorRunChild(std::string_view tail);

// Tells the sysop what the caller need not see: the text on the local screen
// only, an entry in the log (the program's name, the heading with the time,
// the text), and standard error unless that is the caller's own line.
void DoorReportToSysop(std::string_view heading, std::string_view text);

// Waits as DoorReadKey does (the bell, the time-out and the carrier watch
// included) until a key from either side is waiting, and leaves it waiting.
void DoorAwaitKey();

// Files by their DOS path, for the dialogue's clean-up: the full path, whether
// the file is there, and erasing it (the DOS result; 0 when erased).
[[nodiscard]] std::string DoorFullPath(std::string_view dosPath);
[[nodiscard]] bool DoorFileExists(std::string_view dosPath);
std::uint16_t DoorEraseFile(std::string_view dosPath);

}  // namespace reelhouse::door
