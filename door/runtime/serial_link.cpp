// The link to the caller: the FOSSIL driver when one answers, else our own
// interrupt-driven UART driver; opened once, closed by exit steps.
#include "door/runtime/serial_link.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <span>

#include "common/program_end.h"
#include "door/runtime/child_program.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/input.h"
#include "door/runtime/multitasker.h"
#include "platform/dos_services.h"
#include "platform/fossil.h"
#include "platform/machine.h"
#include "platform/uart.h"

namespace reelhouse::door {

namespace {

constexpr std::uint16_t kRingSize = 1024;
constexpr std::uint32_t kSendTimeoutTicks = kTicksPerMinute;
constexpr std::uint32_t kHangUpTicks = 36;

// UART register offsets.
constexpr std::uint16_t kData = 0, kInterruptEnable = 1, kInterruptId = 2, kLineControl = 3,
                        kModemControl = 4, kLineStatus = 5, kModemStatus = 6;
constexpr std::uint16_t kMasterCommand = 0x20, kMasterMask = 0x21, kSlaveCommand = 0xA0, kSlaveMask = 0xA1;
constexpr std::uint8_t kEndOfInterrupt = 0x20;

struct LinkData {
  // The ring, shared with UartInterrupt: Head is the handler's, Tail the main
  // flow's, Count changed by one indivisible add or subtract on either side.
  std::array<std::uint8_t, kRingSize + 1> ring{};  // slot 0 unused: 1-1024
  std::atomic<std::uint16_t> size{kRingSize};
  std::atomic<std::uint16_t> count{0};
  std::atomic<std::uint16_t> head{1};
  std::atomic<std::uint16_t> tail{1};
  platform::InterruptHandler savedVector = nullptr;
  std::uint16_t vector = 0;
  // Readable while the ring has bytes (more or less: see ReceiveByte), so
  // the idle wait wakes when the caller types.
  int arrivals = -1;
  // Our own UART, when it is the model's: the main flow reads its device
  // itself before a wait and when the device's descriptor wakes it, so a key
  // need not wait for the receive thread to wake and hand it on.
  std::shared_ptr<platform::Uart> uart;
  bool deviceWatched = false;
  LinkHooks hooks;
};

LinkData& Data() {
  static auto* data = new LinkData;
  return *data;
}

bool Hooked() {
  const LinkHooks& hooks = Data().hooks;
  return hooks.send || hooks.byteWaiting || hooks.receive || hooks.carrier;
}

std::uint16_t Advance(std::uint16_t index) {
  return index == kRingSize ? 1 : static_cast<std::uint16_t>(index + 1);
}

void SignalArrival() {
  const int fd = Data().arrivals;
  if (fd < 0) return;
  const std::uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

void ClearArrivals() {
  const int fd = Data().arrivals;
  if (fd < 0) return;
  std::uint64_t count = 0;
  (void)!read(fd, &count, sizeof count);
}

void EndOfInterrupt() {
  platform::PortOut(kMasterCommand, kEndOfInterrupt);
  if (Door().IrqOnSlave) platform::PortOut(kSlaveCommand, kEndOfInterrupt);
}

std::uint8_t UartIn(std::uint16_t offset) {
  return platform::PortIn(static_cast<std::uint16_t>(Door().PortBase + offset));
}
void UartOut(std::uint16_t offset, std::uint8_t value) {
  platform::PortOut(static_cast<std::uint16_t>(Door().PortBase + offset), value);
}

// One FOSSIL call with the port in DX.
platform::Registers Fossil(std::uint16_t ax, std::span<std::uint8_t> buffer = {}) {
  platform::Registers regs;
  regs.ax = ax;
  regs.dx = Door().FossilPort;
  if (!buffer.empty()) regs.cx = static_cast<std::uint16_t>(buffer.size());
  platform::FossilInterrupt(regs, buffer);
  return regs;
}

// A caller who hangs up while we wait is a lost carrier.
void OnHangupSignal() { TimeoutExit(false); }

void RegisterLineDescriptor() {
  DoorState& door = Door();
  std::vector<int> fds;
  if (door.LinkType == kLinkInternal) {
    fds.push_back(Data().arrivals);
    Data().deviceWatched = Data().uart != nullptr && Data().uart->Fd() >= 0;
    if (Data().deviceWatched) fds.push_back(Data().uart->Fd());
  } else if (door.LinkType == kLinkFossil) {
    if (platform::FossilService* fossil = platform::CurrentFossil())
      fds.push_back(fossil->ReceiveDescriptor());
  }
  platform::SetIdleDescriptors(platform::IdleSource::Line, fds);
}

std::shared_ptr<platform::Uart> InstalledUart() {
  return std::dynamic_pointer_cast<platform::Uart>(platform::DeviceAt(Door().PortBase));
}

}  // namespace

void SetLinkHooksForTest(LinkHooks hooks) { Data().hooks = std::move(hooks); }

void ResetLinkForTest() {
  LinkData& data = Data();
  data.count = 0;
  data.head = 1;
  data.tail = 1;
  data.savedVector = nullptr;
  data.uart.reset();
  data.deviceWatched = false;
  platform::SetIdleDescriptors(platform::IdleSource::Line, {});
  SetHangupAction({});
  SetChildLineHandOver({});
}

ReceiveRingView ReceiveRingState() {
  const LinkData& data = Data();
  return {data.size.load(), data.count.load(), data.head.load(), data.tail.load()};
}

std::uint8_t OpenLink() {
  DoorState& door = Door();
  if (door.LinkOpened) return 255;
  door.LinkOpened = true;
  if (door.LocalMode) return 0;
  const std::uint8_t result = SelectLink();
  if (result == 0) {
    RegisterLineDescriptor();
    if (door.WatchCarrier) SetHangupAction(&OnHangupSignal);
    SetChildLineHandOver({&BeginChildLine, &ChildLineEnvironment, &EndChildLine});
  }
  return result;
}

std::uint8_t SelectLink() {
  DoorState& door = Door();
  if ((door.CommFlags & 1) != 0) {
    InternalOpen();
    return 0;
  }
  if (Fossil(0x0400).ax == platform::kFossilSignature) {
    FossilOpen();
    return 0;
  }
  if ((door.CommFlags & 2) != 0) return 31;
  InternalOpen();
  return 0;
}

void FossilOpen() {
  DoorState& door = Door();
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

void InternalOpen() {
  DoorState& door = Door();
  LinkData& data = Data();
  // The card in the machine, on the door's IRQ. Ports 5-8 keep the base the
  // start-up left (COM1's) but are the devices REELHOUSE_COM5-8 name.
  const bool highPort = !door.UartGiven && door.FossilPort >= 4 && door.FossilPort < 8;
  platform::InstallUart(
      door.PortBase, door.Irq,
      highPort ? platform::ComDevicePath(door.FossilPort + 1) : platform::UartDevicePath(door.PortBase));
  if (data.arrivals < 0) data.arrivals = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  data.uart = InstalledUart();

  AddExitStep(&InternalClose);
  data.ring.fill(' ');
  data.head = 1;
  data.tail = 1;
  data.count = 0;
  data.size = kRingSize;
  ClearArrivals();
  data.vector = door.IrqVector;
  data.savedVector = platform::GetVector(static_cast<std::uint8_t>(data.vector));
  platform::SetVector(static_cast<std::uint8_t>(data.vector), &UartInterrupt);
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

void UartInterrupt() {
  LinkData& data = Data();
  platform::EnableInterrupts();
  const bool critical = MultitaskerActive();
  if (critical) BeginCritical();
  if ((UartIn(kInterruptId) & 6) == 4) {
    if (data.count.load() < data.size.load()) {
      const std::uint16_t head = data.head.load();
      data.ring[head] = UartIn(kData);
      data.head = Advance(head);
      data.count.fetch_add(1);
      SignalArrival();
    } else {
      (void)UartIn(kData);  // the ring is full: the newest byte is lost
    }
  }
  if (critical) EndCritical();
  platform::DisableInterrupts();
  EndOfInterrupt();
}

bool CarrierDetect() {
  DoorState& door = Door();
  if (door.LocalMode || !door.WatchCarrier) return true;
  bool carrier = true;
  if (Data().hooks.carrier) {
    carrier = Data().hooks.carrier();
  } else if (door.LinkType == kLinkInternal) {
    carrier = (UartIn(kModemStatus) & 0x80) != 0;
  } else if (door.LinkType == kLinkFossil) {
    carrier = (Fossil(0x0300).ax & 0x80) != 0;
  }
  if (platform::HangupSignalled()) carrier = false;
  if (!carrier) door.HungUp = true;
  return carrier;
}

void HangUp() {
  DoorState& door = Door();
  if (door.LocalMode) return;
  door.HungUp = true;
  if (Hooked()) return;
  if (door.LinkType == kLinkInternal) {
    const std::uint32_t start = door.TickCount.load();
    do {
      UartOut(kModemControl, 0x00);
      // Between writes, sleep to the next tick rather than spin.
      platform::ConsumeTick();
      pollfd tick{platform::TickDescriptor(), POLLIN, 0};
      (void)poll(&tick, 1, 200);
    } while (door.TickCount.load() - start < kHangUpTicks);
  } else if (door.LinkType == kLinkFossil) {
    (void)Fossil(0x0600);
  }
}

void SendByte(std::uint8_t byte) {
  DoorState& door = Door();
  door.IdleTicks.store(1, std::memory_order_relaxed);
  if (Data().hooks.send) {
    Data().hooks.send(byte);
    return;
  }
  if (door.LinkType == kLinkInternal) {
    for (;;) {
      if ((UartIn(kLineStatus) & 0x20) != 0 && (UartIn(kModemStatus) & 0x10) != 0) break;
      if (DosBusyFlag() == 0) ReleaseTimeSlice();
      if (!CarrierDetect()) TimeoutExit(false);
      if (door.IdleTicks.load() >= kSendTimeoutTicks) TimeoutExit(false);
    }
    UartOut(kData, byte);
  } else if (door.LinkType == kLinkFossil) {
    while (Fossil(static_cast<std::uint16_t>(0x0B00 | byte)).ax != 1) {
      if (!CarrierDetect()) TimeoutExit(false);
      if (door.IdleTicks.load() >= kSendTimeoutTicks) TimeoutExit(false);
      if (DosBusyFlag() == 0) ReleaseTimeSlice();
    }
  }
}

bool ByteWaiting() {
  if (Data().hooks.byteWaiting) return Data().hooks.byteWaiting();
  switch (Door().LinkType) {
    case kLinkInternal: {
      LinkData& data = Data();
      if (data.count.load() == 0 && data.uart && !data.uart->ReceiveNow() && data.deviceWatched) {
        // A hung-up device stays readable: only the handler's signal is left to wait on.
        data.deviceWatched = false;
        platform::SetIdleDescriptors(platform::IdleSource::Line, {data.arrivals});
      }
      return data.count.load() > 0;
    }
    case kLinkFossil: {
      const platform::Registers regs = Fossil(0x0300);
      // A closed line has nothing to wake the idle wait for any more.
      if ((regs.ax & 0x80) == 0) platform::SetIdleDescriptors(platform::IdleSource::Line, {});
      return (regs.ax & 0x0100) != 0;
    }
    default:
      return false;
  }
}

std::uint8_t ReceiveByte() {
  if (!ByteWaiting()) return 0;
  LinkData& data = Data();
  if (data.hooks.receive) return data.hooks.receive();
  if (Door().LinkType == kLinkInternal) {
    const std::uint16_t tail = data.tail.load();
    const std::uint8_t byte = data.ring[tail];
    data.tail = Advance(tail);
    // Emptied: nothing is left to wake for (a byte that comes meanwhile
    // signals again, and the count is looked at before every wait).
    if (data.count.fetch_sub(1) == 1) ClearArrivals();
    return byte;
  }
  return static_cast<std::uint8_t>(Fossil(0x0200).ax & 0xFF);
}

void PurgeInput() {
  LinkData& data = Data();
  if (Hooked()) {
    while (ByteWaiting()) (void)ReceiveByte();
    return;
  }
  if (Door().LinkType == kLinkFossil) {
    (void)Fossil(0x0A00);
  } else if (Door().LinkType == kLinkInternal) {
    platform::DisableInterrupts();
    data.head = data.tail.load();
    data.count = 0;
    ClearArrivals();
    platform::EnableInterrupts();
  }
}

void InternalClose() {
  LinkData& data = Data();
  platform::DisableInterrupts();
  platform::SetVector(static_cast<std::uint8_t>(data.vector), data.savedVector);
  EndOfInterrupt();
  platform::EnableInterrupts();
  platform::SetIdleDescriptors(platform::IdleSource::Line, {});
  data.uart.reset();
  data.deviceWatched = false;
}

void FossilClose() { (void)Fossil(0x0500); }

std::vector<std::string> ChildLineEnvironment() {
  const DoorState& door = Door();
  if (door.LocalMode) return {};
  if (door.LinkType == kLinkInternal) {
    if (auto uart = InstalledUart()) {
      uart->Drain();
      const int fd = uart->HandOverFd();
      if (fd >= 0) return {"REELHOUSE_LINE=fd:" + std::to_string(fd) + ":raw"};
    }
    return {};
  }
  if (door.LinkType == kLinkFossil) {
    platform::FossilService* fossil = platform::CurrentFossil();
    if (fossil == nullptr) return {};
    const std::string line = fossil->HandOverLine();
    if (line.empty()) return {};
    return {"REELHOUSE_LINE=" + line};
  }
  return {};
}

void BeginChildLine() {
  const DoorState& door = Door();
  if (door.LocalMode) return;
  if (door.LinkType == kLinkInternal) {
    if (auto uart = InstalledUart()) uart->Suspend();
  } else if (door.LinkType == kLinkFossil) {
    if (platform::FossilService* fossil = platform::CurrentFossil()) fossil->Flush(2000);
  }
}

void EndChildLine() {
  const DoorState& door = Door();
  if (door.LocalMode) return;
  if (door.LinkType == kLinkInternal) {
    if (auto uart = InstalledUart()) uart->Resume();
    RegisterLineDescriptor();  // the device is read here again, if it had stopped
  }
}

}  // namespace reelhouse::door
