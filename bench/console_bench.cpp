// The local screen's costs: a full 80x25 change drawn on a terminal, the
// frame of one typed key, a Present with nothing changed, and ANSI text
// through the console driver.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/terminal/console_driver.h"
#include "platform/terminal/terminal_view.h"

namespace {
using namespace reelhouse::platform;

// A sysop terminal that takes everything at once, its first frame drawn.
struct NullTerminal {
  NullTerminal() { view.Draw(screen); }
  ~NullTerminal() {
    view.Restore();
    close(fd);
  }
  NullTerminal(const NullTerminal&) = delete;
  NullTerminal& operator=(const NullTerminal&) = delete;

  int fd = open("/dev/null", O_WRONLY);
  TerminalView view{fd};
  Screen screen;
};

void FullFrameRedraw(benchmark::State& state) {
  NullTerminal terminal;
  const unsigned writesBefore = terminal.view.Writes();
  const auto bytesBefore = terminal.view.BytesWritten();
  std::uint8_t n = 0;
  for (auto _ : state) {
    // Every cell changes, in two attributes, with box-drawing characters.
    ++n;
    for (int row = 1; row <= kScreenRows; ++row)
      for (int column = 1; column <= kScreenColumns; ++column)
        terminal.screen.Put(column, row,
                            Cell{static_cast<std::uint8_t>(176 + (n + column) % 48),
                                 static_cast<std::uint8_t>(column < 40 ? 0x1F : 0x4E)});
    terminal.view.Draw(terminal.screen);
  }
  const auto frames = static_cast<double>(state.iterations());
  state.counters["writes/frame"] = (terminal.view.Writes() - writesBefore) / frames;
  state.counters["bytes/frame"] = static_cast<double>(terminal.view.BytesWritten() - bytesBefore) / frames;
}
BENCHMARK(FullFrameRedraw);

// What a key typed at a line read changes: one cell and the cursor, on a
// screen full of text.
void OneKeyFrame(benchmark::State& state) {
  NullTerminal terminal;
  for (int row = 1; row <= kScreenRows; ++row)
    for (int column = 1; column <= kScreenColumns; ++column)
      terminal.screen.Put(column, row, Cell{static_cast<std::uint8_t>('A' + (row + column) % 26), 0x1F});
  terminal.view.Draw(terminal.screen);
  bool typed = false;
  for (auto _ : state) {
    typed = !typed;
    terminal.screen.Put(59, 11, Cell{static_cast<std::uint8_t>(typed ? 'a' : ' '), 0x0E});
    terminal.screen.SetCursorAbsolute(typed ? 60 : 59, 11);
    terminal.view.Draw(terminal.screen);
  }
}
BENCHMARK(OneKeyFrame);

void PresentWithNoChange(benchmark::State& state) {
  NullTerminal terminal;
  const unsigned writesBefore = terminal.view.Writes();
  for (auto _ : state) terminal.view.Draw(terminal.screen);
  state.counters["writes"] = terminal.view.Writes() - writesBefore;
}
BENCHMARK(PresentWithNoChange);

void DriverAnsiText(benchmark::State& state) {
  Screen screen;
  ConsoleDriver driver(screen);
  const std::string line = "\x1b[00;37;01m\x1b[44m Filename: \x1b[00;33;01mREELHOUSE.ZIP\r\n";
  for (auto _ : state) driver.Write(line);
  // The line is 53 bytes, 27 of them escape sequences and 2 the line end, so the rate counts bytes
  // given to the driver, not characters shown.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(DriverAnsiText);
}  // namespace

BENCHMARK_MAIN();
