#pragma once
// The protocols dsz sends a file with: what the command line chooses and
// what the watch of the transfer follows.

namespace reelhouse::tools {

enum class DszProtocol { kZmodem, kYmodemG, kYmodem, kXmodem };

}  // namespace reelhouse::tools
