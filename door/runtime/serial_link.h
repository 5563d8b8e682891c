#pragma once
// The serial link to the caller: a FOSSIL line or the internal UART driver,
// opened once at the end of the start-up.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace reelhouse::door {

// 0 ok, 31 FOSSIL required but absent, 255 called twice.
[[nodiscard]] std::uint8_t OpenLink();
// Chooses and installs the driver (OpenLink's last step).
[[nodiscard]] std::uint8_t SelectLink();
void FossilOpen();
void InternalOpen();
[[nodiscard]] bool CarrierDetect();
void HangUp();
void SendByte(std::uint8_t byte);
[[nodiscard]] bool ByteWaiting();
[[nodiscard]] std::uint8_t ReceiveByte();
void PurgeInput();
// The internal driver's receive handler, on the UART's IRQ vector.
void UartInterrupt();
// Exit steps.
void InternalClose();
void FossilClose();

// The internal driver's receive ring: 1024 bytes indexed 1-1024, Head the
// next slot to fill, Tail the next to read, both wrapping 1024 -> 1.
struct ReceiveRingView {
  std::uint16_t size = 0, count = 0, head = 0, tail = 0;
};
[[nodiscard]] ReceiveRingView ReceiveRingState();

// Handing the caller's line to a child program (the transfer driver).
//
// ChildLineEnvironment() gives the entries to add to the child's
// environment; the child finds its line in REELHOUSE_LINE:
//   fd:N:telnet  descriptor N is a telnet socket: double IAC in what it
//                sends, take telnet commands out of what it reads
//   fd:N:raw     descriptor N is the line itself (a serial device or a
//                pseudo-terminal, already in raw mode), binary-clean
//   stdio:raw    the line is the child's own standard input and output
// Nothing (an empty list) in local mode. The descriptor is kept open across
// exec. Output the door has sent is on the line before this returns.
[[nodiscard]] std::vector<std::string> ChildLineEnvironment();
// Around the child's run: the door's receive side stands aside (so it reads
// none of the child's bytes) and takes the line back afterwards.
void BeginChildLine();
void EndChildLine();

// Tests put a fake line behind the link operations.
struct LinkHooks {
  std::function<void(std::uint8_t)> send;
  std::function<bool()> byteWaiting;
  std::function<std::uint8_t()> receive;
  std::function<bool()> carrier;
};
void SetLinkHooksForTest(LinkHooks hooks);  // empty hooks put the real link back
// Forgets the link (driver state, saved vector), for tests that open it again.
void ResetLinkForTest();

}  // namespace reelhouse::door
