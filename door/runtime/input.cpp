// Reading keys from both sides while watching the call: the bell after a
// minute of silence, the time-out after two, and the carrier.
#include "door/runtime/input.h"

#include "door/runtime/current_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/multitasker.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/sysop_keys.h"
#include "platform/pc/dos_services.h"
#include "platform/terminal/console.h"

namespace reelhouse::door {

namespace {

constexpr std::uint32_t kBellTicks = kTicksPerMinute;
constexpr std::uint32_t kTimeoutTicks = 2 * kTicksPerMinute;

// Waits with the caller on the line until a key from either side, the tick
// limit or a lost carrier; true when a key is waiting.
bool WaitForKey(std::uint32_t limit) {
  for (;;) {
    if (ByteWaiting() || LocalKeyWaiting()) return true;
    if (Runtime().IdleTicks.load() >= limit || !CarrierDetect()) return false;
    platform::LocalConsole().Present();
    if (DosBusyFlag() == 0) {
      // Nothing needs a look before the limit, save input and the carrier.
      const std::uint32_t idle = Runtime().IdleTicks.load();
      const platform::ScopedIdleTickBudget budget(idle < limit ? limit - idle : 0);
      ReleaseTimeSlice();
    }
  }
}

}  // namespace

bool LocalKeyWaiting() {
  platform::Keyboard& keyboard = platform::LocalConsole().keyboard();
  while (keyboard.KeyAvailable()) {
    const platform::BiosKey key = keyboard.PeekKey();
    if (key.ch != 0) return true;
    (void)keyboard.ReadKey();
    SysopKey(key.scan);
  }
  return false;
}

bool DoorKeyPressed() {
  // The keyboard first, so the sysop's keys act even while a caller's byte waits.
  const bool key = LocalKeyWaiting() || (!Runtime().LocalMode && ByteWaiting());
  // No key: the door is about to wait for one, so the sysop sees the screen it waits on.
  if (!key) platform::LocalConsole().Present();
  return key;
}

namespace {

// Every wait for the caller: until a key is waiting on either side, which it
// leaves waiting. With a caller on the line the bell comes after a minute
// without input and the door ends after two, or as soon as the carrier is
// lost; in local mode the sysop is at the keyboard and nothing times out.
void WatchForKey() {
  RuntimeState& door = Runtime();
  door.IdleTicks.store(0, std::memory_order_relaxed);  // a count the tick adds to: no fence needed
  if (door.LocalMode) {
    do {
      platform::LocalConsole().Present();
      const platform::ScopedIdleTickBudget budget(platform::kMaxIdleTickBudget);
      ReleaseTimeSlice();
    } while (!LocalKeyWaiting());
    return;
  }
  bool key = WaitForKey(kBellTicks);
  if (!key && door.IdleTicks.load() >= kBellTicks && CarrierDetect()) {
    // Sending restarts IdleTicks at 1 for the link's own watch; the wait
    // keeps counting from its start, so the time-out still comes at two
    // minutes.
    const std::uint32_t waited = door.IdleTicks.load();
    DoorWrite("\x07", false);
    door.IdleTicks.fetch_add(waited - 1);
    key = WaitForKey(kTimeoutTicks);
  }
  if (!CarrierDetect()) TimeoutExit(false);
  if (!key && door.IdleTicks.load() >= kTimeoutTicks) TimeoutExit(true);
}

}  // namespace

char DoorReadKey() {
  RuntimeState& door = Runtime();
  WatchForKey();
  char ch = 0;
  // A caller's byte wins over a local key.
  if (!door.LocalMode && ByteWaiting()) {
    ch = static_cast<char>(ReceiveByte());
  } else {
    ch = static_cast<char>(platform::LocalConsole().keyboard().ReadKey().ch);
  }
  door.IdleTicks.store(0, std::memory_order_relaxed);
  ++door.KeysRead;
  return ch;
}

KeysInHand MarkKeysInHand() {
  const RuntimeState& door = Runtime();
  CallerLine* line = CurrentLine();
  const std::uint64_t held = !door.LocalMode && line != nullptr ? line->KeysHeld() : 0;
  return {door.KeysForgotten, door.KeysRead + held, held};
}

bool KeysReadWithin(const KeysInHand& mark) {
  // A local key is read only when the caller has none waiting, so it is
  // always past the caller's keys in hand.
  const RuntimeState& door = Runtime();
  return mark.generation == door.KeysForgotten && door.KeysRead <= mark.upTo;
}

void DoorAwaitKey() {
  WatchForKey();
  Runtime().IdleTicks.store(0, std::memory_order_relaxed);
}

void DoorReadLine(PString<255>& line) {
  line.clear();
  for (;;) {
    const auto ch = static_cast<std::uint8_t>(DoorReadKey());
    if (ch == '\r') break;
    if (ch >= 32 && ch <= 126) {
      line.push_back(static_cast<char>(ch));  // a full line stays as it is
      DoorWrite(std::string_view(reinterpret_cast<const char*>(&ch), 1), false);
    } else if ((ch == 8 || ch == 127) && !line.empty()) {
      // DEL is what most terminals send for Backspace.
      line.pop_back();
      DoorWrite("\b \b", false);
    }
  }
  DoorWrite("", true);
}

}  // namespace reelhouse::door
