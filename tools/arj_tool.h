#pragma once
// arj: the system's arj archiver (always /usr/bin/arj, never this program)
// behind the two commands the door sends:
//   ARJ l <archive>              the listing, shaped to four heading lines,
//                                then one line per member beginning with its
//                                name, then the closing lines
//   ARJ d <archive> <pattern...> deletes the members matching the DOS
//                                wildcard patterns in any case (arj itself
//                                matches case-sensitively, so the exact names
//                                are worked out here first)
// Any other command is handed to arj unchanged. Exit codes: arj's own, or 1
// for bad arguments, 2 for a missing archive, 12 when no member matches.

#include <string>
#include <string_view>
#include <vector>

#include "platform/host/child_process.h"

namespace reelhouse::tools {

inline constexpr const char* kSystemArj = "/usr/bin/arj";

// The system's arj run with the arguments, with no standing switches of the
// sysop's (ARJ_SW would change the output we shape).
[[nodiscard]] platform::ChildSpec SystemArj(std::vector<std::string> arguments);

// arj's "l" output as the door reads it (CR LF line ends), with every
// control character written as "?". arj prints names raw, so a name holding
// CR or LF would split its line: listedNames, the names as "l" lists them in
// archive order (from the archive's headers), are mended in place first.
// Empty when the output holds no listing.
[[nodiscard]] std::string ShapeArjListing(std::string_view arjOutput,
                                          const std::vector<std::string>& listedNames = {});

// The full stored names from arj's "v" output, in archive order.
[[nodiscard]] std::vector<std::string> ArjVerboseNames(std::string_view arjOutput);

int ArjMain(int argc, char** argv);

}  // namespace reelhouse::tools
