#pragma once
// The import's progress on the sysop's terminal: one line per volume, drawn
// over itself, "Volume 001: 1200 of 2000 members [#####.....]". Nothing is
// drawn when standard output is not a terminal or /Q was given.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace reelhouse::listedit {

struct ProgressLine {
  std::FILE* out = nullptr;  // nullptr: no progress
  std::string volume;
  long total = -1;  // -1 while the number of members is not known
  long done = 0;
  std::chrono::steady_clock::time_point drawn{};
};

void StartVolumeProgress(ProgressLine& line, const std::string& volume, long total);
// Draws again at most ten times a second.
void AdvanceProgress(ProgressLine& line, long done);
// The volume's last drawing, ended with a line end.
void EndVolumeProgress(ProgressLine& line);

// The text of one drawing.
[[nodiscard]] std::string ProgressText(const std::string& volume, long done, long total);

}  // namespace reelhouse::listedit
