// update: credits one download in the board's user file.
#include "common/program_end.h"
#include "platform/current_dir.h"
#include "update/update.h"

int main(int argc, char** argv) {
  // The drive and directory come from the program that started us and go back
  // to it on every way out, as they would under DOS.
  reelhouse::platform::InheritDirectoryState();
  reelhouse::AddExitStep([] { reelhouse::platform::PublishDirectoryToParent(); });
  return reelhouse::RunProgram([&] { return reelhouse::update::RunUpdate(argc, argv); });
}
