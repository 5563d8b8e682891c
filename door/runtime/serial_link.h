#pragma once
// The serial link to the caller: a FOSSIL line or the internal UART driver,
// opened once at the end of the start-up.

#include <cstdint>
#include <functional>

namespace reelhouse::door {

// 0 ok, 31 FOSSIL required but absent, 255 called twice.
[[nodiscard]] std::uint8_t OpenLink();
[[nodiscard]] bool CarrierDetect();
void HangUp();
void SendByte(std::uint8_t byte);
[[nodiscard]] bool ByteWaiting();
[[nodiscard]] std::uint8_t ReceiveByte();
void PurgeInput();

// Tests put a fake line behind the link operations.
struct LinkHooks {
  std::function<void(std::uint8_t)> send;
  std::function<bool()> byteWaiting;
  std::function<std::uint8_t()> receive;
  std::function<bool()> carrier;
};
void SetLinkHooksForTest(LinkHooks hooks);  // empty hooks put the real link back

}  // namespace reelhouse::door
