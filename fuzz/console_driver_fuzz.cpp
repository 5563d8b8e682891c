// The console driver takes whatever a program writes to its standard output.
// Whatever the bytes, the cursor stays on the screen and the driver's window
// stays one that fits it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/terminal/console_driver.h"
#include "platform/terminal/screen.h"

using reelhouse::platform::ConsoleDriver;
using reelhouse::platform::kScreenColumns;
using reelhouse::platform::kScreenRows;
using reelhouse::platform::Screen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Screen screen;
  ConsoleDriver driver(screen);
  // Fed in two pieces, so sequences cut between writes are exercised too.
  const std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  driver.Write(bytes.substr(0, cut));
  driver.Write(bytes.substr(cut));
  if (screen.CursorColumn() < 1 || screen.CursorColumn() > kScreenColumns || screen.CursorRow() < 1 ||
      screen.CursorRow() > kScreenRows)
    std::abort();
  const auto rect = driver.CurrentRect();
  if (rect.left < 1 || rect.top < 1 || rect.right > kScreenColumns || rect.bottom > kScreenRows ||
      rect.left > rect.right || rect.top > rect.bottom)
    std::abort();
  return 0;
}
