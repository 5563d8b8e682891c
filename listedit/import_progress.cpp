/*
 * Draws one volume's member count over itself on a single terminal line. StartVolumeProgress
 * resets the line and draws at once, AdvanceProgress stores each new count but redraws only when
 * the last drawing is old enough, and EndVolumeProgress draws whatever count was stored last.
 */
#include "listedit/import_progress.h"

namespace reelhouse::listedit {

namespace {

constexpr int kBarCells = 30;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

void Draw(ProgressLine& line) {
  // Blanks after the text wipe what a longer drawing left.
  std::fprintf(line.out, "\r%s   ", ProgressText(line.volume, line.done, line.total).c_str());
  std::fflush(line.out);
  line.drawn = std::chrono::steady_clock::now();
}

}  // namespace

std::string ProgressText(const std::string& volume, long done, long total) {
  std::string text = "Volume " + volume + ": " + std::to_string(done);
  if (total < 0) return text + " members";
  text += " of " + std::to_string(total) + " members [";
  // 1200 of 2000 gives 1200 * 30 / 2000 = 18 cells. A total of 0 shows a full bar instead of
  // dividing by zero, and the cap keeps the number of dots from going below zero when done passes
  // total.
  const long filled = total == 0 ? kBarCells : std::min<long>(kBarCells, done * kBarCells / total);
  text.append(static_cast<std::size_t>(filled), '#');
  text.append(static_cast<std::size_t>(kBarCells - filled), '.');
  return text + "]";
}

void StartVolumeProgress(ProgressLine& line, const std::string& volume, long total) {
  line.volume = volume;
  line.total = total;
  line.done = 0;
  if (line.out != nullptr) Draw(line);
}

void AdvanceProgress(ProgressLine& line, long done) {
  line.done = done;
  if (line.out != nullptr && std::chrono::steady_clock::now() - line.drawn >= kRedrawEvery) Draw(line);
}

void EndVolumeProgress(ProgressLine& line) {
  if (line.out == nullptr) return;
  Draw(line);
  std::fputs("\n", line.out);
  std::fflush(line.out);
}

}  // namespace reelhouse::listedit
