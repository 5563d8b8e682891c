// Foreground and background per channel: an attribute sequence goes out only
// when the channel's attribute actually changes.
#include <string>

#include "door/runtime/door_runtime.h"
#include "door/runtime/terminal.h"
#include "platform/console.h"

namespace reelhouse::door {

namespace {

// Returns a reference into the shared door state, so assigning to the result changes the attribute
// on record for that channel.
std::uint8_t& ChannelAttr(Channel channel) {
  return channel == Channel::Remote ? Door().RemoteAttr : Door().LocalAttr;
}

std::uint8_t ChannelMode(Channel channel) {
  return channel == Channel::Remote ? Door().RemoteEmulation : Door().LocalEmulation;
}

void ChannelWrite(Channel channel, std::string_view bytes) {
  if (channel == Channel::Remote) {
    RemoteWrite(bytes);
  } else {
    LocalWrite(bytes);
  }
}

// ANSI background codes lie ten above the foreground ones, so a table entry of 31 is sent as 41.
// The mask keeps the index within the eight background colours.
std::string AnsiBackground(std::uint8_t colour) {
  return "\x1B[" + std::to_string(Door().AnsiColour[colour & 7] + 10) + "m";
}

std::string AnsiForeground(std::uint8_t a) {
  const std::string n = std::to_string(Door().AnsiColour[a & 0x0F]);
  const bool bright = (a & 0x08) != 0;
  const bool blink = (a & 0x80) != 0;
  // With both attributes on there is nothing to switch off, so this form does without the leading
  // 00 that the others need to end an earlier bright or blink.
  if (bright && blink) return "\x1B[" + n + ";01;05m";
  if (blink) return "\x1B[00;" + n + ";05m";
  if (bright) return "\x1B[00;" + n + ";01m";
  return "\x1B[00;" + n + "m";
}

}  // namespace

// Only blink (0x80) and the four foreground bits are compared and replaced; the background stays.
// With 0x1F on record, a request for 0x0A on an ANSI channel sends the foreground, sends
// background 1 again, and records 0x1A.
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
      // Leaves before the shared store below, which would record the blink bit. A repeated request
      // for 0x8F is therefore compared with 0x0F and sent again.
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

// Replaces bits 4 to 6 and keeps blink and foreground: colour 4 over 0x1E records 0x4E. A colour
// already on record sends nothing.
void ChannelBackground(Channel channel, std::uint8_t colour) {
  std::uint8_t& current = ChannelAttr(channel);
  const auto k = static_cast<std::uint8_t>(colour & 7);
  if ((k << 4) != (current & 0x70)) {
    switch (ChannelMode(channel)) {
      case kModeAnsi:
        ChannelWrite(channel, AnsiBackground(k));
        break;
      case kModeAvatar: {
        // An AVATAR attribute byte sets both colours at once, so the current foreground has to
        // travel with the new background.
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

// Each active channel picks the colour or the mono attribute by its own setting; an inactive
// channel keeps its recorded attribute.
void DoorTextColor(std::uint8_t colourAttr, std::uint8_t monoAttr) {
  const DoorState& door = Door();
  if (RemoteActive()) ChannelForeground(Channel::Remote, door.RemoteColour ? colourAttr : monoAttr);
  if (LocalActive()) ChannelForeground(Channel::Local, door.LocalColour ? colourAttr : monoAttr);
}

void DoorTextBackground(std::uint8_t colour) {
  if (RemoteActive()) ChannelBackground(Channel::Remote, colour);
  if (LocalActive()) ChannelBackground(Channel::Local, colour);
}

AttrPair GetAttrPair() { return {Door().RemoteAttr, Door().LocalAttr}; }

void SetAttrPair(AttrPair pair) {
  // Foreground first: an ANSI foreground resets the background, which then
  // follows.
  if (RemoteActive()) {
    ChannelForeground(Channel::Remote, pair.remote);
    // The shift brings blink down as bit 3, which ChannelBackground masks off: 0x9E becomes 9,
    // then background 1.
    ChannelBackground(Channel::Remote, static_cast<std::uint8_t>(pair.remote >> 4));
  } else {
    // With no active remote channel the value is only recorded, and nothing is sent.
    Door().RemoteAttr = pair.remote;
  }
  ChannelForeground(Channel::Local, pair.local);
  ChannelBackground(Channel::Local, static_cast<std::uint8_t>(pair.local >> 4));
}

}  // namespace reelhouse::door
