// The status line: who is on, and by F2 the keys, the line or the caller's
// emulation, drawn over row 25 without disturbing the door's own output.
#include "door/runtime/status_line.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/terminal.h"
#include "platform/terminal/console.h"

namespace reelhouse::door {

namespace {

// Writing the last cell of the bottom row can make a terminal wrap and scroll, so the line stops
// one column short.
constexpr std::size_t kStatusWidth = 79;  // column 80 of row 25 is never written

// Minutes left, six wide with one decimal; negative once the time is used up.
std::string MinutesText(std::int32_t ticks) {
  // Widened to 64 bits before the multiplication, which could overflow 32 bits.
  const std::int64_t scaled = static_cast<std::int64_t>(ticks) * 10;
  // Rounds the magnitude to the nearest tenth, so time left and time overrun round alike. The sign
  // is taken from ticks below, because a value such as -0.5 has a whole part of 0 that can't carry
  // it.
  const std::int64_t tenths = (std::llabs(scaled) + kTicksPerMinute / 2) / kTicksPerMinute;
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%lld", ticks < 0 ? "-" : "", static_cast<long long>(tenths / 10),
                static_cast<long long>(tenths % 10));
  char padded[32];
  std::snprintf(padded, sizeof padded, "%6s", text);
  return padded;
}

// Lays text over the tail of line without changing its length: "Time:   12.5" is 12 characters, so
// on a 79-character line it replaces columns 68 to 79. Text longer than the line loses its
// beginning, not its end.
void OverEnd(std::string& line, std::string_view text) {
  if (text.size() > line.size()) text = text.substr(text.size() - line.size());
  line.replace(line.size() - text.size(), text.size(), text);
}

}  // namespace

std::string StatusLineText() {
  const RuntimeState& door = Runtime();
  std::string line = "[F2] toggle ";
  line += door.CallerNameKnown ? door.CallerName.str() : std::string("Player Name Unknown");
  if (door.CallerExtraKnown) {
    line += ", ";
    line += door.CallerExtra.view();
  }
  // Brought to full width before the switch, because OverEnd aligns to the end of the string; a
  // long name is cut here and a short one padded.
  line.resize(kStatusWidth, ' ');
  switch (door.StatusLineMode) {
    case 0:
      // Replaces the name altogether. The key list is 73 characters and the minutes are at least
      // six, which makes exactly 79.
      line = "[F2] toggle   [F7] less time   [F8] more time   [F9] hang up   [F10] exit" +
             MinutesText(door.TicksLeft.load());
      break;
    case 1:
      if (door.TimeLimitKnown) OverEnd(line, "Time: " + MinutesText(door.TicksLeft.load()));
      break;
    case 2:
      OverEnd(line, door.LinkDescription.view());
      break;
    case 3: {
      const char* video = door.RemoteEmulation == kModeAscii    ? "ASCII"
                          : door.RemoteEmulation == kModeAnsi   ? "ANSI"
                          : door.RemoteEmulation == kModeAvatar ? "AVATAR"
                                                                : "Unknown";
      OverEnd(line, std::string(" Remote Video: ") + video);
      break;
    }
    default:
      break;
  }
  // Needed for mode 0, where minutes wider than six characters would push the line past 79.
  line.resize(kStatusWidth, ' ');
  return line;
}

void DrawStatusLine() {
  RuntimeState& door = Runtime();
  if (door.LocalMode) return;
  const std::string line = StatusLineText();
  const bool coloured = door.LocalEmulation == kModeAnsi || door.LocalEmulation == kModeDirectVideo;
  // Holds both channels, though only the local one is changed below. The restore therefore finds
  // the remote attribute as it was and sends the caller nothing.
  const AttrPair saved = GetAttrPair();
  if (coloured) {
    // Background first, so the ANSI foreground's reset leaves nothing to repeat.
    ChannelBackground(Channel::Local, 0);
    ChannelForeground(Channel::Local, 0x0E);
  }
  platform::Console& console = platform::LocalConsole();
  switch (door.LocalEmulation) {
    case kModeAnsi:
      // The terminal saves its cursor, takes the line at row 25 and restores the cursor, so the
      // door's next output continues where it was.
      LocalWrite("\x1B[s\x1B[25;1H" + line + "\x1B[u");
      break;
    case kModeAvatar:
      // Selects window 255, which SetLocalEmulation defined as row 25, clears it, writes the line
      // and returns to the door's own window.
      LocalWrite("\x16\x17\xFF\x0C" + line + "\x16\x17" + static_cast<char>(door.AvatarWindow));
      break;
    case kModeDirectVideo: {
      // The cursor is read before the window is widened and put back only after the old window is,
      // because GotoXY counts from the window's corner.
      platform::Screen& screen = console.screen();
      door.SavedCursorX = static_cast<std::uint8_t>(screen.WhereX());
      door.SavedCursorY = static_cast<std::uint8_t>(screen.WhereY());
      const platform::Rect window = screen.WindowRect();
      screen.Window(1, 1, platform::kScreenColumns, platform::kScreenRows);
      screen.GotoXY(1, platform::kScreenRows);
      screen.Write(line);
      screen.SetWindowRect(window);
      screen.GotoXY(door.SavedCursorX, door.SavedCursorY);
      break;
    }
    default:
      break;
  }
  if (coloured) SetAttrPair(saved);
  // Direct video writes straight to the screen model and has not been presented yet; the other
  // modes went through LocalWrite, which presents by itself.
  console.PresentFrame();
}

