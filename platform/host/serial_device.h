#pragma once
// A termios device behind a serial line: a real serial port or a
// pseudo-terminal. The board has set its speed and data format; we only put
// it into raw mode (and back at the end) and work its modem lines. A
// pseudo-terminal has no modem lines: its modem-line requests fail with
// ENOTTY, which means "no modem lines" here, not an error.

#include <termios.h>

#include <optional>
#include <string>

namespace reelhouse::platform {

struct ModemLines {
  bool dtr = true, rts = true;                          // ours
  bool cts = true, dsr = true, dcd = true, ri = false;  // the modem's
};

class SerialDevice {
 public:
  // Opens the path (read/write, non-blocking, no controlling terminal,
  // close-on-exec). An empty optional and errno when it cannot be opened.
  static std::optional<SerialDevice> Open(const std::string& path);
  // Takes a descriptor that is already open (not closed by us at the end).
  static SerialDevice Adopt(int fd);

  SerialDevice(SerialDevice&& other) noexcept;
  SerialDevice& operator=(SerialDevice&& other) noexcept;
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;
  ~SerialDevice();

  [[nodiscard]] int Fd() const { return fd_; }
  [[nodiscard]] bool HasModemLines() const { return hasModemLines_; }

  // Raw: no echo, no line editing, no signals, no CR/LF translation, no
  // output processing, reads return what is there. Speed, character size,
  // parity and stop bits stay as they were.
  void MakeRaw();
  // The mode saved by MakeRaw, put back (the speed stays 0 after a hang-up).
  void Restore();

  // The modem lines now. Without modem lines: DTR and RTS as last set, CTS
  // and DSR on, carrier as given by the caller's view of the line.
  [[nodiscard]] ModemLines Lines();
  // Raises or lowers DTR and RTS. Without modem lines, lowering DTR sets the
  // output speed to 0 -- the POSIX hang-up -- and raising it again gives the
  // saved speed back.
  void SetLines(bool dtr, bool rts);

  // Stops closing the descriptor on exec, so a child inherits the line.
  void KeepAcrossExec();

 private:
  explicit SerialDevice(int fd, bool owned);
  int fd_ = -1;
  bool owned_ = false;
  bool hasModemLines_ = false;
  bool speedZero_ = false;
  bool dtr_ = true, rts_ = true;
  std::optional<termios> saved_;
  bool rawSet_ = false;
};

// The speed code of a descriptor's output, or B0 after a hang-up; for tests
// that look at the other side of a pseudo-terminal.
[[nodiscard]] speed_t OutputSpeed(int fd);

}  // namespace reelhouse::platform
