/*
 * Answers the FOSSIL serial services of interrupt 14h over a Linux descriptor: a telnet
 * connection, stdin and stdout, or a serial device. The first use parses REELHOUSE_FOSSIL and
 * builds one driver, which later interrupts share under a mutex unless a test has put a fake in
 * its place. Outgoing bytes gather in a transmit buffer that Flush writes out; Pull takes in what
 * has arrived without waiting, through the telnet codec where one applies. A lost connection or a
 * lowered DTR closes the driver's line for good, but bytes already received can still be taken.
 */
#include "platform/fossil.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/serial_device.h"
#include "platform/telnet.h"

namespace reelhouse::platform {

// Accepts "stdio", "fd:N", "tcp:HOST:PORT" or an absolute path, and gives nullopt for anything
// else. Only the spelling is checked; whether the line exists shows when the driver opens it. The
// empty test must stay first, because the last test calls front(), which is undefined on an empty
// view.
std::optional<FossilSetting> ParseFossilSetting(std::string_view value) {
  if (value.empty()) return std::nullopt;
  FossilSetting setting;
  if (value == "stdio") {
    setting.kind = FossilSetting::Kind::Stdio;
    return setting;
  }
  if (value.starts_with("fd:")) {
    const std::string_view digits = value.substr(3);
    int fd = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    // from_chars stops quietly at the first character that is not a digit, so the end check is
    // what refuses "fd:3x". A minus sign does parse, so "fd:-1" needs the range test.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || fd < 0)
      return std::nullopt;
    setting.kind = FossilSetting::Kind::TelnetFd;
    setting.fd = fd;
    return setting;
  }
  if (value.starts_with("tcp:")) {
    const std::string_view rest = value.substr(4);
    // The last colon splits host from port, so a host may hold colons itself: "tcp:[a:b]:23" gives
    // host "a:b" and port "23". An empty host or an empty port is refused.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
    std::string_view host = rest.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string_view port = rest.substr(colon + 1);
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    setting.kind = FossilSetting::Kind::TelnetTcp;
    setting.host = host;
    setting.port = port;
    return setting;
  }
  if (value.front() != '/') return std::nullopt;
  setting.kind = FossilSetting::Kind::Tty;
  setting.path = value;
  return setting;
}

namespace {

// A line that has sent nothing for this long is quiet.
constexpr auto kQuietLine = std::chrono::milliseconds(2);

// Tries each resolved address in turn and returns the first socket that connects, or -1 when the
// lookup or every attempt fails. The connect blocks. The socket is close-on-exec, which HandOverFd
// has to undo before another program can inherit it.
int Connect(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

// SO_TYPE can be read only from a socket, so failure means a pipe, terminal or file. The answer
// decides between send and recv with MSG_DONTWAIT, which only sockets take, and poll followed by
// write or read.
bool IsSocket(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

// Allocated once and not destroyed, like the list below, so both remain usable while exit handlers
// run.
std::mutex& FarMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::deque<std::string>& FarTexts() {
  static auto* texts = new std::deque<std::string>;
  return *texts;
}
constexpr std::uint16_t kFarSegment = 0xC800;

// Makes a handle shaped like a real-mode far pointer: the fixed segment in the high word and 16
// times the list index in the low word. The first text gets C8000000h, the second C8000010h. It is
// not a host address; FarText turns it back into the text.
std::uint32_t FarPointerFor(const std::string& text) {
  std::lock_guard lock(FarMutex());
  FarTexts().push_back(text);
  const auto offset = static_cast<std::uint32_t>((FarTexts().size() - 1) * 16);
  return (static_cast<std::uint32_t>(kFarSegment) << 16) | offset;
}

}  // namespace

// Undoes FarPointerFor: C8000010h has the right segment and a multiple of 16 as offset, so it
// yields index 1. Other segments, odd offsets and unused indexes give nullptr. The result outlives
// the lock because entries are never removed and push_back on a deque does not move existing ones.
const char* FarText(std::uint32_t farPointer) {
  std::lock_guard lock(FarMutex());
  if ((farPointer >> 16) != kFarSegment || (farPointer & 15) != 0) return nullptr;
  const std::size_t index = (farPointer & 0xFFFF) / 16;
  return index < FarTexts().size() ? FarTexts()[index].c_str() : nullptr;
}

// What the driver knows of its line. While open is true, readFd and writeFd are valid; Close sets
// both to -1, and nothing opens the line again. usable records that opening worked at all and
// stays true after a hang-up.
struct FossilDriver::State {
  FossilSetting setting;
  int readFd = -1, writeFd = -1;
  bool ownsFd = false;
  bool telnet = false;
  bool socket = false;
  bool open = false;
  bool usable = false;
  std::optional<SerialDevice> tty;
  TelnetCodec codec;
  std::string received;  // the caller's data not yet taken
  std::string transmit;  // bytes accepted, escaped, not yet written
  // Counts the door's bytes, not the telnet escapes added to them. Each Flush resets it to what is
  // left in transmit, where an escape pair counts as two.
  std::size_t accepted = 0;
  std::chrono::steady_clock::time_point lastSent{};
  std::string identification;
  std::uint32_t farIdentification = 0;

  // Does nothing on a second call. It leaves received alone so the door can still read what came
  // before the hang-up; unsent bytes are dropped by the next Flush.
  void Close() {
    if (!open) return;
    open = false;
    if (tty) {
      // Lowering DTR: the hang-up a terminal understands, then let go.
      tty->SetLines(false, false);
      tty.reset();
    }
    // Ends the connection itself, even if another process holds a copy of the descriptor; close
    // alone would drop only this one.
    if (socket) shutdown(readFd, SHUT_RDWR);
    if (ownsFd) {
      close(readFd);
    } else if (setting.kind == FossilSetting::Kind::Stdio) {
      // The board sees its pipe or terminal end; later writes go nowhere.
      const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null >= 0) {
        // Descriptors 0 and 1 stay occupied, so a file opened later cannot land on those numbers
        // and receive the door's output.
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        close(null);
      } else {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
      }
    } else {
      close(readFd);
    }
    readFd = writeFd = -1;
  }

  // Writes what it can of the transmit buffer; waits up to waitMs for room.
  void Flush(int waitMs) {
    // With waitMs 0 the deadline has already passed, so the loop writes until the descriptor would
    // block and then stops. What does not fit stays in transmit for the next call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::size_t done = 0;
    while (open && done < transmit.size()) {
      const std::size_t chunk =
          std::min<std::size_t>(transmit.size() - done, socket ? transmit.size() : 4096);
      ssize_t n = 0;
      if (socket) {
        n = send(writeFd, transmit.data() + done, chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
      } else {
        // These descriptors may be in blocking mode, so nothing is written unless poll reports
        // room. The false branch fakes EAGAIN to share the retry path below. On Linux a pipe
        // reported writable takes 4096 bytes without blocking, which is the chunk limit used here.
        pollfd out{writeFd, POLLOUT, 0};
        n = poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0
                ? write(writeFd, transmit.data() + done, chunk)
                : (errno = EAGAIN, -1);
        if ((out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && n < 0) {
          Close();
          break;
        }
      }
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Waits for room in slices of at most 100 ms, then goes round again to try the write and
        // recheck the deadline.
        pollfd out{writeFd, POLLOUT, 0};
        (void)poll(&out, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        continue;
      }
      Close();  // EPIPE, ECONNRESET, EIO: the caller's side is gone
      break;
    }
    // Nobody is left to read the bytes, so they are discarded. This also makes the transmit side
    // look empty to a door that waits for it to drain.
    if (!open) {
      transmit.clear();
      accepted = 0;
      return;
    }
    transmit.erase(0, done);
    accepted = transmit.size();
    // Moves only when something was really written; transmit (0Bh) measures the quiet time from
    // here.
    if (done > 0) lastSent = std::chrono::steady_clock::now();
  }

  // Takes in what has arrived, without waiting.
  void Pull() {
    if (!open) return;
    char buffer[4096];
    for (;;) {
      pollfd in{readFd, POLLIN, 0};
      if (poll(&in, 1, 0) != 1) return;
      // POLLIN is tested before the hang-up bits because both can be set together; the caller's
      // last bytes are read first, and a later round sees the hang-up.
      if ((in.revents & POLLIN) == 0) {
        if ((in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) Close();
        return;
      }
      const ssize_t n =
          socket ? recv(readFd, buffer, sizeof buffer, MSG_DONTWAIT) : read(readFd, buffer, sizeof buffer);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      // Zero bytes on a readable descriptor is end of file: the other side has closed.
      if (n <= 0) {
        Close();
        return;
      }
      const std::string_view bytes(buffer, static_cast<std::size_t>(n));
      if (telnet) {
        std::string reply;
        // The codec separates the caller's data, which goes to received, from the answers that
        // telnet negotiation needs, which go out at once. If that Flush closes the line, the next
        // poll gets descriptor -1, reports nothing, and the loop ends.
        codec.Receive(bytes, received, reply);
        if (!reply.empty()) {
          transmit.append(reply);
          Flush(0);
        }
      } else {
        received.append(bytes);
      }
      // A short read means the descriptor was drained; only a full buffer is worth another round.
      if (static_cast<std::size_t>(n) < sizeof buffer) return;
    }
  }
};

// Opens the line for the setting. On failure it returns early with usable and open false, so the
// caller must check Usable(). For telnet the opening negotiation is sent here, with up to a second
// for it to leave.
FossilDriver::FossilDriver(const FossilSetting& setting) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.setting = setting;
  const char* kindName = "telnet";
  switch (setting.kind) {
    case FossilSetting::Kind::TelnetFd:
      s.readFd = s.writeFd = setting.fd;
      s.telnet = true;
      s.ownsFd = true;
      break;
    case FossilSetting::Kind::TelnetTcp:
      s.readFd = s.writeFd = Connect(setting.host, setting.port);
      s.telnet = true;
      s.ownsFd = true;
      break;
    case FossilSetting::Kind::Stdio:
      s.readFd = STDIN_FILENO;
      s.writeFd = STDOUT_FILENO;
      kindName = "stdio";
      if (isatty(STDIN_FILENO)) {
        s.tty = SerialDevice::Adopt(STDIN_FILENO);
        s.tty->MakeRaw();
      }
      break;
    case FossilSetting::Kind::Tty:
      kindName = "tty";
      s.tty = SerialDevice::Open(setting.path);
      if (s.tty) {
        s.tty->MakeRaw();
        s.readFd = s.writeFd = s.tty->Fd();
      }
      break;
  }
  // F_GETFD fails on a number that is not an open descriptor, which catches an "fd:N" that was not
  // inherited as well as a failed connect or device open.
  if (s.readFd < 0 || fcntl(s.readFd, F_GETFD) < 0) {
    s.tty.reset();
    return;
  }
  s.socket = IsSocket(s.readFd);
  if (s.socket) {
    // Our transmit buffer does the gathering; the kernel need not wait for acks.
    const int one = 1;
    setsockopt(s.readFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // A caller's side that closes must end the call, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  s.usable = true;
  s.open = true;
  s.identification = std::string("Reelhouse FOSSIL (") + kindName + ")";
  s.farIdentification = FarPointerFor(s.identification);
  if (s.telnet) {
    s.transmit = s.codec.Greeting();
    s.Flush(1000);
  }
}

// Gives unsent bytes up to two seconds, then restores the terminal settings. It does not call
// Close, so DTR is not lowered and a socket is not shut down here.
FossilDriver::~FossilDriver() {
  state_->Flush(2000);
  if (state_->tty) state_->tty->Restore();
}

bool FossilDriver::Usable() const { return state_->usable; }
bool FossilDriver::Open() const { return state_->open; }
bool FossilDriver::Telnet() const { return state_->telnet; }
const std::string& FossilDriver::Identification() const { return state_->identification; }
int FossilDriver::ReceiveDescriptor() const { return state_->open ? state_->readFd : -1; }
void FossilDriver::Flush(int waitMs) { state_->Flush(waitMs); }

// Sends what is pending, then clears close-on-exec so that a program started next inherits the
// descriptor. Returns -1 if the line is closed, including when the flush finds it gone.
int FossilDriver::HandOverFd() {
  State& s = *state_;
  s.Flush(2000);
  if (!s.open) return -1;
  const int flags = fcntl(s.readFd, F_GETFD);
  if (flags >= 0) fcntl(s.readFd, F_SETFD, flags & ~FD_CLOEXEC);
  return s.readFd;
}

// Dispatches on the service number in AH, with the argument in AL. An unknown service leaves the
// registers as they came.
void FossilDriver::Call(Registers& regs, std::span<std::uint8_t> buffer) {
  State& s = *state_;
  const std::uint8_t ah = static_cast<std::uint8_t>(regs.ax >> 8);
  const std::uint8_t al = static_cast<std::uint8_t>(regs.ax & 0xFF);
  switch (ah) {
    case 0x02: {  // receive with wait
      // Pending output goes first, so the caller sees the prompt being waited on. The wait has no
      // overall limit: each poll lasts up to a second, and the loop ends only with a byte or a
      // closed line.
      s.Flush(1000);
      while (s.received.empty() && s.open) {
        pollfd in{s.readFd, POLLIN, 0};
        (void)poll(&in, 1, 1000);
        s.Pull();
      }
      if (s.received.empty()) {
        regs.ax = 0x8000;  // time-out: the line has gone
      } else {
        // The cast keeps a high byte from sign-extending: E9h must come back as 00E9h, not FFE9h.
        regs.ax = static_cast<std::uint8_t>(s.received.front());
        s.received.erase(0, 1);
      }
      return;
    }
    case 0x03: {  // status
      s.Flush(0);
      s.Pull();
      std::uint8_t line = 0;
      if (!s.received.empty()) line |= 0x01;
      if (s.accepted < kFossilTransmitSize) line |= 0x20;
      if (s.transmit.empty()) line |= 0x40;
      std::uint8_t modem = 0x08;  // always set by FOSSIL drivers
      if (s.open) modem |= 0x80;
      // Line status goes in AH and modem status in AL. An open, idle line with nothing buffered
      // gives 60h and 88h, so AX is 6088h; once the line has closed and the buffers are empty it
      // is 6008h, without the carrier bit.
      regs.ax = static_cast<std::uint16_t>((line << 8) | modem);
      return;
    }
    case 0x04:  // initialise
      regs.ax = kFossilSignature;
      regs.bx = 0x051B;  // revision 5, highest service 1Bh
      return;
    case 0x05:  // deinitialise: the line stays up for the board
      s.Flush(2000);
      return;
    case 0x06:  // DTR
      // Only lowering DTR acts. Raising it again does not bring a closed line back.
      if (al == 0) {
        s.Flush(2000);
        s.Close();
      }
      return;
    case 0x0A:  // purge input
      s.Flush(0);
      // Pulling before the clear also discards bytes still waiting in the kernel, and telnet
      // commands among them still reach the codec.
      s.Pull();
      s.received.clear();
      return;
    case 0x0B: {  // transmit, no wait
      if (!s.open) {
        regs.ax = 0;
        return;
      }
      // A full buffer gets one attempt to drain without waiting. If it is still full, AX is 0 and
      // the door must offer the byte again.
      if (s.accepted >= kFossilTransmitSize) s.Flush(0);
      if (!s.open || s.accepted >= kFossilTransmitSize) {
        regs.ax = 0;
        return;
      }
      const bool first = s.transmit.empty();
      s.transmit.push_back(static_cast<char>(al));
      // Byte 255 starts a command in telnet, so as data it is sent twice.
      if (s.telnet && al == telnet::kIac) s.transmit.push_back(static_cast<char>(al));
      ++s.accepted;
      // A byte after a quiet line -- an echo, the start of an answer -- goes
      // at once; the bytes behind it gather until the buffer fills or the
      // door asks the driver anything else.
      if (s.accepted >= kFossilTransmitSize ||
          (first && std::chrono::steady_clock::now() - s.lastSent >= kQuietLine))
        s.Flush(0);
      regs.ax = 1;
      return;
    }
    case 0x1B: {  // driver information
      std::uint8_t info[19] = {19, 0, 5, 1};
      // The far pointer is stored low byte first, offset before segment: C8000010h becomes 10h,
      // 00h, 00h, C8h.
      info[4] = static_cast<std::uint8_t>(s.farIdentification & 0xFF);
      info[5] = static_cast<std::uint8_t>((s.farIdentification >> 8) & 0xFF);
      info[6] = static_cast<std::uint8_t>((s.farIdentification >> 16) & 0xFF);
      info[7] = static_cast<std::uint8_t>(s.farIdentification >> 24);
      info[8] = static_cast<std::uint8_t>(s.received.size() & 0xFF);
      // Copies no more than the buffer holds, CX asks for, or the 19 bytes available, and returns
      // that count in AX; CX of 8 gives the first 8 bytes.
      const std::size_t count = std::min<std::size_t>({buffer.size(), regs.cx, sizeof info});
      std::copy(info, info + count, buffer.begin());
      regs.ax = static_cast<std::uint16_t>(count);
      return;
    }
    default:
      return;
  }
}

namespace {

struct Interrupt14 {
  std::mutex mutex;
  bool made = false;
  std::unique_ptr<FossilDriver> driver;
  std::function<void(Registers&, std::span<std::uint8_t>)> fake;
};

// Never destroyed, so FlushAtExit can still lock the mutex and reach the driver during exit.
Interrupt14& Int14() {
  static auto* state = new Interrupt14;
  return *state;
}

// The driver keeps sending what it holds after the program has ended.
void FlushAtExit() {
  Interrupt14& i = Int14();
  std::lock_guard lock(i.mutex);
  i.driver.reset();
}

// The caller must hold i.mutex. made is set before the attempt, so a missing or bad setting is
// reported at most once and not retried until ResetFossil.
FossilDriver* MadeDriver(Interrupt14& i) {
  if (!i.made) {
    i.made = true;
    const char* value = std::getenv("REELHOUSE_FOSSIL");
    if (value != nullptr) {
      if (const auto setting = ParseFossilSetting(value)) {
        auto driver = std::make_unique<FossilDriver>(*setting);
        if (driver->Usable()) {
          i.driver = std::move(driver);
          std::atexit(FlushAtExit);
        } else {
          std::fprintf(stderr, "REELHOUSE_FOSSIL: cannot open the line %s\n", value);
        }
      } else {
        std::fprintf(stderr, "REELHOUSE_FOSSIL: not a line: %s\n", value);
      }
    }
  }
  return i.driver.get();
}

}  // namespace

void FossilInterrupt(Registers& regs, std::span<std::uint8_t> buffer) {
  Interrupt14& i = Int14();
  std::function<void(Registers&, std::span<std::uint8_t>)> fake;
  {
    // The fake is copied and then run without the lock, so it may itself call functions that take
    // this mutex. The real driver runs with the lock held, so a blocking receive holds up other
    // callers. With no driver, the registers come back unchanged.
    std::lock_guard lock(i.mutex);
    fake = i.fake;
  }
  if (fake) {
    fake(regs, buffer);
    return;
  }
  std::lock_guard lock(i.mutex);
  if (FossilDriver* driver = MadeDriver(i)) driver->Call(regs, buffer);
}

// Gives nullptr while a fake is set or when no line could be opened. The pointer stays valid until
// ResetFossil or program exit destroys the driver, and calls made through it do not take the
// mutex.
FossilDriver* CurrentFossil() {
  Interrupt14& i = Int14();
  std::lock_guard lock(i.mutex);
  if (i.fake) return nullptr;
  return MadeDriver(i);
}

void SetFossilForTest(std::function<void(Registers&, std::span<std::uint8_t>)> fake) {
  Interrupt14& i = Int14();
  std::lock_guard lock(i.mutex);
  i.fake = std::move(fake);
}

// Destroys the driver, flushing it first, and lets the next use read REELHOUSE_FOSSIL again. A
// fake stays in place; passing an empty function to SetFossilForTest removes it.
void ResetFossil() {
  Interrupt14& i = Int14();
  std::lock_guard lock(i.mutex);
  i.driver.reset();
  i.made = false;
}

}  // namespace reelhouse::platform
