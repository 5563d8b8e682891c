#pragma once
// The FOSSIL driver on interrupt 14h, as a service object answering the
// services the door uses: 02h receive with wait, 03h status, 04h initialise,
// 05h deinitialise, 06h DTR, 0Ah purge input, 0Bh transmit without wait,
// 19h write block without wait, 1Bh driver information.
//
// It is absent unless REELHOUSE_FOSSIL names its line (or a start-up that
// was given one installs it):
//   fd:N           a telnet socket the board left open on descriptor N
//                  (also fd:N:telnet)
//   fd:N:raw       a socket on descriptor N that carries the caller's bytes
//                  as they are: the board did the telnet work
//   tcp:HOST:PORT  a telnet connection the driver makes itself
//   stdio          standard input and output, binary-clean
//   a path         a tty device, binary-clean, in raw mode while we use it
// Each is one FossilLine class (platform/lines/fossil_line.h) and one entry in
// the line kinds (platform/lines/line_registry.h); the driver answers the same
// way whichever it holds. Carrier is present while the line is open;
// lowering DTR closes it, and so does the other side going away.
// Services 0Bh and 19h collect bytes in a transmit buffer that goes out when it
// fills and before the driver is asked anything that may precede a wait (a
// status or receive with nothing received, purge, DTR), so the door's waits
// never hold output back and a screen leaves in a few large writes, not one
// packet per byte (nor one per typed-ahead key).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/host/clock.h"
#include "platform/lines/fossil_line.h"
#include "platform/lines/line_registry.h"
#include "platform/pc/dos_services.h"

namespace reelhouse::platform {

inline constexpr std::uint16_t kFossilSignature = 0x1954;
inline constexpr std::size_t kFossilTransmitSize = 4096;

// What answers interrupt 14h: the FOSSIL driver, or a test's stand-in. Beside
// the services, what Linux needs of the line: the descriptor that wakes the
// idle wait, sending what is held, and handing the line to a child.
class FossilService {
 public:
  virtual ~FossilService() = default;
  // One interrupt 14h. buffer is what ES:DI points at (services 19h, 1Bh).
  virtual void Call(Registers& regs, std::span<std::uint8_t> buffer) = 0;
  // Readable when the caller sends something; -1 once the line is closed.
  [[nodiscard]] virtual int ReceiveDescriptor() const = 0;
  // Bytes taken in from the line and not yet received by the door: the
  // descriptor no longer wakes the idle wait for them.
  [[nodiscard]] virtual bool Holding() const { return false; }
  // How many of them (0 when it cannot say).
  [[nodiscard]] virtual std::size_t HeldCount() const { return 0; }
  // Sends what the transmit buffer holds, waiting at most the given time.
  virtual void Flush(int waitMs) = 0;
  // The line for a child after the buffer went out: REELHOUSE_LINE's value,
  // the descriptor kept open across exec. Empty when the line is closed.
  [[nodiscard]] virtual std::string HandOverLine() = 0;
};

class FossilDriver final : public FossilService {
 public:
  explicit FossilDriver(std::unique_ptr<FossilLine> line);
  explicit FossilDriver(const FossilSetting& setting) : FossilDriver(MakeFossilLine(setting)) {}
  ~FossilDriver() override;
  FossilDriver(const FossilDriver&) = delete;
  FossilDriver& operator=(const FossilDriver&) = delete;

  void Call(Registers& regs, std::span<std::uint8_t> buffer) override;
  [[nodiscard]] int ReceiveDescriptor() const override;
  [[nodiscard]] bool Holding() const override { return !received_.empty(); }
  [[nodiscard]] std::size_t HeldCount() const override { return received_.size(); }
  void Flush(int waitMs) override;
  [[nodiscard]] std::string HandOverLine() override;

  [[nodiscard]] bool Usable() const;  // the line could be opened
  [[nodiscard]] bool Open() const;    // and is still open
  [[nodiscard]] const std::string& Identification() const { return identification_; }

 private:
  void Close();
  void Pull();  // takes in what has arrived, without waiting
  void ReceiveWithWait(Registers& regs);
  void Status(Registers& regs);
  std::size_t Transmit(std::string_view bytes);
  void DriverInformation(Registers& regs, std::span<std::uint8_t> buffer) const;

  std::unique_ptr<FossilLine> line_;
  bool open_ = false;
  std::string received_;  // the caller's data not yet taken
  std::string transmit_;  // bytes accepted, encoded, not yet written
  std::size_t accepted_ = 0;
  MonotonicClock::time_point lastSent_{};
  std::string identification_;
  std::uint32_t farIdentification_ = 0;
};

// The driver REELHOUSE_FOSSIL names, for the start-up to install; null when
// it is unset, or (with a line on standard error) when it names no line or
// one that cannot be opened.
[[nodiscard]] std::unique_ptr<FossilDriver> FossilFromEnvironment();

// The functions below act on interrupt 14h of the machine in force
// (platform/pc/machine.h): a fresh machine has nothing installed there.

// Interrupt 14h for the door: what was installed answers it; with nothing
// installed, or null, the call changes nothing (so AX never says 1954h).
void FossilInterrupt(Registers& regs, std::span<std::uint8_t> buffer = {});
// What answers interrupt 14h, or null: for the line that talks to it.
[[nodiscard]] std::shared_ptr<FossilService> CurrentFossil();
// Whether something (null included: no driver at all) was installed.
[[nodiscard]] bool FossilInstalled();
// Puts a service behind interrupt 14h (null: no driver at all). It sends
// what it holds at the end.
void InstallFossil(std::unique_ptr<FossilService> service);
// Forgets what answers interrupt 14h: nothing does until the next install.
void ResetFossil();
// The NUL-terminated text a far pointer from service 1Bh points at.
[[nodiscard]] const char* FarText(std::uint32_t farPointer);

}  // namespace reelhouse::platform
