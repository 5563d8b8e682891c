#pragma once
// The PC's I/O port bus: in/out dispatch to the devices attached to it, the
// interrupt controllers' ports handed to the controllers that plugged into
// it (platform/pc/interrupts.h). Decoding a
// port takes no lock; a device taken off the bus is destroyed only once no
// access that may still use it is under way.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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
// before any device; the machine plugs its controllers into its bus.
class ControllerPorts {
 public:
  virtual ~ControllerPorts() = default;
  [[nodiscard]] virtual bool Owns(std::uint16_t port) const = 0;
  virtual std::uint8_t In(std::uint16_t port) = 0;
  virtual void Out(std::uint16_t port, std::uint8_t value) = 0;
};

// The functions below act on the bus of the machine in force
// (platform/pc/machine.h).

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

// One machine's bus. It decodes a port with two lock-free loads: the port's
// slot number, then the slot. Attaching and detaching are rare and take the
// mutex; a detached slot is freed once no port access is under way, so an
// access never sees its device go away in the middle.
class PortBus {
 public:
  PortBus() = default;
  ~PortBus();  // takes every device off
  PortBus(const PortBus&) = delete;
  PortBus& operator=(const PortBus&) = delete;

  void SetControllers(ControllerPorts* controllers) { controllers_ = controllers; }
  void Attach(std::uint16_t base, std::uint16_t count, std::shared_ptr<PortDevice> device);
  void Detach(std::uint16_t base);
  void DetachAll();
  [[nodiscard]] std::shared_ptr<PortDevice> At(std::uint16_t base);

  [[nodiscard]] std::uint8_t In(std::uint16_t port);
  void Out(std::uint16_t port, std::uint8_t value);
  std::size_t OutBlock(std::uint16_t port, std::span<const std::uint8_t> bytes);

  void SetLogging(bool on) { logging_.store(on); }
  [[nodiscard]] std::vector<PortAccess> Log();
  void ClearLog();

 private:
  struct Slot {
    std::uint16_t base = 0;
    std::uint16_t count = 0;
    std::shared_ptr<PortDevice> device;
    std::size_t index = 0;  // its place in slots_, for as long as it lives
  };
  static constexpr std::size_t kSlots = 256;  // slot 0: nothing there

  [[nodiscard]] bool IsControllerPort(std::uint16_t port) const {
    return controllers_ != nullptr && controllers_->Owns(port);
  }
  void Rebuild();
  [[nodiscard]] std::size_t FreeIndex() const;
  void Retire(Slot* slot);
  [[nodiscard]] Slot* Decode(std::uint16_t port);
  void Note(bool write, std::uint16_t port, std::uint8_t value) {
    if (logging_.load(std::memory_order_relaxed)) LogAccess(write, port, value);
  }
  void LogAccess(bool write, std::uint16_t port, std::uint8_t value);

  ControllerPorts* controllers_ = nullptr;
  std::mutex mutex_;
  std::map<std::uint16_t, Slot*> devices_;
  std::array<std::atomic<std::uint8_t>, 0x10000> portSlot_{};
  std::array<std::atomic<Slot*>, kSlots> slots_{};
  std::atomic<bool> logging_{false};
  std::mutex logMutex_;
  std::vector<PortAccess> log_;
};

}  // namespace reelhouse::platform
