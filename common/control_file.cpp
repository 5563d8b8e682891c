/*
 * Fills the settings by position alone: one line is read into each entry of a pointer table, so
 * the order of that table is the file format.
 */
#include "common/control_file.h"

namespace reelhouse {

ControlFile ReadControlFile(DosTextReader& text) {
  ControlFile control;
  PString<255>* lines[] = {&control.FileListDir,  &control.DownloadDir,    &control.TapeDir,
                           &control.DszDir,       &control.DszPort,        &control.Unused6,
                           &control.UserFilePath, &control.CallerDropFile, &control.HomeDir,
                           &control.UserDataDir};
  for (PString<255>* line : lines) *line = text.ReadLine(255);
  return control;
}

}  // namespace reelhouse
