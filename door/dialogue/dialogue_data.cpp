/*
 * Keeps one dialogue record, built on first use and rebuilt at the same address.
 */
#include "door/dialogue/dialogue_data.h"

#include <memory>

namespace reelhouse::door {

DialogueData& Dialogue() {
  static DialogueData data;
  return data;
}

void ResetDialogue() {
  DialogueData& data = Dialogue();
  std::destroy_at(&data);
  std::construct_at(&data);
}

}  // namespace reelhouse::door
