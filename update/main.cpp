// update: credits one download in the board's user file.

#include "common/program_end.h"
#include "common/program_usage.h"
#include "common/settings.h"
#include "platform/dos/current_dir.h"
#include "update/update.h"

namespace {

constexpr const char* kUsage =
    "Usage: update file\n"
    "Credits one download of file (the bare name, in the control file's\n"
    "download folder) to the caller in the board's USERS.DAT. The door starts it\n"
    "after each transfer in its home folder, where reelhous.ctl is; it is not\n"
    "meant to be run by hand. Exit code 0 credited, 1 no record of the caller,\n"
    "else the DOS error number of the file operation that failed.\n";

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: the answer credits nothing and moves no directory.
  if (const auto answered =
          reelhouse::AnswerHelpOrVersion(argc, argv, "update", kUsage, reelhouse::kPageUpdate))
    return *answered;
  // The drive and directory come from the program that started us and go back
  // to it on every way out, as they would under DOS.
  reelhouse::platform::InheritDirectoryState();
  reelhouse::AddExitStep([] { reelhouse::platform::PublishDirectoryToParent(); });
  return reelhouse::RunProgram([&] { return reelhouse::update::RunUpdate(argc, argv); });
}
