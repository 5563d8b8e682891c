/*
 * Getters and one setter share the runtime record's six texts; at start-up the log's text can be
 * replaced from the environment, built on the name already there.
 */
#include "door/runtime/file_name_slots.h"

#include <array>
#include <cstdlib>

#include "door/runtime/door_runtime.h"
#include "door/runtime/file_helpers.h"
#include "door/runtime/runtime_state.h"
#include "platform/dos/dos_path.h"

namespace reelhouse::door {

PString<79> InfoFileName() { return Runtime().FileNameSlots[0]; }
PString<79> HallOfFameTextName() { return Runtime().FileNameSlots[1]; }
PString<79> HallOfFameDataName() { return Runtime().FileNameSlots[2]; }
PString<79> LogFileName() { return Runtime().FileNameSlots[3]; }
PString<79> ProgramName() { return Runtime().FileNameSlots[4]; }
PString<79> VersionText() { return Runtime().FileNameSlots[5]; }

void SetFileNameSlot(std::uint8_t slot, std::string_view value) {
  if (slot < 1 || slot > 6) return;
  Runtime().FileNameSlots[slot - 1] = value;
}

void AppendDirSeparator(PString<255>& path) {
  if (path.empty()) {
    path.push_back('\\');
    return;
  }
  const char last = path[path.size() - 1];
  // A bare drive such as "C:" stays relative to that drive's current directory; a separator would
  // turn it into the root.
  if (last == '\\' || last == ':' || last == '/') return;
  path.push_back(path[0] == '/' ? '/' : '\\');
}

void LocateLog() {
  const char* env = std::getenv("DRLLOG");
  if (env == nullptr) return;
  PString<79> value = std::string_view(env);
  TrimSpaces(value);
  if (value.empty()) return;

  PString<255> path = value.view();
  // A dot anywhere marks a file name, even one in a directory part: "C:\LOGS" gains a separator
  // and the current log name, "C:\LOGS.OLD" is taken whole.
  if (path.view().find('.') == std::string_view::npos) {
    AppendDirSeparator(path);
    path.append(LogFileName().view());
  }
  PString<79> full;
  full = platform::DosFullPath(path.view());
  // If PathUsable refuses the path, slot 4 keeps its earlier name.
  if (PathUsable(full.view())) SetFileNameSlot(4, full.view());
}

}  // namespace reelhouse::door
