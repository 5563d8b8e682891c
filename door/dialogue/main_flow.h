#pragma once
// The door's dialogue with the caller, from the control file to the end.

namespace reelhouse::door {

// Reads reelhous.ctl, opens the catalogue and runs the menu loop; returns the
// exit code (0) after closing both files. Failures of either file end the
// program as run-time errors.
[[nodiscard]] int RunDialogue();

// The dialogue's own steps.
void ShowHelpPanel();
void AskFileName();
void SearchCatalogue();
void BrowseCatalogue();

}  // namespace reelhouse::door
