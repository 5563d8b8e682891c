/*
 * Reads a BBSDEV.DRP drop file and turns its lines into the door's runtime state. The file is
 * loaded whole, checked as UTF-8, split into lines and checked field by field; a fault ends the
 * door through AbortDoor. TakeLine, which picks the caller's connection, runs after the other
 * checks because it is the first step to change the runtime state. The environment entry point
 * only finds the path and hands it to the reader.
 */
#include "door/runtime/bbsdev_drop_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/program_end.h"
#include "door/runtime/abort_door.h"
#include "door/runtime/com_port_tables.h"
#include "door/runtime/door32_drop_file.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/drop_file_helpers.h"
#include "door/runtime/drop_file_line.h"
#include "door/runtime/file_helpers.h"
#include "door/runtime/runtime_state.h"
#include "platform/dos/dos_file.h"
#include "platform/host/clock.h"
#include "platform/terminal/console.h"
#include "platform/terminal/cp437_utf8.h"

namespace reelhouse::door {

namespace {

// AbortMessage turns this code into "Error in" and the file's name.
constexpr std::uint8_t kBadDropFile = 5;
// Fewer lines than this end the door; lines beyond them are ignored apart from the UTF-8 check.
constexpr std::size_t kFields = 19;

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing past U+10FFFF.
bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto first = static_cast<unsigned char>(text[i]);
    if (first < 0x80) {
      ++i;
      continue;
    }
    const auto lead = platform::ReadUtf8Lead(first);
    // Checked before the loop below, so a sequence cut off by the end of the text is refused and
    // text[i + k] stays in range.
    if (!lead || i + lead->length > text.size()) return false;
    char32_t code = lead->bits;
    for (std::size_t k = 1; k < lead->length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 0x29 = 0xE9.
      code = (code << 6) | (next & 0x3F);
    }
    if (!platform::WellFormedUtf8(code, *lead)) return false;
    i += lead->length;
  }
  return true;
}

