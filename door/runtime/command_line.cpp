/*
 * Turns the argument list into settings in the one runtime record, then opens the link. Order
 * matters: each option acts on what the BBSDEV.DRP and the arguments before it left there, so a
 * later option can be refused, skipped or capped because of an earlier one. Options with a slash
 * are checked and stored one at a time; what depends on several of them, such as local mode, port
 * values and the tick count, is settled after the last. Checks that fail leave through AbortDoor,
 * and the code after them relies on it not returning.
 */
#include "door/runtime/command_line.h"

#include <cctype>
#include <optional>
#include <string_view>

#include "common/pstring.h"
#include "door/runtime/abort_door.h"
#include "door/runtime/bbsdev_drop_file.h"
#include "door/runtime/com_port_tables.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/drop_file_line.h"
#include "door/runtime/drop_files.h"
#include "door/runtime/file_helpers.h"
#include "door/runtime/file_name_slots.h"
#include "door/runtime/number_text.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/serial_link.h"

namespace reelhouse::door {

namespace {

constexpr std::uint8_t kDuplicate = 7;

void AbortIfDuplicate(bool duplicate) {
  if (duplicate) AbortDoor(kDuplicate);
}

// An option that only sets a switch: given twice, it is refused.
void SetOnce(bool& flag, bool value = true) {
  // The flag itself records that the option was given, so it must start at the opposite value: /K
  // stores false in WatchCarrier, which therefore has to start true.
  AbortIfDuplicate(flag == value);
  flag = value;
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Valid only for a character IsHexDigit accepted: 'b' becomes 'B' - 'A' + 10 = 11.
int HexValue(char c) { return c <= '9' ? c - '0' : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10; }

// The option's value: the rest after the letter, one ':' right after it skipped.
std::string_view OptionValue(std::string_view argument) {
  // Needs at least two characters, which the parse loop ensures for slash options. "/N:Ann" and
  // "/NAnn" both give "Ann".
  std::string_view value = argument.substr(2);
  if (!value.empty() && value[0] == ':') value.remove_prefix(1);
  return value;
}

void TakeComPort(std::string_view argument) {
  RuntimeState& door = Runtime();
  if (door.DropFileLocal) return;  // the drop file's local caller wins
  // /C and /I exclude each other as well as themselves: either one after the other counts as a
  // duplicate.
  AbortIfDuplicate(door.ComPortGiven || door.UartGiven);
  door.ComPortGiven = true;
  // Catches /L before /C; the opposite order is caught in FinishParse.
  if (door.LocalForced) AbortDoor(16);
  door.LocalMode = false;
  // Only the last character counts, so "/C2" and "/C:2" are alike. A bare "/C" ends in the letter
  // itself and is refused with code 13.
  const char digit = argument.back();
  if (digit < '1' || digit > '8') AbortDoor(13);
  // Stored from zero: '2' gives 1. COM2 and COM4 (1 and 3) take IRQ 3; for the others the Irq
  // already in the record stays.
  door.FossilPort = static_cast<std::uint16_t>(digit - '1');
  if (door.FossilPort == 1 || door.FossilPort == 3) door.Irq = 3;
}

void TakeUart(std::string_view argument) {
  RuntimeState& door = Runtime();
  if (door.DropFileLocal) return;
  AbortIfDuplicate(door.ComPortGiven || door.UartGiven);
  door.UartGiven = true;
  if (door.LocalForced) AbortDoor(16);
  door.LocalMode = false;
  door.CommFlags |= 1;
  const std::string_view value = OptionValue(argument);
  // The value is one hex digit for the IRQ, a colon and exactly four hex digits of address.
  // "/I5:03E8" gives IRQ 5, vector 0x0D, master mask 0xDF and base 0x3E8.
  if (value.size() != 6 || !IsHexDigit(value[0]) || value[1] != ':') AbortDoor(17);
  // One hex digit is 0 to 15, so it cannot index past the 16-entry tables below.
  door.Irq = static_cast<std::uint8_t>(HexValue(value[0]));
  door.IrqVector = IrqVectorTable[door.Irq];
  door.PicMask1 = PicMask1Table[door.Irq];
  door.PicMask2 = PicMask2Table[door.Irq];
  door.IrqOnSlave = door.Irq >= 8;
  const std::string_view address = value.substr(2);
  std::uint16_t base = 0;
  for (const char c : address) {
    if (!IsHexDigit(c)) AbortDoor(18, address);
    // Four digits fill 16 bits at most, so nothing is lost: 03E8 runs through 0, 3, 62 and 1000.
    base = static_cast<std::uint16_t>(base * 16 + HexValue(c));
  }
  door.PortBase = base;
}

void TakeOptionA(std::string_view argument) {
  RuntimeState& door = Runtime();
  SetOnce(door.OptionAGiven);
  const std::string_view value = OptionValue(argument);
  // The value stored when the option comes without one.
  std::uint16_t number = 10;
  if (!value.empty()) {
    const std::optional<std::int32_t> parsed = ParseWholeNumber(value);
    if (!parsed) AbortDoor(19);
    number = static_cast<std::uint16_t>(*parsed);
  }
  if (number < 5) AbortDoor(20);
  door.OptionAValue = number;
}

void TakeHallOfFameLimit(std::string_view argument) {
  RuntimeState& door = Runtime();
  // There is no separate flag: accepted limits are 1 to 19, so a value below 20 means the option
  // was already taken. The starting value must be 20 or more.
  AbortIfDuplicate(door.HallOfFameLimit < 20);
  if (argument.size() < 3) AbortDoor(2);
  const std::optional<std::int32_t> parsed = ParseWholeNumber(OptionValue(argument));
  if (!parsed) AbortDoor(11);
  if (*parsed < 1 || *parsed > 19) AbortDoor(12);
  door.HallOfFameLimit = static_cast<std::uint8_t>(*parsed);
}

void TakeHallOfFamePath(std::string_view argument) {
  RuntimeState& door = Runtime();
  AbortIfDuplicate(door.HallOfFamePathGiven);
  if (argument.size() < 3) AbortDoor(2);
  door.HallOfFamePathGiven = true;
  PString<255> path = OptionValue(argument);
  // Text without a dot is taken as a folder, and the standard file name is added after a
  // separator; with a dot it is used as the file's path.
  if (path.view().find('.') == std::string_view::npos) {
    AppendDirSeparator(path);
    path.append(HallOfFameTextName().view());
  }
  if (!PathUsable(path.view())) AbortDoor(8);
  door.HallOfFamePath = path.view();
}

void TakeMaxTime(std::string_view argument) {
  RuntimeState& door = Runtime();
  AbortIfDuplicate(door.MaxTimeGiven);
  if (argument.size() < 3) AbortDoor(2);
  const std::optional<std::int32_t> parsed = ParseWholeNumber(OptionValue(argument));
  if (!parsed) AbortDoor(kBadMaxTimeCode);
  door.MaxTimeGiven = true;
  door.MaxTimeMinutes = static_cast<std::uint8_t>(*parsed);
  // 16-bit subtraction: a cap of 0 or 1 gives 65534 or 65535 and caps nothing.
  const auto cap = static_cast<std::uint16_t>(door.MaxTimeMinutes - 2);
  // With 90 minutes left from the drop file, /Z:60 leaves 58; with 45 left it stays 45. Without a
  // drop file the time is the cap or 90, whichever is less, so /Z:120 gives 90.
  if (door.DropFileGiven) {
    door.TimeLeftMinutes =
        static_cast<std::int16_t>(MinWord(static_cast<std::uint16_t>(door.TimeLeftMinutes), cap));
  } else {
    // No drop file supplied a time, so this option makes the limit known; otherwise FinishParse
    // would not load the tick counter.
    door.TimeLimitKnown = true;
    door.TimeLeftMinutes = static_cast<std::int16_t>(MinWord(cap, 90));
  }
}

void TakeName(std::string_view argument) {
  RuntimeState& door = Runtime();
  AbortIfDuplicate(door.NameGiven);
  const std::string_view value = OptionValue(argument);
  // Returns before the flag is set, so a bare /N does not make a later /N with a name a duplicate.
  if (value.empty()) return;
  door.NameGiven = true;
  door.CallerNameKnown = true;
  std::string name(value.substr(0, 39));
  // Underscores stand for the blanks a command tail cannot carry inside one argument: "/N:Ann_Lee"
  // gives "Ann Lee".
  for (char& c : name) {
    if (c == '_') c = ' ';
  }
  door.CallerName = name;
}

// A board that names a BBSDEV.DRP in BBSDEV_DRP has the door read that one;
// a drop-file option of an older entry is not read, and not a duplicate.
bool PassedOverForBbsDev(std::string_view argument) {
  if (!Runtime().BbsDevUsed) return false;
  ReportToSysopTerminal(std::string(argument) + " passed over: the drop file is the BBSDEV.DRP that " +
                        kBbsDevVariable + " names");
  return true;
}

void TakeOption(std::string_view argument) {
  RuntimeState& door = Runtime();
  const char letter = UpCaseChar(argument[1]);
  // The cases that call AbortDoor need no break, because it ends the program.
  switch (letter) {
    case '3':
      AbortDoor(3, "Opus-CBCS 1.13 ");
    case '8':
      AbortDoor(3, "Sapphire BBS ");
    case '0':
      AbortDoor(3, "GT Power ");
    case 'U':
      AbortDoor(3, "UBBS ");
    case '9':
      if (PassedOverForBbsDev(argument)) return;
      // Marks a drop file as given without reading one here; a later /Z then caps the time already
      // in the record.
      return SetOnce(door.DropFileGiven);
    case 'A':
      return TakeOptionA(argument);
    case 'B':
      return SetOnce(door.OptionBGiven);
    case 'C':
      return TakeComPort(argument);
    case 'I':
      return TakeUart(argument);
    case 'K':
      return SetOnce(door.WatchCarrier, false);
    case 'L':
      return SetOnce(door.LocalForced);
    case 'N':
      return TakeName(argument);
    case 'Q':
      return SetOnce(door.LocalBellOff);
    case 'X':
      return TakeHallOfFameLimit(argument);
    case 'Y':
      return TakeHallOfFamePath(argument);
    case 'Z':
      return TakeMaxTime(argument);
    default:
      // The letter is tested first, so the report to the sysop is made only for a real drop-file
      // option.
      if (IsDropFileOption(letter) && !PassedOverForBbsDev(argument)) ReadDropFileOption(letter, argument);
      return;  // letters with no meaning are passed over
  }
}

void TakePlainArgument(std::string_view argument) {
  RuntimeState& door = Runtime();
  const char first = UpCaseChar(argument[0]);
  if (first == 'F') {
    // A '-' wins over a '+' in the same argument, while '@' is tested on its own: "F+@" sets bits
    // 2 and 4.
    if (argument.find('-') != std::string_view::npos) {
      door.CommFlags |= 1;
    } else if (argument.find('+') != std::string_view::npos) {
      door.CommFlags |= 2;
    }
    if (argument.find('@') != std::string_view::npos) door.CommFlags |= 4;
  } else if (first == 'A') {
    if (argument.find('+') != std::string_view::npos) door.AvatarAllowed = true;
  } else {
    // A lone "/" also ends here, since the parse loop sends it on as a plain argument.
    AbortDoor(2);
  }
}

void FinishParse() {
  RuntimeState& door = Runtime();
  // Only now are all options known, so this finds an /L that came after /C or /I.
  if (door.LocalForced && (door.ComPortGiven || door.UartGiven)) AbortDoor(16);
  if (door.LocalForced || door.DropFileLocal) door.LocalMode = true;
  door.LocalEcho = !door.LocalMode;
  // With /I these values are already set and must not be replaced by the standard ones. FossilPort
  // 1 with IRQ 3 gives base 0x2F8, vector 0x0B and mask 0xF7.
  if (!door.LocalMode && !door.UartGiven) {
    // Ports 5-8 have no standard base address: they are meant for a FOSSIL
    // driver, and the internal driver keeps the base it had.
    if (door.FossilPort < ComBaseTable.size()) door.PortBase = ComBaseTable[door.FossilPort];
    // The mask keeps the index inside the 16-entry tables whatever Irq holds.
    door.IrqVector = IrqVectorTable[door.Irq & 0x0F];
    door.PicMask1 = PicMask1Table[door.Irq & 0x0F];
  }
  if (!door.HallOfFamePathGiven) {
    PString<255> path = door.ProgramDir.view();
    path.append(HallOfFameTextName().view());
    door.HallOfFamePath = path.view();
  }
  // One 32-bit store: the tick hook never sees half of it.
  if (door.TimeLimitKnown)
    door.TicksLeft.store(static_cast<std::int32_t>(door.TimeLeftMinutes) * kTicksPerMinute);
  // Waits until local mode and the port values are settled, and comes before the link is opened.
  ConnectDropFileLine();
  const std::uint8_t linkResult = OpenLink();
  // A nonzero result is passed on as the abort code, so the link's results share AbortDoor's
  // numbering.
  if (linkResult != 0) AbortDoor(linkResult);
}

}  // namespace

void ParseCommandLine(const std::vector<std::string>& arguments) {
  RuntimeState& door = Runtime();
  // Cleared before any source is read; clearing later would lose what the drop file or an option
  // found.
  door.TimeLimitKnown = false;
  door.CallerNameKnown = false;
  door.CallerExtraKnown = false;
  door.ScreenLength = 24;
  // Before every argument: what follows acts on it as on a drop file before it.
  ReadBbsDevFromEnvironment();

  for (const std::string& whole : arguments) {
    // DOS split the command tail on blanks, so it never gave an empty argument.
    if (whole.empty()) continue;
    // Longer text is cut, not refused. The view points into the caller's string, which outlives
    // this pass of the loop.
    const std::string_view argument = std::string_view(whole).substr(0, kMaxArgumentLength);
    if (argument[0] == '/' && argument.size() > 1) {
      TakeOption(argument);
    } else {
      TakePlainArgument(argument);
    }
  }
  FinishParse();
}

}  // namespace reelhouse::door
