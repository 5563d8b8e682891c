#pragma once
// The PC's I/O port bus: in/out dispatch to the devices attached to it, the
// interrupt controllers' ports handed to the controllers that plugged into
// it (platform/pc/interrupts.h). Decoding a
// port takes no lock; a device taken off the bus is destroyed only once no
// access that may still use it is under way.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace reelhouse::platform {

// A device answering a range of ports; offsets count from its base.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual std::uint8_t In(std::uint16_t offset) = 0;
  virtual void Out(std::uint16_t offset, std::uint8_t value) = 0;
  // A string of bytes to one port (REP OUTSB): a device that can take them
  // at once (a transmitter into its FIFO) takes as many as it has room for
  // and says how many; any other takes each through Out.
  virtual std::size_t OutBlock(std::uint16_t offset, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) Out(offset, byte);
    return bytes.size();
  }
};

// The interrupt controllers answer their own ports (20h, 21h, A0h, A1h)
// before any device; their unit plugs them in during static initialisation.
struct ControllerPorts {
  bool (*owns)(std::uint16_t port);
  std::uint8_t (*in)(std::uint16_t port);
  void (*out)(std::uint16_t port, std::uint8_t value);
};
void SetControllerPorts(const ControllerPorts* ports);

// Puts a device on ports base..base+count-1 (replacing one at that base).
void AttachDevice(std::uint16_t base, std::uint16_t count, std::shared_ptr<PortDevice> device);
// Takes it off; returns once no access to it is under way on another thread.
void DetachDevice(std::uint16_t base);
[[nodiscard]] std::shared_ptr<PortDevice> DeviceAt(std::uint16_t base);

// Port I/O. An unused port reads FFh, as an empty bus does.
[[nodiscard]] std::uint8_t PortIn(std::uint16_t port);
void PortOut(std::uint16_t port, std::uint8_t value);
// REP OUTSB: the bytes to one port in order, as many as the device takes at
// once (PortDevice::OutBlock); how many that was. Logged as one write each.
std::size_t PortOutBlock(std::uint16_t port, std::span<const std::uint8_t> bytes);

// Every port access, oldest first, when logging is on (tests).
struct PortAccess {
  bool write = false;
  std::uint16_t port = 0;
  std::uint8_t value = 0;
  friend bool operator==(const PortAccess&, const PortAccess&) = default;
};
void SetPortLogging(bool on);
[[nodiscard]] std::vector<PortAccess> PortLog();
void ClearPortLog();

}  // namespace reelhouse::platform
