#include "door/dialogue/dialogue_data.h"

#include <memory>

namespace reelhouse::door {

namespace {
std::unique_ptr<DialogueData>& Instance() {
  static std::unique_ptr<DialogueData> data = std::make_unique<DialogueData>();
  return data;
}
}  // namespace

DialogueData& Dialogue() { return *Instance(); }

void ResetDialogue() { Instance() = std::make_unique<DialogueData>(); }

}  // namespace reelhouse::door
