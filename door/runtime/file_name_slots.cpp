#include "door/runtime/file_name_slots.h"

#include <array>
#include <cstdlib>

#include "door/runtime/file_helpers.h"
#include "platform/dos_path.h"

namespace reelhouse::door {

namespace {

using Slots = std::array<PString<79>, 6>;

Slots DefaultSlots() {
  return {"VANEINFO.DOC", "VANEHOF.TXT", "VANEHOF.DAT", "DRL.LOG", "REELHOUSE", "1.00"};
}

Slots& FileNameSlots() {
  static Slots slots = DefaultSlots();
  return slots;
}

}  // namespace

PString<79> InfoFileName() { return FileNameSlots()[0]; }
PString<79> HallOfFameTextName() { return FileNameSlots()[1]; }
PString<79> HallOfFameDataName() { return FileNameSlots()[2]; }
PString<79> LogFileName() { return FileNameSlots()[3]; }
PString<79> ProgramName() { return FileNameSlots()[4]; }
PString<79> VersionText() { return FileNameSlots()[5]; }

void SetFileNameSlot(std::uint8_t slot, std::string_view value) {
  if (slot < 1 || slot > 6) return;
  FileNameSlots()[slot - 1] = value;
}

void ResetFileNameSlots() { FileNameSlots() = DefaultSlots(); }

void AppendDirSeparator(PString<255>& path) {
  if (path.empty()) {
    path.push_back('\\');
    return;
  }
  const char last = path[path.size() - 1];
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
  if (path.view().find('.') == std::string_view::npos) {
    AppendDirSeparator(path);
    path.append(LogFileName().view());
  }
  PString<79> full;
  full = platform::DosFullPath(path.view());
  if (PathUsable(full.view())) SetFileNameSlot(4, full.view());
}

}  // namespace reelhouse::door
