// The cost of the door's output path: a line to both channels, colour calls
// that change nothing, and a key read with a byte already waiting.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "door/runtime/current_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/serial_link.h"
#include "door/runtime/terminal.h"

namespace {

using namespace reelhouse::door;

std::size_t g_sent = 0;

// A line that counts what it is sent and always has an 'a' waiting.
class CountingLine final : public CallerLine {
 public:
  void Open() override {}
  void Close() override {}
  bool Carrier() override { return true; }
  void HangUp() override {}
  void Send(std::uint8_t) override { ++g_sent; }
  bool ByteWaiting() override { return true; }
  std::uint8_t Receive() override { return 'a'; }
  void PurgeInput() override {}
  void Flush() override {}
  std::vector<int> WakeDescriptors() override { return {}; }
  void Release() override {}
  std::vector<std::string> ChildEnvironment() override { return {}; }
  void Retake() override {}
};

void SetUpDoor(bool localEcho) {
  ResetDoorState();
  Runtime().LocalMode = false;
  Runtime().LocalEcho = localEcho;
  UseLine(std::make_unique<CountingLine>());
}

void BM_DoorWriteLine(benchmark::State& state) {
  SetUpDoor(state.range(0) != 0);
  const std::string line(78, 'x');
  for (auto _ : state) DoorWrite(line, true);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 80);
  ResetLink();
}
BENCHMARK(BM_DoorWriteLine)->Arg(0)->Arg(1);

void BM_UnchangedColour(benchmark::State& state) {
  SetUpDoor(true);
  DoorTextColor(15, 15);
  for (auto _ : state) DoorTextColor(15, 15);
  ResetLink();
}
BENCHMARK(BM_UnchangedColour);

void BM_ReadWaitingKey(benchmark::State& state) {
  SetUpDoor(true);
  for (auto _ : state) benchmark::DoNotOptimize(DoorReadKey());
  ResetLink();
}
BENCHMARK(BM_ReadWaitingKey);

}  // namespace

BENCHMARK_MAIN();
