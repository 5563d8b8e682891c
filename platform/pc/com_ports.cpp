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
  if (const char* value = std::getenv(name.c_str())) return value;
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

std::string UartDevicePath(std::uint16_t base) {
  static constexpr std::array<std::uint16_t, 4> kComBases{0x3F8, 0x2F8, 0x3E8, 0x2E8};
  for (std::size_t i = 0; i < kComBases.size(); ++i) {
    if (kComBases[i] == base) return ComDevicePath(static_cast<int>(i + 1));
  }
  char name[32];
  std::snprintf(name, sizeof name, "REELHOUSE_UART_%04X", base);
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

namespace {

std::mutex& InstalledMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::vector<std::shared_ptr<Uart>>& Installed() {
  static auto* installed = new std::vector<std::shared_ptr<Uart>>;
  return *installed;
}

void Register(const std::shared_ptr<Uart>& uart) {
  std::lock_guard lock(InstalledMutex());
  if (Installed().empty()) std::atexit(ShutdownUarts);
  Installed().push_back(uart);
}

}  // namespace

std::shared_ptr<Uart> InstallUart(std::uint16_t base, std::uint8_t irq, const std::string& path) {
  if (const std::shared_ptr<PortDevice> existing = DeviceAt(base)) {
    std::lock_guard lock(InstalledMutex());
    for (const std::shared_ptr<Uart>& ours : Installed()) {
      if (ours == existing) return ours;
    }
    return nullptr;
  }
  auto uart = std::make_shared<Uart>(path, irq);
  Register(uart);
  AttachDevice(base, kUartPorts, uart);
  return uart;
}

std::shared_ptr<PortDevice> InstallUartOn(std::uint16_t base, std::uint8_t irq, int fd) {
  const std::shared_ptr<PortDevice> previous = DeviceAt(base);
  std::shared_ptr<Uart> ours;
  {
    std::lock_guard lock(InstalledMutex());
    auto& installed = Installed();
    const auto at = std::find(installed.begin(), installed.end(), previous);
    if (previous && at != installed.end()) {
      ours = *at;
      installed.erase(at);
    }
  }
  if (ours) ours->Shutdown();
  auto uart = std::make_shared<Uart>(fd, irq);
  Register(uart);
  AttachDevice(base, kUartPorts, uart);
  return uart;
}

void ShutdownUarts() {
  std::vector<std::shared_ptr<Uart>> uarts;
  {
    std::lock_guard lock(InstalledMutex());
    uarts = Installed();
  }
  for (const auto& uart : uarts) uart->Shutdown();
}

}  // namespace reelhouse::platform
