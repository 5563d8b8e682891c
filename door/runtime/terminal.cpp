// The two output channels and their colours, the local output's target, the
// terminal layer's start-up and exit step, the Door... requests for text,
// cursor, window and colour, sent to each active channel by its own emulation,
// and the display-mode menu that picks each channel's emulation.
#include "door/runtime/terminal.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/program_end.h"
#include "common/pstring.h"
#include "door/runtime/caller_charset.h"
#include "door/runtime/current_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "platform/terminal/console.h"

namespace reelhouse::door {

namespace {

// Takes the status line off row 25 and leaves the console as the door found it.
void TerminalExitStep() {
  platform::Screen& screen = platform::LocalConsole().screen();
  screen.SetTextAttr(Runtime().StartAttr);
  screen.Window(1, 1, platform::kScreenColumns, platform::kScreenRows);
  screen.GotoXY(1, platform::kScreenRows);
  screen.ClrEol();
  screen.SetTextAttr(Runtime().StartAttr);
  platform::LocalConsole().Present();
  // The sysop's own terminal gets its mode, cursor and colours back.
  platform::LocalConsole().Restore();
}

}  // namespace

void TerminalStartup() {
  RuntimeState& door = Runtime();
  door.LocalOutputStdout = false;
  const std::uint8_t attr = platform::LocalConsole().screen().TextAttr();
  door.StartAttr = attr;
  door.LocalAttr = attr;
  door.RemoteAttr = attr;
  AddExitStep(TerminalExitStep);
}

bool RemoteActive() { return !Runtime().LocalMode; }

bool LocalActive() { return Runtime().LocalMode || Runtime().LocalEcho; }

void RemoteWrite(std::string_view text) { SendBytes(text); }

void LocalWrite(std::string_view text) {
  platform::Console& console = platform::LocalConsole();
  if (Runtime().LocalOutputStdout) {
    console.WriteStdout(text);
  } else {
    console.Write(text);
  }
  // Paced: every wait for input presents a fresh frame first.
  console.PresentFrame();
}

void SetLocalEmulation(std::uint8_t mode) {
  RuntimeState& door = Runtime();
  door.LocalEmulation = mode;
  // Direct video here is always straight to the screen model, so mode 4
  // needs nothing more; the others hand the bytes to the console driver.
  if (mode == kModeDirectVideo) return;
  door.LocalOutputStdout = true;
  if (mode == kModeAvatar) {
    door.AvatarWindow = 0;
    LocalWrite("\x16\x3D\x52");
    // Window 255 is row 25, columns 1 to 80: the status line's own window.
    LocalWrite(std::string_view("\x16\x16\xFF\x03\x19\x01\x19\x50", 8));
  }
}

// Foreground and background per channel: an attribute sequence goes out only
// when the channel's attribute actually changes.

namespace {

std::uint8_t& ChannelAttr(Channel channel) {
  return channel == Channel::Remote ? Runtime().RemoteAttr : Runtime().LocalAttr;
}

std::uint8_t ChannelMode(Channel channel) {
  return channel == Channel::Remote ? Runtime().RemoteEmulation : Runtime().LocalEmulation;
}

void ChannelWrite(Channel channel, std::string_view bytes) {
  if (channel == Channel::Remote) {
    RemoteWrite(bytes);
  } else {
    LocalWrite(bytes);
  }
}

std::string AnsiBackground(std::uint8_t colour) {
  return "\x1B[" + std::to_string(Runtime().AnsiColour[colour & 7] + 10) + "m";
}

std::string AnsiForeground(std::uint8_t a) {
  const std::string n = std::to_string(Runtime().AnsiColour[a & 0x0F]);
  const bool bright = (a & 0x08) != 0;
  const bool blink = (a & 0x80) != 0;
  if (bright && blink) return "\x1B[" + n + ";01;05m";
  if (blink) return "\x1B[00;" + n + ";05m";
  if (bright) return "\x1B[00;" + n + ";01m";
  return "\x1B[00;" + n + "m";
}

}  // namespace

void ChannelForeground(Channel channel, std::uint8_t attr) {
  std::uint8_t& current = ChannelAttr(channel);
  const auto a = static_cast<std::uint8_t>(attr & 0x8F);
  if (a == (current & 0x8F)) return;
  const std::uint8_t background = current & 0x70;
  switch (ChannelMode(channel)) {
    case kModeAnsi:
      ChannelWrite(channel, AnsiForeground(a));
      // The "00" above reset the terminal's background to black.
      if (background != 0) ChannelWrite(channel, AnsiBackground(static_cast<std::uint8_t>(background >> 4)));
      break;
    case kModeAvatar: {
      std::string bytes;
      if ((a & 0x80) != 0) bytes += "\x16\x02";
      bytes += "\x16\x01";
      bytes.push_back(static_cast<char>(a & 0x7F));
      ChannelWrite(channel, bytes);
      // The terminal's blink ends with the next attribute, so it is not kept.
      current = static_cast<std::uint8_t>(background | (a & 0x7F));
      return;
    }
    case kModeDirectVideo:
      if (channel == Channel::Local) platform::LocalConsole().screen().TextColor(a);
      break;
    default:
      break;
  }
  current = static_cast<std::uint8_t>(background | a);
}

void ChannelBackground(Channel channel, std::uint8_t colour) {
  std::uint8_t& current = ChannelAttr(channel);
  const auto k = static_cast<std::uint8_t>(colour & 7);
  if ((k << 4) != (current & 0x70)) {
    switch (ChannelMode(channel)) {
      case kModeAnsi:
        ChannelWrite(channel, AnsiBackground(k));
        break;
      case kModeAvatar: {
        const char bytes[] = {'\x16', '\x01', static_cast<char>((k << 4) | (current & 0x0F))};
        ChannelWrite(channel, std::string_view(bytes, sizeof bytes));
        break;
      }
      case kModeDirectVideo:
        if (channel == Channel::Local) platform::LocalConsole().screen().TextBackground(k);
        break;
      default:
        break;
    }
  }
  current = static_cast<std::uint8_t>((k << 4) | (current & 0x8F));
}

AttrPair GetAttrPair() { return {Runtime().RemoteAttr, Runtime().LocalAttr}; }

void SetAttrPair(AttrPair pair) {
  // Foreground first: an ANSI foreground resets the background, which then
  // follows.
  if (RemoteActive()) {
    ChannelForeground(Channel::Remote, pair.remote);
    ChannelBackground(Channel::Remote, static_cast<std::uint8_t>(pair.remote >> 4));
  } else {
    Runtime().RemoteAttr = pair.remote;
  }
  ChannelForeground(Channel::Local, pair.local);
  ChannelBackground(Channel::Local, static_cast<std::uint8_t>(pair.local >> 4));
}

// Text, cursor and window requests, sent to each active channel by its own
// emulation.

std::string DoorArchiveText(std::string_view text) {
  std::string shown(text);
  if (Runtime().LocalMode || CallerCharsetInForce() == platform::CallerCharset::Utf8) return shown;
  for (char& c : shown) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 && b <= 0x9F) c = '?';
  }
  return shown;
}

