#pragma once
// What every drop-file reader does alike: find the file the option names, and
// take the caller's time from it.

#include <cstdint>
#include <string_view>

#include "common/pstring.h"

namespace reelhouse::door {

// Checks that no drop file was taken before, puts the argument's directory
// before the bare file name and checks that the file exists.
void LocateDropFile(PString<79>& name, std::string_view argument);

// A drop file's time in minutes, truncated; times outside the 16-bit range
// are clamped to it.
[[nodiscard]] std::int16_t ClampMinutes(double minutes);

// The caller's remaining minutes from a drop file: two minutes are kept in
// hand, never fewer than 8 nor more than 90 are granted, nor more than the
// /Z cap minus 2.
void SetTimeLeft(std::int16_t minutes);

}  // namespace reelhouse::door
