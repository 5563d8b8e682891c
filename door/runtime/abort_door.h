#pragma once
// The abnormal end of the start-up: a numbered message on the local screen
// only, an entry in the log of abnormal ends, a five-second pause, exit code 255.
// Every entry of that log is written here: a node folder held by another
// door ends the start-up here as well (DoorHoldNodeFolders, declared with the
// other Door... operations, holds the node's folders for the run and refuses
// the start when another door holds one), and DoorReportToSysop adds what the
// sysop must hear of while the door runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelhouse::door {

inline constexpr int kAbortExitCode = 255;
inline constexpr std::uint32_t kAbortPauseMs = 5000;

// Our own code for a /Z value that is not a whole number.
inline constexpr std::uint8_t kBadMaxTimeCode = 21;

// The message of a code, built with its text; nothing for a code with no message.
[[nodiscard]] std::optional<std::string> AbortMessage(std::uint8_t code, std::string_view text);

[[noreturn]] void AbortDoor(std::uint8_t code, std::string_view text = {});

// The end of a door that finds one of its node's folders (a host path) held
// by another running door: the local screen, the log and standard error say
// which folder and why; the caller, who has seen nothing yet, is let go at
// once with exit code 255.
[[noreturn]] void RefuseNodeFolder(const std::string& hostFolder);

}  // namespace reelhouse::door
