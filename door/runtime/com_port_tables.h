#pragma once
// The PC's standard serial ports and interrupt lines: the base address of
// COM1-COM4 and, for each IRQ, its vector and the controllers' masks. The
// command line's /C and /I and a drop file's port read them alike.

#include <array>
#include <cstdint>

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

}  // namespace reelhouse::door
