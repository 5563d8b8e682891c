#pragma once
// The FOSSIL driver on interrupt 14h, as a service object answering the
// services the door uses: 02h receive with wait, 03h status, 04h initialise,
// 05h deinitialise, 06h DTR, 0Ah purge input, 0Bh transmit without wait,
// 1Bh driver information.
//
// It is absent unless REELHOUSE_FOSSIL names its line:
//   fd:N           a telnet socket the board left open on descriptor N
//   tcp:HOST:PORT  a telnet connection the driver makes itself
//   stdio          standard input and output, binary-clean
//   a path         a tty device, binary-clean, in raw mode while we use it
// Carrier is present while the line is open; lowering DTR closes it, and so
// does the other side going away. Service 0Bh collects bytes in a transmit
// buffer that goes out when it fills and before the driver is asked anything
// else (status, receive, purge, DTR), so the door's waits never hold output
// back and a screen leaves in a few large writes, not one packet per byte.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos_services.h"

namespace reelhouse::platform {

inline constexpr std::uint16_t kFossilSignature = 0x1954;
inline constexpr std::size_t kFossilTransmitSize = 4096;

// A REELHOUSE_FOSSIL value, understood.
struct FossilSetting {
  enum class Kind { TelnetFd, TelnetTcp, Stdio, Tty };
  Kind kind = Kind::Stdio;
  int fd = -1;
  std::string host, port;  // tcp
  std::string path;        // tty
};
// Nothing for an empty or malformed value.
[[nodiscard]] std::optional<FossilSetting> ParseFossilSetting(std::string_view value);

class FossilDriver {
 public:
  explicit FossilDriver(const FossilSetting& setting);
  ~FossilDriver();
  FossilDriver(const FossilDriver&) = delete;
  FossilDriver& operator=(const FossilDriver&) = delete;

  // One interrupt 14h. buffer is what ES:DI points at (service 1Bh).
  void Call(Registers& regs, std::span<std::uint8_t> buffer);

  [[nodiscard]] bool Usable() const;  // the line could be opened
  [[nodiscard]] bool Open() const;    // and is still open
  [[nodiscard]] bool Telnet() const;
  [[nodiscard]] const std::string& Identification() const;
  // The descriptor that becomes readable when the caller sends something.
  [[nodiscard]] int ReceiveDescriptor() const;
  // Sends what the transmit buffer holds, waiting at most the given time.
  void Flush(int waitMs);
  // The line for a child: its descriptor, kept open across exec, after the
  // buffer went out. -1 when the line is closed.
  int HandOverFd();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Interrupt 14h for the door. The driver is made from REELHOUSE_FOSSIL at
// the first call; with no usable line there is no driver and the call
// changes nothing (so AX never says 1954h).
void FossilInterrupt(Registers& regs, std::span<std::uint8_t> buffer = {});
// The driver behind interrupt 14h, or null.
[[nodiscard]] FossilDriver* CurrentFossil();
// The NUL-terminated text a far pointer from service 1Bh points at.
[[nodiscard]] const char* FarText(std::uint32_t farPointer);

// Tests answer interrupt 14h themselves, or (with an empty function) give it
// back to the driver. ResetFossil forgets the driver, to be made again.
void SetFossilForTest(std::function<void(Registers&, std::span<std::uint8_t>)> fake);
void ResetFossil();

}  // namespace reelhouse::platform
