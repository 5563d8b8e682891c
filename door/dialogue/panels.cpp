/*
 * Builds box lines as strings; drawing is left to the caller.
 */
#include "door/dialogue/panels.h"

namespace reelhouse::door {

namespace {
// Starts with horizontals throughout, then overwrites the ends: width 1 keeps only the left
// corner, width 0 stays empty.
std::string Edge(std::size_t width, char left, char right) {
  std::string line(width, kBoxHorizontal);
  if (width > 0) line.front() = left;
  if (width > 1) line.back() = right;
  return line;
}
}  // namespace

std::string PanelTop(std::size_t width) { return Edge(width, kBoxTopLeft, kBoxTopRight); }

std::string PanelBottom(std::size_t width) { return Edge(width, kBoxBottomLeft, kBoxBottomRight); }

// Adds two characters: 42 inside give 44.
std::string PanelMiddle(std::string_view inner) {
  std::string line;
  line.reserve(inner.size() + 2);
  line += kBoxVertical;
  line += inner;
  line += kBoxVertical;
  return line;
}

}  // namespace reelhouse::door
