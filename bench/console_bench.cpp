// The local screen's costs: a full 80x25 change drawn on a terminal, a
// Present with nothing changed, and ANSI text through the console driver.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/terminal/console_driver.h"
#include "platform/terminal/terminal_view.h"

namespace {
using namespace reelhouse::platform;

void FullFrameRedraw(benchmark::State& state) {
  const int fd = open("/dev/null", O_WRONLY);
  TerminalView view(fd);
  Screen screen;
  view.Draw(screen);
  const unsigned writesBefore = view.Writes();
  const auto bytesBefore = view.BytesWritten();
  std::uint8_t n = 0;
  for (auto _ : state) {
    // Every cell changes, in two attributes, with box-drawing characters.
    ++n;
    for (int row = 1; row <= kScreenRows; ++row)
      for (int column = 1; column <= kScreenColumns; ++column)
        screen.Put(column, row,
                   Cell{static_cast<std::uint8_t>(176 + (n + column) % 48),
                        static_cast<std::uint8_t>(column < 40 ? 0x1F : 0x4E)});
    view.Draw(screen);
  }
  const auto frames = static_cast<double>(state.iterations());
  state.counters["writes/frame"] = (view.Writes() - writesBefore) / frames;
  state.counters["bytes/frame"] = static_cast<double>(view.BytesWritten() - bytesBefore) / frames;
  view.Restore();
  close(fd);
}
BENCHMARK(FullFrameRedraw);

void PresentWithNoChange(benchmark::State& state) {
  const int fd = open("/dev/null", O_WRONLY);
  TerminalView view(fd);
  Screen screen;
  view.Draw(screen);
  const unsigned writesBefore = view.Writes();
  for (auto _ : state) view.Draw(screen);
  state.counters["writes"] = view.Writes() - writesBefore;
  view.Restore();
  close(fd);
}
BENCHMARK(PresentWithNoChange);

void DriverAnsiText(benchmark::State& state) {
  Screen screen;
  ConsoleDriver driver(screen);
  const std::string line = "\x1b[00;37;01m\x1b[44m Filename: \x1b[00;33;01mREELHOUSE.ZIP\r\n";
  for (auto _ : state) driver.Write(line);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(DriverAnsiText);
}  // namespace

BENCHMARK_MAIN();
