/*
 * Maps COM numbers and base addresses to host device paths, and keeps the list of UARTs this
 * program has put on a port bus. Both install methods look at the bus first, then create a UART,
 * list it and attach it. The list tells our UARTs from foreign devices and is what the final
 * shutdown walks. The mutex guards only the list, not the bus.
 */
#include "platform/pc/com_ports.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/pc/uart.h"

namespace reelhouse::platform {

std::string ComDevicePath(int portNumber) {
  const std::string name = "REELHOUSE_COM" + std::to_string(portNumber);
  // A variable that is set but empty still wins over the default. Without one, port 1 gives
  // /dev/ttyS0.
  if (const char* value = std::getenv(name.c_str())) return value;
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

std::string UartDevicePath(std::uint16_t base) {
  static constexpr std::array<std::uint16_t, 4> kComBases{0x3F8, 0x2F8, 0x3E8, 0x2E8};
  for (std::size_t i = 0; i < kComBases.size(); ++i) {
    if (kComBases[i] == base) return ComDevicePath(static_cast<int>(i + 1));
  }
  char name[32];
  // Padded to four digits, so base 2F0h reads REELHOUSE_UART_02F0.
  std::snprintf(name, sizeof name, "REELHOUSE_UART_%04X", base);
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void ComPorts::Register(const std::shared_ptr<Uart>& uart) {
  // The program's end drains the lines of the machine in force then.
  static const bool atExit = (std::atexit(ShutdownUarts), true);
  (void)atExit;
  std::lock_guard lock(mutex_);
  installed_.push_back(uart);
}

std::shared_ptr<Uart> ComPorts::Install(PortBus& bus, std::uint16_t base, std::uint8_t irq,
                                        const std::string& path) {
  if (const std::shared_ptr<PortDevice> existing = bus.At(base)) {
    std::lock_guard lock(mutex_);
    for (const std::shared_ptr<Uart>& ours : installed_) {
      // The existing UART keeps its own device and irq; path and irq are ignored here.
      if (ours == existing) return ours;
    }
    return nullptr;
  }
  auto uart = std::make_shared<Uart>(path, irq);
  Register(uart);
  bus.Attach(base, kUartPorts, uart);
  return uart;
}

std::shared_ptr<PortDevice> ComPorts::InstallOn(PortBus& bus, std::uint16_t base, std::uint8_t irq, int fd) {
  const std::shared_ptr<PortDevice> previous = bus.At(base);
  std::shared_ptr<Uart> ours;
  {
    std::lock_guard lock(mutex_);
    const auto at = std::find(installed_.begin(), installed_.end(), previous);
    if (previous && at != installed_.end()) {
      ours = *at;
      installed_.erase(at);
    }
  }
  // Already off the list, so a later Shutdown() skips it; ours keeps it alive until its line is
  // closed, before the new UART takes over.
  if (ours) ours->Shutdown();
  auto uart = std::make_shared<Uart>(fd, irq);
  Register(uart);
  bus.Attach(base, kUartPorts, uart);
  return uart;
}

void ComPorts::Shutdown() {
  std::vector<std::shared_ptr<Uart>> uarts;
  {
    std::lock_guard lock(mutex_);
    // Copied so that no UART is shut down while the mutex is held.
    uarts = installed_;
  }
  for (const auto& uart : uarts) uart->Shutdown();
}

}  // namespace reelhouse::platform
