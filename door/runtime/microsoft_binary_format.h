#pragma once
// Single-precision numbers in Microsoft Binary Format, as older boards write
// them: three mantissa bytes, least significant first, the sign in bit 7 of
// the third, then the exponent byte (bias 129; 0 means the value 0).

#include <array>
#include <cstdint>

namespace reelhouse::door {

[[nodiscard]] double MbfSingleToDouble(const std::array<std::uint8_t, 4>& bytes);
// The nearest MBF value (mantissa truncated); 0 and values too small for the
// format give all zeros, values too large the largest magnitude.
[[nodiscard]] std::array<std::uint8_t, 4> DoubleToMbfSingle(double value);

}  // namespace reelhouse::door
