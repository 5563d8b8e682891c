#include "platform/lines/fossil.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/host/clock.h"
#include "platform/pc/machine.h"

namespace reelhouse::platform {

namespace {

// A line that has sent nothing for this long is quiet.
constexpr auto kQuietLine = std::chrono::milliseconds(2);
// How long a status call before a wait may wait for a full line to take what was sent.
constexpr int kBeforeWaitMs = 55;

// The texts service 1Bh's far pointers point at. Process-wide, as memory
// is: a pointer handed out stays good after its driver, or its machine, is gone.
std::mutex& FarMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::deque<std::string>& FarTexts() {
  static auto* texts = new std::deque<std::string>;
  return *texts;
}
constexpr std::uint16_t kFarSegment = 0xC800;

std::uint32_t FarPointerFor(const std::string& text) {
  std::lock_guard lock(FarMutex());
  FarTexts().push_back(text);
  const auto offset = static_cast<std::uint32_t>((FarTexts().size() - 1) * 16);
  return (static_cast<std::uint32_t>(kFarSegment) << 16) | offset;
}

}  // namespace

const char* FarText(std::uint32_t farPointer) {
  std::lock_guard lock(FarMutex());
  if ((farPointer >> 16) != kFarSegment || (farPointer & 15) != 0) return nullptr;
  const std::size_t index = (farPointer & 0xFFFF) / 16;
  return index < FarTexts().size() ? FarTexts()[index].c_str() : nullptr;
}

FossilDriver::FossilDriver(std::unique_ptr<FossilLine> line) : line_(std::move(line)) {
  if (!line_ || !line_->Usable()) return;
  // A caller's side that closes must end the call, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  open_ = true;
  identification_ = std::string("Reelhouse FOSSIL (") + line_->KindName() + ")";
  farIdentification_ = FarPointerFor(identification_);
  transmit_ = line_->Greeting();
  if (!transmit_.empty()) Flush(1000);
}

FossilDriver::~FossilDriver() { Flush(2000); }

bool FossilDriver::Usable() const { return line_ && line_->Usable(); }
bool FossilDriver::Open() const { return open_; }
int FossilDriver::ReceiveDescriptor() const { return open_ ? line_->ReadFd() : -1; }

void FossilDriver::Close() {
  if (!open_) return;
  open_ = false;
  line_->Close();
}

// Writes what it can of the transmit buffer; waits up to waitMs for room.
void FossilDriver::Flush(int waitMs) {
  const auto deadline = MonotonicClock::now() + std::chrono::milliseconds(waitMs);
  std::size_t done = 0;
  while (open_ && done < transmit_.size()) {
    const long n = line_->Write(transmit_.data() + done, transmit_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0) {
      Close();
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - MonotonicClock::now());
    if (left.count() <= 0) break;
    pollfd out{line_->WriteFd(), POLLOUT, 0};
    (void)poll(&out, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
  }
  if (!open_) {
    transmit_.clear();
    accepted_ = 0;
    return;
  }
  transmit_.erase(0, done);
  accepted_ = transmit_.size();
  if (done > 0) lastSent_ = MonotonicClock::now();
}

void FossilDriver::Pull() {
  if (!open_) return;
  char buffer[4096];
  for (;;) {
    const long n = line_->Read(buffer, sizeof buffer);
    if (n == 0) return;
    if (n < 0) {
      Close();
      return;
    }
    std::string reply;
    line_->Decode(std::string_view(buffer, static_cast<std::size_t>(n)), received_, reply);
    if (!reply.empty()) {
      transmit_.append(reply);
      Flush(0);
    }
    if (static_cast<std::size_t>(n) < sizeof buffer) return;
  }
}

std::string FossilDriver::HandOverLine() {
  Flush(2000);
  if (!open_) return {};
  return line_->HandOver();
}

// 02h: the next byte, waiting for one while the line is open.
void FossilDriver::ReceiveWithWait(Registers& regs) {
  // A byte already here is no wait: what was sent may gather on.
  if (received_.empty()) Flush(1000);
  while (received_.empty() && open_) {
    pollfd in{line_->ReadFd(), POLLIN, 0};
    (void)poll(&in, 1, 1000);
    Pull();
  }
  if (received_.empty()) {
    regs.ax = 0x8000;  // time-out: the line has gone
  } else {
    regs.ax = static_cast<std::uint8_t>(received_.front());
    received_.erase(0, 1);
  }
}

// 03h: line and modem status.
void FossilDriver::Status(Registers& regs) {
  // Bytes still waiting answer the question, and the door is not about
  // to wait: what it sent gathers on and the line is read again once
  // they are taken (typed-ahead keys cost no write, read or poll each).
  if (received_.empty()) {
    // The door may wait next, and its wait does not watch the line's
    // room: what it sent goes now, waiting a tick at most for a full line.
    Flush(0);
    if (!transmit_.empty()) Flush(kBeforeWaitMs);
    Pull();
  }
  std::uint8_t lineStatus = 0;
  if (!received_.empty()) lineStatus |= 0x01;
  if (accepted_ < kFossilTransmitSize) lineStatus |= 0x20;
  if (transmit_.empty()) lineStatus |= 0x40;
  std::uint8_t modem = 0x08;  // always set by FOSSIL drivers
  if (open_) modem |= 0x80;
  regs.ax = static_cast<std::uint16_t>((lineStatus << 8) | modem);
}

// 0Bh and 19h: as many of the bytes as the transmit buffer has room for;
// how many were taken.
std::size_t FossilDriver::Transmit(std::string_view bytes) {
  if (!open_) return 0;
  if (accepted_ >= kFossilTransmitSize) Flush(0);
  if (!open_ || accepted_ >= kFossilTransmitSize) return 0;
  const std::size_t count = std::min(bytes.size(), kFossilTransmitSize - accepted_);
  const bool first = transmit_.empty();
  if (count == 1) {
    line_->Encode(static_cast<std::uint8_t>(bytes[0]), transmit_);
  } else {
    line_->EncodeBlock(bytes.substr(0, count), transmit_);
  }
  accepted_ += count;
  // A byte after a quiet line -- an echo, the start of an answer -- goes
  // at once; the bytes behind it gather until the buffer fills or the
  // door asks the driver anything else.
  if (accepted_ >= kFossilTransmitSize || (first && MonotonicClock::now() - lastSent_ >= kQuietLine))
    Flush(0);
  return count;
}

// 1Bh: the driver's information record, as much of it as CX asks for.
void FossilDriver::DriverInformation(Registers& regs, std::span<std::uint8_t> buffer) const {
  std::uint8_t info[19] = {19, 0, 5, 1};
  info[4] = static_cast<std::uint8_t>(farIdentification_ & 0xFF);
  info[5] = static_cast<std::uint8_t>((farIdentification_ >> 8) & 0xFF);
  info[6] = static_cast<std::uint8_t>((farIdentification_ >> 16) & 0xFF);
  info[7] = static_cast<std::uint8_t>(farIdentification_ >> 24);
  info[8] = static_cast<std::uint8_t>(received_.size() & 0xFF);
  const std::size_t count = std::min<std::size_t>({buffer.size(), regs.cx, sizeof info});
  std::copy(info, info + count, buffer.begin());
  regs.ax = static_cast<std::uint16_t>(count);
}

void FossilDriver::Call(Registers& regs, std::span<std::uint8_t> buffer) {
  const std::uint8_t ah = static_cast<std::uint8_t>(regs.ax >> 8);
  const std::uint8_t al = static_cast<std::uint8_t>(regs.ax & 0xFF);
  switch (ah) {
    case 0x02:  // receive with wait
      ReceiveWithWait(regs);
      return;
    case 0x03:  // status
      Status(regs);
      return;
    case 0x04:  // initialise
      regs.ax = kFossilSignature;
      regs.bx = 0x051B;  // revision 5, highest service 1Bh
      return;
    case 0x05:  // deinitialise: the line stays up for the board
      Flush(2000);
      return;
    case 0x06:  // DTR
      if (al == 0) {
        Flush(2000);
        Close();
      }
      return;
    case 0x0A:  // purge input
      Flush(0);
      Pull();
      received_.clear();
      return;
    case 0x0B: {  // transmit, no wait
      const char byte = static_cast<char>(al);
      regs.ax = static_cast<std::uint16_t>(Transmit(std::string_view(&byte, 1)));
      return;
    }
    case 0x19: {  // write block, no wait: as many of CX bytes as the buffer has room for
      const std::size_t offered = std::min<std::size_t>(buffer.size(), regs.cx);
      regs.ax = static_cast<std::uint16_t>(
          Transmit(std::string_view(reinterpret_cast<const char*>(buffer.data()), offered)));
      return;
    }
    case 0x1B:  // driver information
      DriverInformation(regs, buffer);
      return;
    default:
      return;
  }
}

namespace {

// What answers interrupt 14h is resident on the machine in force, so a
// fresh machine has no FOSSIL driver and one a test installed goes with its
// machine.
struct Interrupt14 final : ResidentProgram {
  std::mutex mutex;
  bool made = false;
  // The caller's line that talks to it (door/runtime) holds it weakly.
  std::shared_ptr<FossilService> service;
};

constexpr std::uint8_t kFossilVector = 0x14;

Interrupt14& Int14() {
  return static_cast<Interrupt14&>(CurrentMachine().Resident(
      kFossilVector, []() -> std::unique_ptr<ResidentProgram> { return std::make_unique<Interrupt14>(); }));
}

// The driver sends what it holds when the program ends: the exit handlers
// are the process's, so one of them serves whichever machine is in force.
void FlushAtExit() {
  Interrupt14& i = Int14();
  std::lock_guard lock(i.mutex);
  i.service.reset();
}

void Take(Interrupt14& i, std::unique_ptr<FossilService> service) {
  i.made = true;
  i.service = std::move(service);
  if (i.service) {
    static const bool registered = std::atexit(FlushAtExit) == 0;
    (void)registered;
  }
}

}  // namespace

std::unique_ptr<FossilDriver> FossilFromEnvironment() {
  const char* value = std::getenv("REELHOUSE_FOSSIL");
  if (value == nullptr) return nullptr;
  const auto setting = ParseFossilSetting(value);
  if (!setting) {
    std::fprintf(stderr, "REELHOUSE_FOSSIL: not a line: %s\n", value);
    return nullptr;
  }
  auto driver = std::make_unique<FossilDriver>(*setting);
  if (!driver->Usable()) {
    std::fprintf(stderr, "REELHOUSE_FOSSIL: cannot open the line %s\n", value);
    return nullptr;
  }
  return driver;
}

void FossilInterrupt(Registers& regs, std::span<std::uint8_t> buffer) {
  Interrupt14& i = Int14();
  std::lock_guard lock(i.mutex);
  if (i.service) i.service->Call(regs, buffer);
}

std::shared_ptr<FossilService> CurrentFossil() {
  Interrupt14& i = Int14();
  std::lock_guard lock(i.mutex);
  return i.service;
}

bool FossilInstalled() {
  Interrupt14& i = Int14();
  std::lock_guard lock(i.mutex);
  return i.made;
}

void InstallFossil(std::unique_ptr<FossilService> service) {
  Interrupt14& i = Int14();
  std::shared_ptr<FossilService> gone;
  {
    std::lock_guard lock(i.mutex);
    gone = std::move(i.service);
    Take(i, std::move(service));
  }
}

void ResetFossil() {
  Interrupt14& i = Int14();
  std::shared_ptr<FossilService> gone;
  {
    std::lock_guard lock(i.mutex);
    gone = std::move(i.service);
    i.made = false;
  }
}

}  // namespace reelhouse::platform
