#pragma once
// The sysop's local console: the 80x25 screen (drawn on the sysop's terminal
// when there is one), the DOS standard output that an ANSI or AVATAR console
// driver interprets onto the same screen, and the BIOS keyboard.

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/console_driver.h"
#include "platform/screen.h"

namespace reelhouse::platform {

// A BIOS keystroke: the character (0 for function and other extended keys)
// and the PC scan code.
struct BiosKey {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
  friend bool operator==(const BiosKey&, const BiosKey&) = default;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Interrupt 16h service 01h: is a key waiting (it stays waiting)?
  [[nodiscard]] virtual bool KeyAvailable() = 0;
  // The waiting key without removing it; only valid when KeyAvailable().
  [[nodiscard]] virtual BiosKey PeekKey() = 0;
  // Interrupt 16h service 00h: removes and returns the next key, waiting for one.
  virtual BiosKey ReadKey() = 0;
  // A descriptor that becomes readable when keys may have arrived, or -1.
  [[nodiscard]] virtual int WaitDescriptor() const { return -1; }
};

class Console {
 public:
  Console();
  ~Console();

  [[nodiscard]] Screen& screen() { return screen_; }
  // The DOS standard output: bytes reach the console's ANSI/AVATAR driver unchanged.
  void WriteStdout(std::string_view bytes);
  [[nodiscard]] ConsoleDriver& driver() { return driver_; }
  [[nodiscard]] Keyboard& keyboard() { return *keyboard_; }
  void SetKeyboard(std::unique_ptr<Keyboard> keyboard);
  // Draws what changed on the sysop's terminal, when there is one.
  void Present();

 private:
  Screen screen_;
  ConsoleDriver driver_{screen_};
  std::unique_ptr<Keyboard> keyboard_;
};

// The console in force for the program.
[[nodiscard]] Console& LocalConsole();

}  // namespace reelhouse::platform
