// The one record of the door's state, seen whole by the runtime and as
// DoorState by the dialogue.
#include "door/runtime/runtime_state.h"

#include <unistd.h>

#include <memory>

#include "platform/pc/dos_services.h"

namespace reelhouse::door {

void FolderLocks::Release() {
  for (int& held : fd) {
    if (held >= 0) close(held);
    held = -1;
  }
}

RuntimeState& Runtime() {
  static auto* state = new RuntimeState;
  return *state;
}

const DoorState& Door() { return Runtime(); }

void ResetDoorState() {
  RuntimeState& state = Runtime();
  // The line's descriptors leave the idle wait before the line closes them,
  // and the line ends while the rest of the record is still whole.
  platform::SetIdleDescriptors(platform::IdleSource::Line, {});
  state.Line.reset();
  std::destroy_at(&state);
  std::construct_at(&state);
}

}  // namespace reelhouse::door
