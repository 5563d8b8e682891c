#include "door/runtime/fossil_driver_line.h"

#include <algorithm>
#include <array>
#include <span>

#include "common/program_end.h"
#include "door/runtime/current_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/send_wait.h"
#include "platform/lines/fossil.h"

namespace reelhouse::door {

namespace {

// How long a flush before a child may wait for the caller to take it.
constexpr int kHandOverWaitMs = 2000;
// How long a send into a full transmit buffer waits for the line at a time.
constexpr int kFullBufferWaitMs = 55;

}  // namespace

// One FOSSIL call with the port in DX.
platform::Registers FossilDriverLine::Fossil(std::uint16_t ax, std::span<std::uint8_t> buffer) {
  platform::Registers regs;
  regs.ax = ax;
  regs.dx = Runtime().FossilPort;
  if (!buffer.empty()) regs.cx = static_cast<std::uint16_t>(buffer.size());
  if (platform::FossilService* driver = Driver()) driver->Call(regs, buffer);
  return regs;
}

void FossilDriverLine::Open() {
  RuntimeState& door = Runtime();
  if ((door.CommFlags & 4) != 0) AddExitStep(&FossilClose);
  door.LinkType = kLinkFossil;
  PurgeInput();
  std::array<std::uint8_t, 8> info{};
  (void)Fossil(0x1B00, info);
  const std::uint32_t far = static_cast<std::uint32_t>(info[4]) | (static_cast<std::uint32_t>(info[5]) << 8) |
                            (static_cast<std::uint32_t>(info[6]) << 16) |
                            (static_cast<std::uint32_t>(info[7]) << 24);
  std::string description = " ";
  if (const char* text = platform::FarText(far)) {
    for (std::size_t i = 0; text[i] != '\0' && i < 78; ++i) description.push_back(text[i]);
  }
  door.LinkDescription = description;
}

void FossilDriverLine::Close() { (void)Fossil(0x0500); }

bool FossilDriverLine::Carrier() { return (Fossil(0x0300).ax & 0x80) != 0; }

void FossilDriverLine::HangUp() { (void)Fossil(0x0600); }

void FossilDriverLine::Send(std::uint8_t byte) {
  while (Fossil(static_cast<std::uint16_t>(0x0B00 | byte)).ax != 1) {
    CheckWhileSending();
    YieldWhileSending();
  }
}

void FossilDriverLine::SendBlock(std::string_view bytes) {
  bool waited = false;
  while (!bytes.empty()) {
    // ES:DI at the caller's text: the driver only reads it for 19h.
    const std::size_t size = std::min<std::size_t>(bytes.size(), 0xFFFF);
    auto* data = reinterpret_cast<std::uint8_t*>(const_cast<char*>(bytes.data()));
    const std::uint16_t taken = Fossil(0x1900, std::span<std::uint8_t>(data, size)).ax;
    if (taken > 0 && taken <= size) {
      bytes.remove_prefix(taken);
      Runtime().IdleTicks.store(1, std::memory_order_relaxed);  // the line moves: no send time-out
      waited = false;
      continue;
    }
    // The buffer is full: wait on the line itself for it to take some (a
    // tick at most), not for the next tick; the time slice if even that
    // moved nothing.
    platform::FossilService* driver = Driver();
    if (driver != nullptr && !waited) {
      driver->Flush(kFullBufferWaitMs);
      waited = true;
    } else {
      YieldWhileSending();
      waited = false;
    }
    CheckWhileSending();
  }
}

bool FossilDriverLine::OwnByteWaiting() {
  const platform::Registers regs = Fossil(0x0300);
  // A closed line has nothing to wake the idle wait for any more.
  if ((regs.ax & 0x80) == 0) platform::SetIdleDescriptors(platform::IdleSource::Line, {});
  return (regs.ax & 0x0100) != 0;
}

bool FossilDriverLine::OwnHolding() {
  const platform::FossilService* driver = Driver();
  return driver != nullptr && driver->Holding();
}

std::size_t FossilDriverLine::OwnKeysHeld() {
  const platform::FossilService* driver = Driver();
  return driver != nullptr ? driver->HeldCount() : 0;
}

std::uint8_t FossilDriverLine::OwnReceive() { return static_cast<std::uint8_t>(Fossil(0x0200).ax & 0xFF); }

void FossilDriverLine::OwnPurge() { (void)Fossil(0x0A00); }

void FossilDriverLine::Flush() {
  if (platform::FossilService* driver = Driver()) driver->Flush(kHandOverWaitMs);
}

std::vector<int> FossilDriverLine::WakeDescriptors() {
  if (const platform::FossilService* driver = Driver()) return {driver->ReceiveDescriptor()};
  return {};
}

void FossilDriverLine::Release() { Flush(); }

std::vector<std::string> FossilDriverLine::ChildEnvironment() {
  platform::FossilService* driver = Driver();
  if (driver == nullptr) return {};
  const std::string line = driver->HandOverLine();
  if (line.empty()) return {};
  return {"REELHOUSE_LINE=" + line};
}

}  // namespace reelhouse::door
