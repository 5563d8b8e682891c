// update: credits one download in the board's user file.
#include "common/program_end.h"

int main() {
  return reelhouse::RunProgram([] { return 0; });
}
