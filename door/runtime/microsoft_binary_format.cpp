/*
 * Converts between doubles and four-byte Microsoft Binary Format singles. Byte 3 is the exponent,
 * and the top bit of byte 2 is the sign, sitting where the mantissa's implied leading 1 would be.
 */
#include "door/runtime/microsoft_binary_format.h"

#include <cmath>

namespace reelhouse::door {

double MbfSingleToDouble(const std::array<std::uint8_t, 4>& bytes) {
  const int exponent = bytes[3];
  if (exponent == 0) return 0.0;
  const bool negative = (bytes[2] & 0x80) != 0;
  const std::uint32_t mantissa = (static_cast<std::uint32_t>(bytes[2] & 0x7F) << 16) |
                                 (static_cast<std::uint32_t>(bytes[1]) << 8) | bytes[0];
  // 8388608 is 2^23, the mantissa's scale. Bytes 00 00 20 84 (hex) give 1.25 * 2^(132-129) = 10.
  const double value = std::ldexp(1.0 + mantissa / 8388608.0, exponent - 129);
  return negative ? -value : value;
}

std::array<std::uint8_t, 4> DoubleToMbfSingle(double value) {
  if (value == 0.0 || std::isnan(value)) return {0, 0, 0, 0};
  const bool negative = value < 0;
  const std::uint8_t sign = negative ? 0x80 : 0;
  if (std::isinf(value)) return {0xFF, 0xFF, static_cast<std::uint8_t>(0x7F | sign), 0xFF};
  int exponent = 0;
  // frexp gives 0.5 <= f < 1, so value = (2f) * 2^(e-1) with 1 <= 2f < 2.
  const double fraction = std::frexp(std::fabs(value), &exponent);
  int biased = exponent - 1 + 129;
  // The cast drops the bits beyond 23, so the mantissa never rounds up into the exponent.
  std::uint32_t mantissa = static_cast<std::uint32_t>((fraction * 2.0 - 1.0) * 8388608.0);
  // Exponent 0 means zero, so magnitudes too small for the format become zero; too large ones are
  // held at the maximum below.
  if (biased <= 0) return {0, 0, 0, 0};
  if (biased > 255) {
    biased = 255;
    mantissa = 0x7FFFFF;
  }
  return {static_cast<std::uint8_t>(mantissa & 0xFF), static_cast<std::uint8_t>((mantissa >> 8) & 0xFF),
          static_cast<std::uint8_t>(((mantissa >> 16) & 0x7F) | sign), static_cast<std::uint8_t>(biased)};
}

}  // namespace reelhouse::door