namespace {

constexpr std::size_t kLineMax = 255;

// 255 characters of a line, its CR LF among them, as a string of 255 keeps
// them, put at `to`; how many.
std::size_t PutLine(char* to, std::string_view label, std::string_view text, bool newline) {
  const std::size_t lineEnd = newline ? 2 : 0;
  if (label.size() + text.size() + lineEnd <= kLineMax) {
    // The usual line, whole. (Copies the compiler knows are short it makes
    // string moves, slow to start; these it leaves to the library.)
    if (!label.empty()) std::memcpy(to, label.data(), label.size());
    if (!text.empty()) std::memcpy(to + label.size(), text.data(), text.size());
    std::memcpy(to + label.size() + text.size(), "\r\n", lineEnd);
    return label.size() + text.size() + lineEnd;
  }
  const std::size_t labelSize = std::min(label.size(), kLineMax);
  const std::size_t textSize = std::min(text.size(), kLineMax - labelSize);
  if (labelSize > 0) std::memcpy(to, label.data(), labelSize);
  if (textSize > 0) std::memcpy(to + labelSize, text.data(), textSize);
  std::size_t size = labelSize + textSize;
  if (newline) {
    const std::size_t take = std::min<std::size_t>(2, kLineMax - size);
    std::memcpy(to + size, "\r\n", take);
    size += take;
  }
  return size;
}

void WriteBothSides(std::string_view bytes) {
  // The caller always gets the text before the local screen does.
  if (RemoteActive()) RemoteWrite(bytes);
  if (LocalActive()) {
    if (Runtime().LocalBellOff) {
      std::string quiet(bytes);
      std::erase(quiet, '\x07');
      LocalWrite(quiet);
    } else {
      LocalWrite(bytes);
    }
  }
}

}  // namespace

void DoorWrite(std::string_view text, bool newline) {
  // In a buffer of its own that nothing clears first.
  char bytes[kLineMax];
  WriteBothSides(std::string_view(bytes, PutLine(bytes, {}, text, newline)));
}

void DoorWriteLines(std::initializer_list<DoorLine> lines) {
  // Eight lines at a time in a buffer nothing clears first: a screen the
  // door has ready at once is a few of them.
  constexpr std::size_t kLinesAtATime = 8;
  char bytes[kLinesAtATime * kLineMax];
  std::size_t size = 0, held = 0;
  for (const DoorLine& line : lines) {
    size += PutLine(bytes + size, line.label, line.text, true);
    if (++held == kLinesAtATime) {
      WriteBothSides(std::string_view(bytes, size));
      size = held = 0;
    }
  }
  if (size > 0) WriteBothSides(std::string_view(bytes, size));
}

namespace {

// The same cursor request in ANSI and AVATAR, for either channel.
std::string CursorBytes(std::uint8_t mode, int row, int column) {
  if (mode == kModeAnsi) return "\x1B[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  if (mode == kModeAvatar) return {'\x16', '\x08', static_cast<char>(row), static_cast<char>(column)};
  return {};
}

}  // namespace

