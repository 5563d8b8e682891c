// The link before its drivers exist: the door opens it once, in local mode it
// is never used, and tests can stand a fake line behind it.
#include "door/runtime/serial_link.h"

#include "door/runtime/door_runtime.h"

namespace reelhouse::door {

namespace {
LinkHooks& Hooks() {
  static LinkHooks hooks;
  return hooks;
}
}  // namespace

void SetLinkHooksForTest(LinkHooks hooks) { Hooks() = std::move(hooks); }

std::uint8_t OpenLink() {
  DoorState& door = Door();
  if (door.LinkOpened) return 255;
  door.LinkOpened = true;
  if (door.LocalMode) return 0;
  if ((door.CommFlags & 1) == 0 && (door.CommFlags & 2) != 0) return 31;  // no FOSSIL driver yet
  return 0;
}

bool CarrierDetect() {
  DoorState& door = Door();
  if (door.LocalMode || !door.WatchCarrier) return true;
  const bool carrier = Hooks().carrier ? Hooks().carrier() : true;
  if (!carrier) door.HungUp = true;
  return carrier;
}

void HangUp() {
  DoorState& door = Door();
  if (door.LocalMode) return;
  door.HungUp = true;
}

void SendByte(std::uint8_t byte) {
  Door().IdleTicks = 1;
  if (Hooks().send) Hooks().send(byte);
}

bool ByteWaiting() { return Hooks().byteWaiting ? Hooks().byteWaiting() : false; }

std::uint8_t ReceiveByte() {
  if (!ByteWaiting()) return 0;
  return Hooks().receive ? Hooks().receive() : 0;
}

void PurgeInput() {
  while (ByteWaiting()) (void)ReceiveByte();
}

}  // namespace reelhouse::door
