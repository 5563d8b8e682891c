// The cost of the door's output path: a line to both channels, colour calls
// that change nothing, and a key read with a byte already waiting.
#include <benchmark/benchmark.h>

#include <string>

#include "door/runtime/door_runtime.h"
#include "door/runtime/serial_link.h"
#include "door/runtime/terminal.h"

namespace {

using namespace reelhouse::door;

std::size_t g_sent = 0;

void SetUpDoor(bool localEcho) {
  ResetDoorState();
  Door().LocalMode = false;
  Door().LocalEcho = localEcho;
  SetLinkHooksForTest({[](std::uint8_t) { ++g_sent; }, [] { return true; }, [] { return std::uint8_t{'a'}; },
                       [] { return true; }});
}

void BM_DoorWriteLine(benchmark::State& state) {
  SetUpDoor(state.range(0) != 0);
  const std::string line(78, 'x');
  for (auto _ : state) DoorWrite(line, true);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 80);
  SetLinkHooksForTest({});
}
BENCHMARK(BM_DoorWriteLine)->Arg(0)->Arg(1);

void BM_UnchangedColour(benchmark::State& state) {
  SetUpDoor(true);
  DoorTextColor(15, 15);
  for (auto _ : state) DoorTextColor(15, 15);
  SetLinkHooksForTest({});
}
BENCHMARK(BM_UnchangedColour);

void BM_ReadWaitingKey(benchmark::State& state) {
  SetUpDoor(true);
  for (auto _ : state) benchmark::DoNotOptimize(DoorReadKey());
  SetLinkHooksForTest({});
}
BENCHMARK(BM_ReadWaitingKey);

}  // namespace

BENCHMARK_MAIN();
