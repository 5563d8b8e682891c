#pragma once
// The abnormal end of the start-up: a numbered message on the local screen
// only, an entry in the log of abnormal ends, a five-second pause, exit code 255.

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

}  // namespace reelhouse::door
