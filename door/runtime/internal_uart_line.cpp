#include "door/runtime/internal_uart_line.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "common/program_end.h"
#include "door/runtime/current_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/multitasker.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/send_wait.h"
#include "platform/lines/fossil_line.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/dos_services.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart.h"

namespace reelhouse::door {

namespace {

constexpr std::uint32_t kHangUpTicks = 36;

// UART register offsets.
constexpr std::uint16_t kData = 0, kInterruptEnable = 1, kInterruptId = 2, kLineControl = 3,
                        kModemControl = 4, kLineStatus = 5, kModemStatus = 6;
constexpr std::uint16_t kMasterCommand = 0x20, kMasterMask = 0x21, kSlaveCommand = 0xA0, kSlaveMask = 0xA1;
constexpr std::uint8_t kEndOfInterrupt = 0x20;

// Set while the door's own thread reads the device before a wait: the
// handler that runs for those bytes runs on this thread too, and the look
// that follows counts them, so it need not signal.
thread_local bool lookingHere = false;

std::uint16_t Advance(std::uint16_t index) {
  return index == 1024 ? 1 : static_cast<std::uint16_t>(index + 1);
}

void EndOfInterrupt() {
  platform::PortOut(kMasterCommand, kEndOfInterrupt);
  if (Runtime().IrqOnSlave) platform::PortOut(kSlaveCommand, kEndOfInterrupt);
}

std::uint8_t UartIn(std::uint16_t offset) {
  return platform::PortIn(static_cast<std::uint16_t>(Runtime().PortBase + offset));
}
void UartOut(std::uint16_t offset, std::uint8_t value) {
  platform::PortOut(static_cast<std::uint16_t>(Runtime().PortBase + offset), value);
}

}  // namespace

void UartInterrupt() {
  if (InternalUartLine* line = Runtime().UartHandlerLine.load()) {
    line->Interrupt();
  } else {
    EndOfInterrupt();
  }
}

InternalUartLine::InternalUartLine() : arrivals_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

InternalUartLine::~InternalUartLine() {
  std::atomic<InternalUartLine*>& handlerLine = Runtime().UartHandlerLine;
  if (handlerLine.load() == this) {
    // CLI waits for a handler under way to end; none starts for this line after.
    platform::DisableInterrupts();
    handlerLine = nullptr;
    platform::EnableInterrupts();
  }
  if (arrivals_ >= 0) close(arrivals_);
}

void InternalUartLine::SignalArrival() {
  if (arrivals_ < 0) return;
  const std::uint64_t one = 1;
  (void)!write(arrivals_, &one, sizeof one);
  signalled_.store(true);
}

void InternalUartLine::ClearArrivals() {
  if (arrivals_ < 0) return;
  signalled_.store(false);
  std::uint64_t count = 0;
  (void)!read(arrivals_, &count, sizeof count);
}

ReceiveRingView InternalUartLine::Ring() const {
  return {size_.load(), count_.load(), head_.load(), tail_.load()};
}

void InternalUartLine::Open() {
  RuntimeState& door = Runtime();
  // The card in the machine, on the door's IRQ. Ports 5-8 keep the base the
  // start-up left (COM1's) but are the devices REELHOUSE_COM5-8 name.
  const bool highPort = !door.UartGiven && door.FossilPort >= 4 && door.FossilPort < 8;
  uart_ = platform::InstallUart(
      door.PortBase, door.Irq,
      highPort ? platform::ComDevicePath(door.FossilPort + 1) : platform::UartDevicePath(door.PortBase));

  AddExitStep(&InternalClose);
  ring_.fill(' ');
  head_ = 1;
  tail_ = 1;
  count_ = 0;
  leftInUart_ = false;
  size_ = kRingSize;
  ClearArrivals();
  vector_ = door.IrqVector;
  door.UartHandlerLine = this;
  savedVector_ = platform::GetVector(static_cast<std::uint8_t>(vector_));
  platform::SetVector(static_cast<std::uint8_t>(vector_), &UartInterrupt);
  door.LinkType = kLinkInternal;
  door.LinkDescription = " Internal Comm Active";
  platform::PortOut(kMasterMask, platform::PortIn(kMasterMask) & door.PicMask1);
  if (door.IrqOnSlave) platform::PortOut(kSlaveMask, platform::PortIn(kSlaveMask) & door.PicMask2);
  UartOut(kLineControl, UartIn(kLineControl) & 0x7F);
  UartOut(kInterruptEnable, 0x01);
  UartOut(kModemControl, 0x0B);
  (void)UartIn(kLineStatus);
  EndOfInterrupt();
}

void InternalUartLine::Interrupt() {
  platform::EnableInterrupts();
  const bool critical = MultitaskerActive();
  if (critical) BeginCritical();
  // A full ring leaves the byte in the UART, and the UART what follows in
  // its own buffer and the device's: nothing is lost. The main flow takes
  // it once it has made room (TakeLeftInUart), and that read brings the next
  // interrupt.
  if ((UartIn(kInterruptId) & 6) == 4) {
    if (count_.load() < size_.load()) {
      const std::uint16_t head = head_.load();
      ring_[head] = UartIn(kData);
      head_ = Advance(head);
      count_.fetch_add(1);
      if (!lookingHere) SignalArrival();
    } else {
      leftInUart_ = true;
    }
  }
  if (critical) EndCritical();
  platform::DisableInterrupts();
  EndOfInterrupt();
}

void InternalUartLine::Close() {
  platform::DisableInterrupts();
  platform::SetVector(static_cast<std::uint8_t>(vector_), savedVector_);
  EndOfInterrupt();
  platform::EnableInterrupts();
  platform::SetIdleDescriptors(platform::IdleSource::Line, {});
  uart_.reset();
  deviceWatched_ = false;
}

bool InternalUartLine::Carrier() { return (UartIn(kModemStatus) & 0x80) != 0; }

void InternalUartLine::HangUp() {
  RuntimeState& door = Runtime();
  const std::uint32_t start = door.TickCount.load();
  do {
    UartOut(kModemControl, 0x00);
    // Between writes, sleep to the next tick rather than spin.
    platform::ConsumeTick();
    pollfd tick{platform::TickDescriptor(), POLLIN, 0};
    (void)poll(&tick, 1, 200);
  } while (door.TickCount.load() - start < kHangUpTicks);
}

void InternalUartLine::Send(std::uint8_t byte) {
  for (;;) {
    if ((UartIn(kLineStatus) & 0x20) != 0 && (UartIn(kModemStatus) & 0x10) != 0) break;
    YieldWhileSending();
    CheckWhileSending();
  }
  UartOut(kData, byte);
}

namespace {
constexpr std::chrono::milliseconds kFifoWait{55};
}  // namespace

void InternalUartLine::SendBlock(std::string_view bytes) {
  // A lone byte (an echo) the way Send sends it.
  if (bytes.size() == 1) {
    Send(static_cast<std::uint8_t>(bytes.front()));
    return;
  }
  std::span<const std::uint8_t> left(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  while (!left.empty()) {
    for (;;) {
      if ((UartIn(kLineStatus) & 0x20) != 0 && (UartIn(kModemStatus) & 0x10) != 0) break;
      // The FIFO is full: our own UART's writer drains it at the line's
      // pace, so wait for room (a tick at most) rather than for the next
      // tick. Room, not empty: the device is still writing the last of it
      // while the door puts the next screenful behind.
      if (!uart_ || !uart_->WaitForRoom(kFifoWait)) YieldWhileSending();
      CheckWhileSending();
    }
    // REP OUTSB to the data register: the FIFO takes what it has room for.
    left = left.subspan(platform::PortOutBlock(static_cast<std::uint16_t>(Runtime().PortBase + kData), left));
    Runtime().IdleTicks.store(1, std::memory_order_relaxed);  // the line moves: no send time-out
  }
}

void InternalUartLine::TakeLeftInUart() {
  if (!leftInUart_.load()) return;
  // The handler stands aside meanwhile (one under way ends first, so its
  // word is in); the byte read renews the UART's request for the next one,
  // which comes once interrupts are on again.
  platform::DisableInterrupts();
  if (leftInUart_.exchange(false)) {
    while ((UartIn(kLineStatus) & 0x01) != 0) {
      if (count_.load() == size_.load()) {
        leftInUart_ = true;
        break;
      }
      const std::uint16_t head = head_.load();
      ring_[head] = UartIn(kData);
      head_ = Advance(head);
      count_.fetch_add(1);
    }
  }
  platform::EnableInterrupts();
}

bool InternalUartLine::OwnByteWaiting() {
  // A ring emptied by a purge takes what a full one left in the UART.
  if (count_.load() == 0) TakeLeftInUart();
  if (count_.load() == 0 && uart_) {
    lookingHere = true;
    const bool readable = uart_->ReceiveNow();
    lookingHere = false;
    if (!readable && deviceWatched_) {
      // A hung-up device stays readable: only the handler's signal is left to wait on.
      deviceWatched_ = false;
      platform::SetIdleDescriptors(platform::IdleSource::Line, {arrivals_});
    }
  }
  if (count_.load() > 0) return true;
  // Nothing waiting, so any signal still set is stale: the handler counts a
  // byte before it signals, and the door may have taken the byte in between.
  // Left set, it would end every wait at once until the next byte. A byte
  // counted meanwhile is seen by the look after, or signals after this.
  ClearArrivals();
  return count_.load() > 0;
}

std::uint8_t InternalUartLine::OwnReceive() {
  const std::uint16_t tail = tail_.load();
  const std::uint8_t byte = ring_[tail];
  tail_ = Advance(tail);
  // Emptied: nothing is left to wake for (a byte that comes meanwhile
  // signals again, and the count is looked at before every wait). Bytes the
  // door's own look read gave no signal to clear.
  const std::uint16_t before = count_.fetch_sub(1);
  if (before == 1 && signalled_.exchange(false)) ClearArrivals();
  // The ring was full: what waits in the UART comes in behind.
  if (before == size_.load()) TakeLeftInUart();
  return byte;
}

void InternalUartLine::OwnPurge() {
  platform::DisableInterrupts();
  head_ = tail_.load();
  count_ = 0;
  ClearArrivals();
  platform::EnableInterrupts();
}

void InternalUartLine::Flush() {
  if (uart_) uart_->Drain();
}

std::vector<int> InternalUartLine::WakeDescriptors() {
  std::vector<int> fds{arrivals_};
  deviceWatched_ = uart_ != nullptr && uart_->Fd() >= 0;
  if (deviceWatched_) fds.push_back(uart_->Fd());
  return fds;
}

void InternalUartLine::RegisterDescriptors() {
  platform::SetIdleDescriptors(platform::IdleSource::Line, WakeDescriptors());
}

void InternalUartLine::Release() {
  if (uart_) uart_->Suspend();
}

std::vector<std::string> InternalUartLine::ChildEnvironment() {
  if (!uart_) return {};
  uart_->Drain();
  const int fd = uart_->HandOverFd();
  if (fd < 0) return {};
  // The device's bytes are the caller's as they are.
  return {"REELHOUSE_LINE=" + platform::HandOverOnDescriptor(fd, "raw")};
}

std::string InternalUartLine::TakeReceived(std::size_t most) {
  // Released, the receive thread reads no more of the device: the ring and
  // what the UART holds are all that was taken from it.
  std::string taken;
  while (taken.size() < most) {
    if (count_.load() == 0 && !PutBackWaiting()) TakeLeftInUart();
    if (count_.load() == 0 && !PutBackWaiting()) break;
    taken.push_back(static_cast<char>(Receive()));
  }
  return taken;
}

void InternalUartLine::Retake() {
  if (uart_) uart_->Resume();
  RegisterDescriptors();  // the device is read here again, if it had stopped
}

}  // namespace reelhouse::door
