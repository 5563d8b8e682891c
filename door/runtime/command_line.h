#pragma once
// The door's command line: drop-file options, the serial port, local
// operation, a time cap and a few stored-only values, then the link.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace reelhouse::door {

// UART base addresses of COM1-COM4.
inline constexpr std::array<std::uint16_t, 4> ComBaseTable{0x3F8, 0x2F8, 0x3E8, 0x2E8};
// Interrupt vector of IRQ 0-15.
inline constexpr std::array<std::uint16_t, 16> IrqVectorTable{0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                                                              0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};
// AND masks for the master controller: only the line's bit clear, or the
// cascade line (IRQ 2) for IRQs on the slave.
inline constexpr std::array<std::uint8_t, 16> PicMask1Table{0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F,
                                                            0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB};
// AND masks for the slave controller.
inline constexpr std::array<std::uint8_t, 16> PicMask2Table{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                            0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F};

// Arguments are taken at most this long.
inline constexpr std::size_t kMaxArgumentLength = 255;

// Walks the arguments in order, reads the drop file, settles local or remote
// operation and the time, and opens the link. Returns only when the runtime is
// ready; every error ends the program through AbortDoor.
void ParseCommandLine(const std::vector<std::string>& arguments);

// The caller's remaining minutes from a drop file: two minutes are kept in
// hand, never fewer than 8 nor more than 90 are granted, nor more than the
// /Z cap minus 2.
void SetTimeLeft(std::int16_t minutes);

}  // namespace reelhouse::door
