// listedit: the sysop's editor of the catalogue FILELIST.DAT on the local
// console; with IMPORT or EXPORT, a batch command on the catalogue instead.

#include <cstdio>
#include <string>
#include <vector>

#include "common/program_end.h"
#include "common/program_usage.h"
#include "common/settings.h"
#include "listedit/catalogue_export.h"
#include "listedit/catalogue_import.h"
#include "listedit/description_readers.h"
#include "listedit/editor.h"
#include "platform/dos/current_dir.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal_keyboard.h"

namespace {

int RunEditor() {
  using namespace reelhouse;
  platform::Console& console = platform::LocalConsole();
  console.Attach();
  // The terminal is put back before a run-time error report is printed on it.
  AddExitStep([&console] { console.Restore(); });

  listedit::EditorConsole io{console.screen(), console.keyboard(), [&console] { console.Present(); }};
  if (auto* terminal = dynamic_cast<platform::TerminalKeyboard*>(&console.keyboard()))
    io.terminalGone = [terminal] { return terminal->Closed(); };
  return listedit::RunListEdit(io);
}

}  // namespace

constexpr const char* kUsage =
    "Usage: listedit                        the catalogue editor\n"
    "       listedit IMPORT <volume>... | *  [/PRUNE] [/Q]\n"
    "       listedit EXPORT FILES.BBS [<volume>]\n"
    "Run in the catalogue's folder: FILELIST.DAT there, the folder seen through\n"
    "REELHOUSE_DRIVES. IMPORT adds the members of tape volumes (or of every\n"
    "volume in REELHOUSE_TAPES) to the catalogue; /PRUNE blanks the records of\n"
    "members gone from a volume read to its end, /Q draws no progress. EXPORT\n"
    "writes a board file list of the catalogue, or of one volume.\n";

int main(int argc, char** argv) {
  using namespace reelhouse;
  // Before anything else: the answer opens no catalogue and no terminal.
  if (const auto answered = AnswerHelpOrVersion(argc, argv, "listedit", kUsage, kPageListEdit))
    return *answered;
  return RunProgram([&] {
    platform::InheritDirectoryState();
    if (argc < 2) return RunEditor();
    const std::string command = listedit::UpperName(argv[1]);
    const std::vector<std::string> rest(argv + 2, argv + argc);
    if (command == "IMPORT") return listedit::RunImportCommand(rest);
    if (command == "EXPORT") return listedit::RunExportCommand(rest);
    std::fputs(
        "Use: listedit                        the catalogue editor\n"
        "     listedit IMPORT <volume>... | *  [/PRUNE] [/Q]\n"
        "     listedit EXPORT FILES.BBS [<volume>]\n",
        stderr);
    return 1;
  });
}
