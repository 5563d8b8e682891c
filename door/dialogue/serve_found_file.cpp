#include "door/dialogue/serve_found_file.h"

namespace reelhouse::door {

// The restore and transfer are not part of this build yet: the search ends
// right after it has named the file.
void ServeFoundFile() {}

}  // namespace reelhouse::door
