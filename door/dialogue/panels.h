#pragma once
// Panel lines of code page 437 double-line box characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace reelhouse::door {

inline constexpr char kBoxTopLeft = '\xC9';      // 201
inline constexpr char kBoxHorizontal = '\xCD';   // 205
inline constexpr char kBoxTopRight = '\xBB';     // 187
inline constexpr char kBoxVertical = '\xBA';     // 186
inline constexpr char kBoxBottomLeft = '\xC8';   // 200
inline constexpr char kBoxBottomRight = '\xBC';  // 188

// Top and bottom lines of a panel `width` characters wide, corners included.
[[nodiscard]] std::string PanelTop(std::size_t width);
[[nodiscard]] std::string PanelBottom(std::size_t width);
// A middle line: the inner text between two verticals.
[[nodiscard]] std::string PanelMiddle(std::string_view inner);

}  // namespace reelhouse::door