// No control character (C0, DEL) and no blank at either end.
bool CleanField(std::string_view field) {
  // An empty field passes here; lines that must be filled are checked by the reader. A tab counts
  // as a control character, while bytes from 0x80 up pass as parts of UTF-8.
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return field.empty() || (field.front() != ' ' && field.back() != ' ');
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole decimal number without sign, at most the given value.
std::optional<std::uint32_t> Unsigned(std::string_view text, std::uint32_t most) {
  // Ten digits at most keep the sum far below the 64-bit limit, so it cannot wrap before it is
  // compared with the bound.
  if (!AllDigits(text) || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  if (value > most) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool SameLetters(std::string_view a, std::string_view b) {
  // The sizes are compared first, since std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return UpCaseChar(x) == UpCaseChar(y); });
}

// Days from 1970-01-01 to a date of the Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative year is shifted first: January of year 0 becomes
  // year -1 and era -1.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // Days before the month, counted from March: 0 for March, 31 for April, 61 for May.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 itself the era is 4 and the day of the era 135080: 584388 + 135080 - 719468 =
  // 0.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool LeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1970 UTC.
std::optional<std::int64_t> UtcTime(std::string_view text) {
  // The fixed length and separators make every substr below valid.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  // Unsigned takes digits only, so a sign or blank inside a part fails the whole time.
  const auto part = [&](std::size_t at, std::size_t size) { return Unsigned(text.substr(at, size), 9999); };
  const auto year = part(0, 4), month = part(5, 2), day = part(8, 2);
  const auto hour = part(11, 2), minute = part(14, 2), second = part(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  static constexpr std::array<unsigned, 12> kMonthDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes the table of month lengths.
  if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
  const unsigned monthDays = kMonthDays[*month - 1] + (*month == 2 && LeapYear(*year) ? 1 : 0);
  // A leap second counts as the last second of its minute.
  if (*day > monthDays || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return DaysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + std::min(*second, 59u);
}

// The file's lines: CR LF (or a bare LF) ends each; a last line without one
// counts too.
std::vector<std::string_view> SplitLines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. Empty lines are kept, so
  // later fields keep their numbers; a final line end adds no extra line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // One CR is dropped; another before it stays and fails CleanField.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<DropFileCharset> CharsetNamed(std::string_view name) {
  // Names match without regard to case; one in neither list gives nothing, and the reader then
  // refuses the file.
  for (const std::string_view alias : {"UTF-8", "csUTF8"}) {
    if (SameLetters(name, alias)) return DropFileCharset::kUtf8;
  }
  for (const std::string_view alias : {"IBM437", "cp437", "437", "csPC8CodePage437"}) {
    if (SameLetters(name, alias)) return DropFileCharset::kCp437;
  }
  return std::nullopt;
}

// The communications line: false when line 2 or 3 is not one of the
// format's, or one this door cannot use.
bool TakeLine(std::string_view type, std::string_view parameter) {
  RuntimeState& door = Runtime();
  const std::string source = "BBSDEV.DRP communications type " + std::string(type) +
                             (parameter.empty() ? "" : " " + std::string(parameter));
  const bool noParameter = type == "local" || type == "stdio";
  if (noParameter && !parameter.empty()) return false;
  std::optional<std::uint32_t> number;
  std::uint16_t uartBase = 0;
  if (type == "socket" || type == "serial") {
    // The bound is the largest 32-bit signed value, so the later cast to int keeps the number.
    number = Unsigned(parameter, 0x7FFFFFFF);
    if (!number) return false;
  } else if (type == "fossil") {
    number = Unsigned(parameter, 254);
    if (!number) return false;
  } else if (type == "uart") {
    // Four hexadecimal digits, a comma, the IRQ 0-15.
    if (parameter.size() < 6 || parameter[4] != ',') return false;
    // Upper-case digits only. "03F8" builds up as 0, 3, 63, 1016, which is 0x3F8.
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = parameter[i];
      const int digit = c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1);
      if (digit < 0) return false;
      uartBase = static_cast<std::uint16_t>(uartBase * 16 + digit);
    }
    number = Unsigned(parameter.substr(5), 15);
    if (!number || (parameter.size() == 7 && parameter[5] == '0')) return false;
  } else if (!noParameter) {
    // winserial (a Windows handle) and names the format does not have.
    return false;
  }

  door.DropLineSource = source;
  // When TakeSysopLine takes the line, none of the settings below are applied; the type and
  // parameter have passed their format checks by then.
  if (TakeSysopLine(source)) return true;
  if (type == "local") {
    door.DropFileLocal = true;
    return true;
  }
  if (type == "stdio") {
    TakeDropFileFossilLine(source, "stdio");
    return true;
  }
  // Every type that gets this far has set number. It is a descriptor for socket and serial only;
  // for uart it is the IRQ, for fossil the port.
  const int fd = static_cast<int>(*number);
  if (type == "socket") {
    // A descriptor that does not fit its type makes TakeLine fail, which ends the door with the
    // bad-file message.
    if (!InheritedDescriptorFits(kDoor32Telnet, fd)) return false;
    TakeDropFileFossilLine(source, SocketLineSetting(fd, kBbsDevSocketSetting));
    return true;
  }
  if (type == "serial") {
    if (!InheritedDescriptorFits(kDoor32Serial, fd)) return false;
    TakeDropFileTty(source, fd);
    return true;
  }
  if (type == "uart") {
    // The internal driver takes its base from the port number, as for a
    // drop file's COM port: one of COM1-COM4's addresses.
    const auto* base = std::find(ComBaseTable.begin(), ComBaseTable.end(), uartBase);
    if (base == ComBaseTable.end()) return false;
    // Ports count from 0, so the table's first address gives port 0.
    door.FossilPort = static_cast<std::uint16_t>(base - ComBaseTable.begin());
    door.Irq = static_cast<std::uint8_t>(*number);
    // On a PC, IRQs 8 to 15 belong to the second interrupt controller.
    door.IrqOnSlave = door.Irq >= 8;
    door.PicMask2 = PicMask2Table[door.Irq];
  } else {
    door.FossilPort = static_cast<std::uint16_t>(*number);
    // Ports 1 and 3 are COM2 and COM4, which by PC convention use IRQ 3; other ports leave Irq as
    // it was.
    if (door.FossilPort == 1 || door.FossilPort == 3) door.Irq = 3;
  }
  // Only uart and fossil arrive here; the other types have returned above.
  door.LocalMode = false;
  return true;
}

}  // namespace

void ReadBbsDevDropFile(std::string_view path) {
  RuntimeState& door = Runtime();
  const std::string name(path.substr(0, 79));
  std::string bytes;
  {
    platform::DosFile file;
    CheckIo(OpenFileShared(file, path, platform::kModeReadDenyNone, kOpenExisting), "OpenDropFile");
    CheckIo(file.ReadAll(&bytes), "ReadDropFile");
    CheckIo(file.Close(), "CloseDropFile");
  }
  // AbortDoor does not return, so code after a call of bad may rely on the check having passed.
  const auto bad = [&] { AbortDoor(kBadDropFile, name); };
  if (bytes.starts_with("\xEF\xBB\xBF") || !IsUtf8(bytes)) bad();
  const std::vector<std::string_view> lines = SplitLines(bytes);
  // This comes before any line is indexed, so the fields read below all exist.
  if (lines.size() < kFields) bad();
  for (std::size_t n = 0; n < kFields; ++n) {
    if (!CleanField(lines[n])) bad();
  }
  // Takes line numbers from 1, as the format counts them.
  const auto line = [&](std::size_t n) { return lines[n - 1]; };

  // 1.x: a later minor only appends lines.
  const std::string_view version = line(1);
  const std::size_t dot = version.find('.');
  // "1.0" and "1.12" pass; "1", "1." and "2.0" do not.
  if (dot == std::string_view::npos || version.substr(0, dot) != "1" || !AllDigits(version.substr(dot + 1)))
    bad();

  if (line(4).empty() || line(5).empty()) bad();
  const std::optional<std::uint32_t> width = Unsigned(line(6), 65535);
  const std::optional<std::uint32_t> height = Unsigned(line(7), 65535);
  // Unsigned accepts 0, so an empty screen is refused here.
  if (!width || *width == 0 || !height || *height == 0) bad();
  for (const std::size_t n : {8u, 9u, 19u}) {
    if (line(n) != "Y" && line(n) != "N") bad();
  }
  const std::optional<DropFileCharset> charset = CharsetNamed(line(12));
  if (!charset) bad();

  std::optional<std::int64_t> logOff;
  // An empty line means no log-off time; a given one must be valid and still ahead.
  if (!line(11).empty()) {
    logOff = UtcTime(line(11));
    if (!logOff || *logOff <= platform::CurrentClock().UtcSeconds()) bad();
  }

  if (!TakeLine(line(2), line(3))) bad();

  door.DropFileGiven = true;
  door.BbsDevUsed = true;
  door.CallerName = line(4);
  door.CallerNameKnown = true;
  // Capped so that the result fits the one-byte ScreenLength. Above 24 rows one is held back: 25
  // gives 24, 24 stays 24, and 300 gives 254.
  const std::uint32_t rows = std::min<std::uint32_t>(*height, 255);
  door.ScreenLength = static_cast<std::uint8_t>(rows > 24 ? rows - 1 : rows);
  // No log-off time: the door's own allowance, as with no drop file.
  if (logOff) {
    // Only whole minutes count: 3599 seconds left give 59.
    const std::int64_t seconds = *logOff - platform::CurrentClock().UtcSeconds();
    SetTimeLeft(ClampMinutes(static_cast<double>(seconds / 60)));
  }
  door.CallerAsciiOnly = line(8) == "N";
  door.CallerCharsetGiven = *charset;
  // The sysop's REELHOUSE_CONSOLE, when set, still says where the screen goes.
  if (line(19) == "N") platform::SetConsoleDefaultAllowed(false);
}

void ReadBbsDevFromEnvironment() {
  const char* path = std::getenv(kBbsDevVariable);
  // Unset and empty are alike: no file is asked for, and nothing is reported.
  if (path == nullptr || *path == '\0') return;
  // A missing file is only reported and start-up goes on, whereas one that is there but malformed
  // ends the door in ReadBbsDevDropFile.
  if (!FileExists(path)) {
    ReportToSysopTerminal(std::string(kBbsDevVariable) + "=" + path +
                          " cannot be read: the command line's drop file is used");
    return;
  }
  ReadBbsDevDropFile(path);
}

}  // namespace reelhouse::door