void DoorGotoXY(std::uint8_t x, std::uint8_t y) {
  const RuntimeState& door = Runtime();
  // Sent as computed: the caller's side is not held to the window.
  const int row = door.WindowTop + y - 1;
  const int column = door.WindowLeft + x - 1;
  if (RemoteActive()) {
    const std::string bytes = CursorBytes(door.RemoteEmulation, row, column);
    if (!bytes.empty()) RemoteWrite(bytes);
  }
  if (LocalActive()) {
    if (door.LocalEmulation == kModeDirectVideo) {
      platform::LocalConsole().screen().GotoXY(x, y);
    } else {
      const std::string bytes = CursorBytes(door.LocalEmulation, row, column);
      if (!bytes.empty()) LocalWrite(bytes);
    }
  }
}

void DoorWindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2) {
  RuntimeState& door = Runtime();
  auto sequences = [](std::uint8_t mode) { return mode == kModeAnsi || mode == kModeAvatar; };
  if ((LocalActive() && sequences(door.LocalEmulation)) ||
      (RemoteActive() && sequences(door.RemoteEmulation))) {
    door.WindowLeft = x1;
    door.WindowTop = y1;
    door.WindowRight = std::max<std::uint8_t>(x1, std::min<std::uint8_t>(80, x2));
    door.WindowBottom = std::max<std::uint8_t>(y1, std::min<std::uint8_t>(24, y2));
  }
  if (LocalActive() && door.LocalEmulation == kModeDirectVideo)
    platform::LocalConsole().screen().Window(x1, y1, x2, std::min<std::uint8_t>(25, y2));
  DoorGotoXY(1, 1);
}

void DoorTextColor(std::uint8_t colourAttr, std::uint8_t monoAttr) {
  const RuntimeState& door = Runtime();
  if (RemoteActive()) ChannelForeground(Channel::Remote, door.RemoteColour ? colourAttr : monoAttr);
  if (LocalActive()) ChannelForeground(Channel::Local, door.LocalColour ? colourAttr : monoAttr);
}

void DoorTextBackground(std::uint8_t colour) {
  if (RemoteActive()) ChannelBackground(Channel::Remote, colour);
  if (LocalActive()) ChannelBackground(Channel::Local, colour);
}

namespace {

// The display-mode menu: how the caller's terminal, or with nobody on the
// line the local screen, is driven from here on.
struct MenuEntry {
  char key;
  const char* label;
};

constexpr MenuEntry kEntries[] = {
    {'Q', "None - Exit game now"}, {'0', "ASCII text"},
    {'1', "ANSI Color"},           {'2', "ANSI Monochrome"},
    {'3', "AVATAR/1 Color"},       {'4', "AVATAR/1 Monochrome"},
    {'C', "Direct Video Color"},   {'M', "Direct Video Monochrome"},
};

// Colour on or off with an emulation: the local screen follows the caller's
// colour choice but keeps its own emulation while someone is on the line.
void ChooseEmulation(bool colour, std::uint8_t emulation) {
  RuntimeState& door = Runtime();
  door.LocalColour = colour;
  if (!door.LocalMode) {
    door.RemoteColour = colour;
    door.RemoteEmulation = emulation;
  } else {
    SetLocalEmulation(emulation);
  }
}

void Apply(char key) {
  RuntimeState& door = Runtime();
  switch (key) {
    case 'Q':
      EndProgram(0);
    case '0':
      if (door.LocalMode) {
        SetLocalEmulation(kModeAscii);
      } else {
        door.RemoteEmulation = kModeAscii;
      }
      break;
    case '1':
      ChooseEmulation(true, kModeAnsi);
      break;
    case '2':
      ChooseEmulation(false, kModeAnsi);
      break;
    case '3':
      ChooseEmulation(true, kModeAvatar);
      break;
    case '4':
      ChooseEmulation(false, kModeAvatar);
      break;
    case 'C':
    case 'M':
      door.RemoteEmulation = kModeNone;
      door.LocalEmulation = kModeDirectVideo;
      door.LocalColour = key == 'C';
      break;
    default:
      break;
  }
}

}  // namespace

void ChooseDisplayMode(std::string_view choices) {
  std::string offered = UpCase(choices);
  // A caller whose terminal the board says has no ANSI gets plain text only.
  if (!Runtime().LocalMode && Runtime().CallerAsciiOnly) offered = "0";
  if (Runtime().LocalMode) offered += "CM";
  DoorWrite("", true);
  DoorWrite("Before we get started, please pick a display mode: ", true);
  DoorWrite("", true);
  for (const MenuEntry& entry : kEntries) {
    if (offered.find(entry.key) == std::string::npos) continue;
    DoorWrite(std::string("       \"") + entry.key + "\" " + entry.label, true);
  }
  DoorWrite("", true);
  char key = 0;
  do {
    key = UpCaseChar(DoorReadKey());
  } while (offered.find(key) == std::string::npos);
  Apply(key);
  DoorWrite("", true);
  DoorTextColor(10, 15);
  DoorWrite("Thank you.  Please enjoy Reelhouse.", true);
}

}  // namespace reelhouse::door
