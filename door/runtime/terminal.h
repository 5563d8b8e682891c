#pragma once
// The terminal layer's own operations beyond the Door... ones: the two output
// channels (the caller's side over the link, the local screen), each with its
// own emulation and current attribute.

#include <cstdint>
#include <string_view>

namespace reelhouse::door {

// Start-up step: direct video locally, both channel attributes from the
// console, and the exit step that takes the status line away again.
void TerminalStartup();
// Every character, in order, through SendBytes (SendByte for each, or a block).
void RemoteWrite(std::string_view text);
// The local standard text output: the console's window-aware writer in direct
// video, the DOS standard output once SetLocalEmulation reopened it.
void LocalWrite(std::string_view text);
void SetLocalEmulation(std::uint8_t mode);

enum class Channel { Remote, Local };

// Which channels a request reaches.
[[nodiscard]] bool RemoteActive();
[[nodiscard]] bool LocalActive();

// Per-channel colour: the foreground (blink bit included) and the background,
// each sent only when it changes that channel's attribute.
void ChannelForeground(Channel channel, std::uint8_t attr);
void ChannelBackground(Channel channel, std::uint8_t colour);

// Both channel attributes at once, for drawing the status line in its own
// colour and putting the colours back afterwards.
struct AttrPair {
  std::uint8_t remote = 0x07;
  std::uint8_t local = 0x07;
};
[[nodiscard]] AttrPair GetAttrPair();
// Sets each channel to its attribute of the pair, sending what that takes.
void SetAttrPair(AttrPair pair);

}  // namespace reelhouse::door
