#pragma once
// The drop file a board leaves for the door: the caller's name, a second item
// about the caller, the time left, the screen length, and the caller's port
// or that the caller sits at the local console. Twelve text formats and two
// layouts with fields at fixed byte offsets.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/pstring.h"

namespace reelhouse::door {

// What a text format does beyond name, time, screen length and port.
enum class TextDropStep : std::uint8_t {
  kNone,
  kJumper,    // name + " " + line 6; CallerExtra := line 3
  kChain,     // local if line 15, trimmed, begins with 0; CallerExtra := "#" + line 1 + " " + line 3
  kSfDoors,   // CallerExtra := "#" + line 1; local if line 5 begins with 0
  kCallInfo,  // local if line 28 contains "LOCAL"
  kInfoTxt,   // local if line 2 contains "LOCAL"
  kDorInfo,   // name + " " + line 8
};

struct TextDropFormat {
  char option;
  std::string_view fileName;
  std::uint8_t nameLine;
  std::uint8_t timeLine;
  bool timeInMinutes;
  std::uint8_t screenLengthLine;  // 0: none
  std::uint8_t portLine;
  std::uint8_t portCharacter;  // 1-based
  TextDropStep step;
};

// The two variants of the fixed-offset layout B.
enum class OffsetVariant : std::uint8_t { kPcBoard, kLastUser };

// Sizes the fixed-offset readers need.
inline constexpr std::size_t kLayoutASize = 80;
inline constexpr std::size_t kPcBoardSize = 126;
inline constexpr std::size_t kLastUserSize = 1032;

// Options that read a drop file, and the reading itself; argument is the
// whole command-line argument ("/S:C:\BBS").
[[nodiscard]] bool IsDropFileOption(char upperLetter);
void ReadDropFileOption(char upperLetter, std::string_view argument);

// Line n of the current text drop file (read again from its start).
[[nodiscard]] PString<255> ReadDropLine(std::uint8_t n);

void ReadTextDropFile(const TextDropFormat& format, std::string_view argument);
void ReadFixedDropFile(std::string_view fileName, std::string_view argument);
void ReadOffsetDropFile(std::string_view fileName, OffsetVariant variant, std::string_view argument);

// Exit step: after a hang-up, a drop file read with /P keeps its first 9
// bytes and has every later byte set to a space.
void PcBoardExitStep();

}  // namespace reelhouse::door
