// listedit: the sysop's editor of the catalogue FILELIST.DAT on the local console.

#include "common/program_end.h"
#include "listedit/editor.h"
#include "platform/console.h"
#include "platform/current_dir.h"

int main() {
  using namespace reelhouse;
  return RunProgram([] {
    platform::InheritDirectoryState();
    platform::Console& console = platform::LocalConsole();
    return listedit::RunListEdit(
        listedit::EditorConsole{console.screen(), console.keyboard(), [&console] { console.Present(); }});
  });
}
