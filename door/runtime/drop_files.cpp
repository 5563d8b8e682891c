/*
 * Reads the board's drop file into RuntimeState, from the option letter through to an exit step
 * that blanks most of the file. ReadDropFileOption picks the reader: text formats are driven by
 * kTextFormats, binary ones by fixed offsets. The readers defined here go through LocateDropFile
 * first, then fill in name, time, screen length and port as far as the format has them. Text lines
 * come from ReadDropLine, which needs TextDropFile set beforehand. A time that is no number or a
 * binary file that is too short goes to AbortDoor.
 */
#include "door/runtime/drop_files.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "common/program_end.h"
#include "door/runtime/abort_door.h"
#include "door/runtime/door32_drop_file.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/drop_file_helpers.h"
#include "door/runtime/file_helpers.h"
#include "door/runtime/file_name_slots.h"
#include "door/runtime/microsoft_binary_format.h"
#include "door/runtime/number_text.h"
#include "door/runtime/runtime_state.h"

namespace reelhouse::door {

namespace {

constexpr std::uint8_t kBadDropFile = 5;
constexpr std::uint8_t kExclusiveWrite = 0x11;

constexpr std::array<TextDropFormat, 12> kTextFormats{{
    {'2', "Jumper.Dat", 5, 8, true, 0, 9, 4, TextDropStep::kJumper},
    {'4', "Chain.Txt", 2, 16, false, 10, 21, 1, TextDropStep::kChain},
    {'5', "CurrUser.BBS", 1, 13, true, 0, 6, 1, TextDropStep::kNone},
    {'6', "SFDoors.Dat", 2, 7, true, 0, 6, 1, TextDropStep::kSfDoors},
    {'D', "Door.Sys", 1, 4, true, 0, 2, 1, TextDropStep::kNone},
    {'F', "UserInfo.Txt", 1, 4, false, 0, 5, 1, TextDropStep::kNone},
    {'G', "CallInfo.BBS", 1, 5, true, 23, 25, 1, TextDropStep::kCallInfo},
    {'H', "Info.Txt", 1, 7, true, 0, 3, 1, TextDropStep::kInfoTxt},
    {'M', "Number.Txt", 1, 4, false, 0, 5, 1, TextDropStep::kNone},
    {'R', "DoorInfo.Def", 7, 12, true, 0, 4, 4, TextDropStep::kDorInfo},
    {'S', "Door.Sys", 10, 19, true, 21, 1, 4, TextDropStep::kNone},
    {'W', "CallInfo.BBS", 1, 5, true, 23, 29, 4, TextDropStep::kCallInfo},
}};

const TextDropFormat* FindTextFormat(char letter) {
  for (const TextDropFormat& format : kTextFormats) {
    if (format.option == letter) return &format;
  }
  return nullptr;
}

// A port or local mode given on the command line keeps the file's port fields out; name and time
// are still taken.
bool PortInfoWanted() {
  const RuntimeState& door = Runtime();
  return !door.ComPortGiven && !door.LocalForced && !door.UartGiven;
}

std::uint8_t ScreenLengthOf(int value) {
  // The value is cut to a byte first, then one row is taken off above 24: 25 gives 24, 24 stays
  // 24, 50 gives 49.
  const auto length = static_cast<std::uint8_t>(value);
  return length > 24 ? static_cast<std::uint8_t>(length - 1) : length;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string ReadWholeFile(std::string_view fullName) {
  platform::DosFile file;
  CheckIo(OpenFileShared(file, fullName, platform::kModeReadDenyNone, kOpenExisting), "OpenDropFile");
  std::string bytes;
  CheckIo(file.ReadAll(&bytes), "ReadDropFile");
  CheckIo(file.Close(), "CloseDropFile");
  return bytes;
}

// Names at fixed offsets: cut before a NUL, or else trimmed of spaces.
PString<255> FixedText(std::string_view bytes, bool nulAtStartCuts) {
  const std::size_t nul = bytes.find('\0');
  PString<255> text = bytes;
  // A NUL in first place empties the field only with nulAtStartCuts; otherwise the whole field is
  // kept and trimmed. Text cut at a NUL keeps its spaces.
  if (nul != std::string_view::npos && (nul > 0 || nulAtStartCuts)) {
    text = bytes.substr(0, nul);
  } else {
    TrimSpaces(text);
  }
  return text;
}

// The view points into bytes, so the string must outlive it. substr throws for an offset past the
// end, hence the size check in each reader before the first call.
std::string_view Field(const std::string& bytes, std::size_t offset, std::size_t size) {
  return std::string_view(bytes).substr(offset, size);
}

std::int16_t Int16At(const std::string& bytes, std::size_t offset) {
  // Low byte first: 2C 01 gives 300. Without the cast a char above 7F could be negative and spoil
  // the high half.
  const auto low = static_cast<std::uint8_t>(bytes[offset]);
  const auto high = static_cast<std::uint8_t>(bytes[offset + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

void RunTextStep(TextDropStep step) {
  RuntimeState& door = Runtime();
  switch (step) {
    case TextDropStep::kNone:
      return;
    case TextDropStep::kJumper: {
      PString<39> name = door.CallerName;
      name.append(" ");
      name.append(ReadDropLine(6).view());
      door.CallerName = name;
      door.CallerExtra = ReadDropLine(3).view();
      door.CallerExtraKnown = true;
      return;
    }
    case TextDropStep::kChain: {
      PString<255> line15 = ReadDropLine(15);
      TrimSpaces(line15);
      if (!line15.empty() && line15[0] == '0') door.DropFileLocal = true;
      PString<39> extra = "#";
      extra.append(ReadDropLine(1).view());
      extra.append(" ");
      extra.append(ReadDropLine(3).view());
      door.CallerExtra = extra;
      door.CallerExtraKnown = true;
      return;
    }
    case TextDropStep::kSfDoors: {
      PString<39> extra = "#";
      extra.append(ReadDropLine(1).view());
      door.CallerExtra = extra;
      door.CallerExtraKnown = true;
      const PString<255> line5 = ReadDropLine(5);
      if (!line5.empty() && line5[0] == '0') door.DropFileLocal = true;
      return;
    }
    case TextDropStep::kCallInfo:
      if (Contains(ReadDropLine(28).view(), "LOCAL")) door.DropFileLocal = true;
      return;
    case TextDropStep::kInfoTxt:
      if (Contains(ReadDropLine(2).view(), "LOCAL")) door.DropFileLocal = true;
      return;
    case TextDropStep::kDorInfo: {
      PString<39> name = door.CallerName;
      name.append(" ");
      name.append(ReadDropLine(8).view());
      door.CallerName = name;
      return;
    }
  }
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool IsDropFileOption(char upperLetter) {
  return upperLetter == '1' || upperLetter == '7' || upperLetter == 'P' || upperLetter == 'O' ||
         upperLetter == 'T' || FindTextFormat(upperLetter) != nullptr;
}

void ReadDropFileOption(char upperLetter, std::string_view argument) {
  switch (upperLetter) {
    case '1':
      // Same file name as /P but another layout, and PcBoardSysUsed is not set, so the exit step
      // leaves this file alone.
      return ReadFixedDropFile("PCBoard.Sys", argument);
    case '7':
      return ReadFixedDropFile("Auntie.Sys", argument);
    case 'T':
      return ReadDoor32DropFile(argument);
    case 'P':
      ReadOffsetDropFile("PCBoard.Sys", OffsetVariant::kPcBoard, argument);
      Runtime().PcBoardSysUsed = true;
      return;
    case 'O': {
      // "/O1A:D:\RA": two hexadecimal digits right after the letter pick LastUS1A.Dat.
      if (argument.size() > 3 && IsHexDigit(argument[2]) && IsHexDigit(argument[3])) {
        // The example gives LastUS1A.Dat and "/O:D:\RA", a form LocateDropFile can split.
        // "/OC:\BBS" is not taken for a node, as its fourth character is a colon.
        std::string name = "LastUS" + std::string(argument.substr(2, 2)) + ".Dat";
        const std::string rest = std::string(argument.substr(0, 2)) + std::string(argument.substr(4));
        return ReadOffsetDropFile(name, OffsetVariant::kLastUser, rest);
      }
      return ReadOffsetDropFile("LastUser.Dat", OffsetVariant::kLastUser, argument);
    }
    case 'R': {
      // A copy, because the table is constant and the file name may change. fileName is only a
      // view, so the name built below must live until ReadTextDropFile returns.
      TextDropFormat format = *FindTextFormat('R');
      // "/R2:C:\BBS": a node digit right after the letter picks DorInfo2.Def.
      if (argument.size() > 2 && argument[2] >= '0' && argument[2] <= '9') {
        const std::string name = "DorInfo" + std::string(1, argument[2]) + ".Def";
        const std::string rest = std::string(argument.substr(0, 2)) + std::string(argument.substr(3));
        format.fileName = name;
        return ReadTextDropFile(format, rest);
      }
      return ReadTextDropFile(format, argument);
    }
    default:
      if (const TextDropFormat* format = FindTextFormat(upperLetter)) ReadTextDropFile(*format, argument);
      return;
  }
}

PString<255> ReadDropLine(std::uint8_t n) {
  const PString<79> name = Runtime().TextDropFile;
  SharedTextFile text;
  if (OpenTextShared(text, name.view(), platform::kModeReadDenyNone, kOpenExisting) != 0) {
    AbortDoor(kBadDropFile, name.view());
  }
  PString<255> line;
  // Lines before n are read and dropped; n = 0 would give an empty line. The counter is wider than
  // n, as an 8-bit one could never exceed 255.
  for (unsigned i = 1; i <= n; ++i) line = text.ReadLine(255);
  if (text.Close() != 0) AbortDoor(kBadDropFile, name.view());
  return line;
}

void ReadTextDropFile(const TextDropFormat& format, std::string_view argument) {
  RuntimeState& door = Runtime();
  PString<79> name = format.fileName;
  LocateDropFile(name, argument);
  // ReadDropLine takes its file from here, so this precedes the first line read.
  door.TextDropFile = name;
  {
    // The whole text is read at once; a file another program keeps to itself
    // is an error of the run time, not of the drop file.
    platform::DosFile file;
    CheckIo(OpenFileShared(file, name.view(), platform::kModeReadDenyNone, kOpenExisting), "OpenDropFile");
    CheckIo(file.Close(), "CloseDropFile");
  }

  door.CallerName = ReadDropLine(format.nameLine).view();
  door.CallerNameKnown = true;

  PString<255> timeLine = ReadDropLine(format.timeLine);
  TrimSpaces(timeLine);
  const std::optional<double> time = ParseDecimalNumber(timeLine.view());
  if (!time) AbortDoor(kBadDropFile, name.view());
  // 1799 seconds are 29.98 minutes, truncated to 29, of which SetTimeLeft grants 27 if no lower
  // cap is set.
  SetTimeLeft(ClampMinutes(format.timeInMinutes ? *time : *time / 60.0));

  if (format.screenLengthLine != 0) {
    PString<255> lengthLine = ReadDropLine(format.screenLengthLine);
    TrimSpaces(lengthLine);
    const std::optional<std::int32_t> length = ParseWholeNumber(lengthLine.view());
    if (!length) AbortDoor(kBadDropFile, name.view());
    door.ScreenLength = ScreenLengthOf(*length);
  }

  if (PortInfoWanted()) {
    const PString<255> portLine = ReadDropLine(format.portLine);
    // A line too short to hold the port character says nothing about the port.
    if (format.portCharacter <= portLine.size()) {
      // Character 4 of "COM2:" is '2', which gives IRQ 3 and FossilPort 1. A character other than
      // 0 to 4 leaves port and mode as they were.
      const char c = portLine[format.portCharacter - 1];
      if (c == '0') {
        door.DropFileLocal = true;
      } else if (c >= '1' && c <= '4') {
        door.LocalMode = false;
        if (c == '2' || c == '4') door.Irq = 3;
        door.FossilPort = static_cast<std::uint16_t>(c - '1');
      }
    }
  }

  RunTextStep(format.step);
}

void ReadFixedDropFile(std::string_view fileName, std::string_view argument) {
  RuntimeState& door = Runtime();
  PString<79> name = fileName;
  LocateDropFile(name, argument);
  const std::string bytes = ReadWholeFile(name.view());
  if (bytes.size() < kLayoutASize) AbortDoor(kBadDropFile, name.view());

  door.CallerName = FixedText(Field(bytes, 14, 25), false).view();
  door.CallerNameKnown = true;

  std::array<std::uint8_t, 4> seconds{};
  for (std::size_t i = 0; i < seconds.size(); ++i) seconds[i] = static_cast<std::uint8_t>(bytes[76 + i]);
  // The four bytes hold seconds in Microsoft Binary Format, which a plain copy into a float would
  // misread. 3600 becomes 60 minutes, and 58 are granted if no lower cap is set.
  SetTimeLeft(ClampMinutes(MbfSingleToDouble(seconds) / 60.0));

  if (PortInfoWanted() && bytes[10] == 'L') door.DropFileLocal = true;
}

void ReadOffsetDropFile(std::string_view fileName, OffsetVariant variant, std::string_view argument) {
  RuntimeState& door = Runtime();
  const bool pcBoard = variant == OffsetVariant::kPcBoard;
  PString<79> name = fileName;
  LocateDropFile(name, argument);
  // Kept for PcBoardExitStep, which opens the file again by this name.
  door.DropFilePath = name;
  const std::string bytes = ReadWholeFile(name.view());
  // Offsets up to 125, or up to 1031 for the other variant, are read below without further checks.
  if (bytes.size() < (pcBoard ? kPcBoardSize : kLastUserSize)) AbortDoor(kBadDropFile, name.view());

  if (!door.NameGiven) {
    door.CallerName = FixedText(pcBoard ? Field(bytes, 84, 25) : Field(bytes, 104, 32), true).view();
    door.CallerNameKnown = true;
  }

  SetTimeLeft(Int16At(bytes, pcBoard ? 109 : 1030));

  if (!pcBoard) door.ScreenLength = ScreenLengthOf(static_cast<std::uint8_t>(bytes[173]) + 2);

  if (PortInfoWanted()) {
    if (pcBoard) {
      const auto port = static_cast<std::uint8_t>(bytes[125]);
      if (port == 0 || port == '0' || port == 'L') {
        door.DropFileLocal = true;
      } else if ((port >= '1' && port <= '4') || (port >= 1 && port <= 4)) {
        // The port may be a digit or a plain number: '3' (51) and 3 both give 3, and so FossilPort
        // 2.
        const int number = port >= '1' ? port - '0' : port;
        door.LocalMode = false;
        if (number == 2 || number == 4) door.Irq = 3;
        door.FossilPort = static_cast<std::uint16_t>(number - 1);
      }
    } else if (bytes[1024] == 0) {
      door.DropFileLocal = true;
    } else {
      const auto port = static_cast<std::uint8_t>(bytes[1026]);
      door.LocalMode = false;
      // Ports count from 0 here, so 1 and 3 stand for COM2 and COM4, the ones tested as 2 and 4
      // above.
      if (port == 1 || port == 3) door.Irq = 3;
      door.FossilPort = port;
    }
  }

  if (!pcBoard) {
    const PString<255> extra = FixedText(Field(bytes, 0, 36), true);
    door.CallerExtra = extra.view();
    if (!extra.empty()) {
      // Without another name the extra text becomes the caller's name, and CallerExtraKnown is not
      // set for it.
      if (door.CallerName.empty()) {
        door.CallerName = extra.view();
      } else {
        door.CallerExtraKnown = true;
      }
    }
  }
}

void PcBoardExitStep() {
  const RuntimeState& door = Runtime();
  if (door.LocalMode || !door.HungUp || !door.PcBoardSysUsed) return;
  // Read in full before the create below truncates the file, so the first 9 bytes and the length
  // survive: 126 bytes become 9 kept and 117 spaces.
  std::string bytes = ReadWholeFile(door.DropFilePath.view());
  constexpr std::size_t kKept = 9;
  // A file too short to have anything after the kept bytes is left alone.
  if (bytes.size() < kKept) return;
  std::fill(bytes.begin() + kKept, bytes.end(), ' ');
  platform::DosFile file;
  CheckIo(OpenFileShared(file, door.DropFilePath.view(), kExclusiveWrite, kCreateFile), "RewriteDropFile");
  CheckIo(file.Write(bytes.data(), bytes.size()), "RewriteDropFile");
  CheckIo(file.Close(), "RewriteDropFile");
}

}  // namespace reelhouse::door
