/*
 * Finds the file that a drop-file option names and turns the time read from it into the door's
 * limit, with RuntimeState holding both the limit and the flag that lets only one such option
 * through.
 */
#include "door/runtime/drop_file_helpers.h"

#include <algorithm>
#include <cmath>

#include "door/runtime/abort_door.h"
#include "door/runtime/file_helpers.h"
#include "door/runtime/file_name_slots.h"
#include "door/runtime/runtime_state.h"

namespace reelhouse::door {

namespace {

constexpr std::uint8_t kDuplicate = 7;
constexpr std::uint8_t kNotValidPath = 9;
constexpr std::uint8_t kNotFound = 4;

}  // namespace

void LocateDropFile(PString<79>& name, std::string_view argument) {
  RuntimeState& door = Runtime();
  if (door.DropFileGiven) AbortDoor(kDuplicate);
  door.DropFileGiven = true;
  if (argument.size() > 2) {
    std::string_view rest = argument.substr(2);
    if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
    PString<255> directory = rest;
    if (!directory.empty()) AppendDirSeparator(directory);
    PString<255> full = directory;
    full.append(name.view());
    name = full.view();
    // PathUsable also accepts a missing file that could be created, so a bad directory ends here
    // and a missing file at the next check.
    if (!PathUsable(name.view())) AbortDoor(kNotValidPath, directory.view());
  }
  if (!FileExists(name.view())) AbortDoor(kNotFound, name.view());
}

std::int16_t ClampMinutes(double minutes) {
  const double truncated = std::trunc(minutes);
  // NaN must go first: the clamp would pass it on, and casting it to an integer is undefined.
  if (std::isnan(truncated)) return 0;
  const double clamped = std::clamp(truncated, -32768.0, 32767.0);
  return static_cast<std::int16_t>(clamped);
}

void SetTimeLeft(std::int16_t minutes) {
  RuntimeState& door = Runtime();
  door.TimeLimitKnown = true;
  // 45 gives 43, 200 gives 198 and then 90 below, and a negative time gives 8, so the cast never
  // sees one.
  std::uint16_t left = minutes < 10 ? 8 : static_cast<std::uint16_t>(minutes - 2);
  if (door.MaxTimeGiven) left = MinWord(left, static_cast<std::uint16_t>(door.MaxTimeMinutes - 2));
  left = MinWord(left, 90);
  door.TimeLeftMinutes = static_cast<std::int16_t>(left);
}

}  // namespace reelhouse::door
