#pragma once
// Which device stands behind each COM port and base address, and the UARTs
// the program puts on the bus for them, shut down together at its end.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pc/port_bus.h"

namespace reelhouse::platform {

// The device behind COM port 1-8: REELHOUSE_COM<n>, default /dev/ttyS<n-1>.
[[nodiscard]] std::string ComDevicePath(int portNumber);
// The device behind a base address: COM1-4's for 3F8h, 2F8h, 3E8h, 2E8h,
// else REELHOUSE_UART_<4 upper-case hex digits> (nothing when unset).
[[nodiscard]] std::string UartDevicePath(std::uint16_t base);

class Uart;

// The functions below act on the COM ports and the bus of the machine in
// force (platform/pc/machine.h).

// The UART at base, created on the device at path and wired to irq if there
// is none on the bus yet (tests, and a start-up handed a line, put their own
// device there first). What it gives is the UART of ours at base -- made now,
// or earlier by InstallUart or InstallUartOn -- for the line that drives it;
// null when the device there is not one of ours (a test's).
std::shared_ptr<Uart> InstallUart(std::uint16_t base, std::uint8_t irq, const std::string& path);
// The UART at base on a descriptor the program was handed already open (a
// board's tty or pty), in place of whatever is there; a UART of ours that
// was there is shut down first.
std::shared_ptr<PortDevice> InstallUartOn(std::uint16_t base, std::uint8_t irq, int fd);
// Every UART made by InstallUart or InstallUartOn, drained and closed (the
// program's end).
void ShutdownUarts();

// One machine's UARTs of ours, on its bus.
class ComPorts {
 public:
  std::shared_ptr<Uart> Install(PortBus& bus, std::uint16_t base, std::uint8_t irq, const std::string& path);
  std::shared_ptr<PortDevice> InstallOn(PortBus& bus, std::uint16_t base, std::uint8_t irq, int fd);
  void Shutdown();

 private:
  void Register(const std::shared_ptr<Uart>& uart);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Uart>> installed_;
};

}  // namespace reelhouse::platform