// Clearing the window on each active channel, and putting the status line
// back when the clear reached row 25.

namespace {

void ClearChannel(Channel channel) {
  const RuntimeState& door = Runtime();
  const bool remote = channel == Channel::Remote;
  const std::uint8_t mode = remote ? door.RemoteEmulation : door.LocalEmulation;
  const std::uint8_t attr = remote ? door.RemoteAttr : door.LocalAttr;
  auto write = [remote](std::string_view bytes) {
    if (remote) {
      RemoteWrite(bytes);
    } else {
      LocalWrite(bytes);
    }
  };
  switch (mode) {
    case kModeAscii:
      write("\x0C");
      break;
    case kModeAnsi: {
      // A full-height window can be erased with one sequence. That also wipes row 25, which is why
      // DoorClearScreen draws the status line again.
      if (door.WindowTop == 1 && door.WindowBottom >= door.ScreenLength) {
        write("\x1B[2J");
        break;
      }
      // Bottom row first, one row at a time: the caller's window is not a
      // scrolling region, so there is nothing to clear it as a block.
      std::string bytes;
      // For a window on rows 5 to 7 this visits 7, 6 and 5, so the cursor finishes on the window's
      // top row.
      for (int i = 0; i <= door.WindowBottom - door.WindowTop; ++i) {
        const int row = door.WindowBottom - i;
        bytes += "\x1B[" + std::to_string(row) + ";1H";
        // Locally row 24 is blanked with 79 spaces, leaving column 80 alone.
        if (remote || row < 24) {
          bytes += "\x1B[K";
        } else {
          bytes += std::string(79, ' ');
        }
      }
      write(bytes);
      break;
    }
    case kModeAvatar: {
      // Moves to the window's top left corner, then clears an area given as attribute, height and
      // width: rows 5 to 7 give a height of 3. The mask keeps the blink bit out of the attribute.
      const char bytes[] = {'\x16',
                            '\x08',
                            static_cast<char>(door.WindowTop),
                            static_cast<char>(door.WindowLeft),
                            '\x16',
                            '\x0C',
                            static_cast<char>(attr & 0x7F),
                            static_cast<char>(door.WindowBottom - door.WindowTop + 1),
                            static_cast<char>(door.WindowRight - door.WindowLeft + 1)};
      write(std::string_view(bytes, sizeof bytes));
      break;
    }
    case kModeDirectVideo:
      // The screen model exists only on the local side, so a remote channel has nothing to clear
      // here.
      if (!remote) {
        platform::LocalConsole().screen().ClrScr();
        platform::LocalConsole().PresentFrame();
      }
      break;
    default:
      break;
  }
}

}  // namespace

void DoorClearScreen() {
  if (RemoteActive()) ClearChannel(Channel::Remote);
  if (LocalActive()) ClearChannel(Channel::Local);
  const RuntimeState& door = Runtime();
  if (!door.CallerNameKnown || door.LocalMode) return;
  const int consoleBottom = platform::LocalConsole().screen().WindowRect().bottom - 1;  // counted from 0
  // Only these two emulations can have lost row 25 here. With a ScreenLength of 24, a direct-video
  // window ending at row 25 gives 24 and redraws, while one ending at row 24 gives 23 and does
  // not.
  if ((door.LocalEmulation == kModeAnsi && door.WindowBottom >= door.ScreenLength) ||
      (door.LocalEmulation == kModeDirectVideo && consoleBottom >= door.ScreenLength))
    DrawStatusLine();
}

}  // namespace reelhouse::door
