#pragma once
// Numbers written in texts of the command line and the drop files, read the
// way the language's Val reads them: the whole text must be the number.

#include <cstdint>
#include <optional>
#include <string_view>

namespace reelhouse::door {

// An optional sign and decimal digits, or "$" and hexadecimal digits, within
// the 32-bit signed range.
[[nodiscard]] std::optional<std::int32_t> ParseWholeNumber(std::string_view text);

// An optional sign, digits with an optional fraction, and an optional
// exponent ("3600", "3599.9", "-2", "1E3").
[[nodiscard]] std::optional<double> ParseDecimalNumber(std::string_view text);

}  // namespace reelhouse::door
