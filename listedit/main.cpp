// listedit: the sysop's editor of the catalogue FILELIST.DAT on the local console.

#include "common/program_end.h"
#include "listedit/editor.h"
#include "platform/console.h"
#include "platform/current_dir.h"
#include "platform/terminal_keyboard.h"

int main() {
  using namespace reelhouse;
  return RunProgram([] {
    platform::InheritDirectoryState();
    platform::Console& console = platform::LocalConsole();
    console.Attach();
    // The terminal is put back before a run-time error report is printed on it.
    AddExitStep([&console] { console.Restore(); });

    listedit::EditorConsole io{console.screen(), console.keyboard(), [&console] { console.Present(); }};
    if (auto* terminal = dynamic_cast<platform::TerminalKeyboard*>(&console.keyboard()))
      io.terminalGone = [terminal] { return terminal->Closed(); };
    return listedit::RunListEdit(io);
  });
}
