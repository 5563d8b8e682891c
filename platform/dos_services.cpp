#include "platform/dos_services.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>

#include "platform/console.h"
#include "platform/timer.h"

namespace reelhouse::platform {

namespace {

constexpr std::size_t kLogLimit = 4096;

struct ServiceState {
  std::mutex mutex;
  DosAnswers answers;
  std::deque<IssuedInterrupt> log;
  std::map<IdleSource, std::vector<int>> idleDescriptors;
};

ServiceState& State() {
  static ServiceState state;
  return state;
}

volatile std::uint8_t inDosByte = 0;

std::atomic<bool> terminateFlag{false};
std::atomic<bool> hangupFlag{false};
std::atomic<int> signalFd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void OnSignal(int signal) {
  const int savedErrno = errno;
  if (signal == SIGHUP) {
    hangupFlag.store(true);
  } else {
    terminateFlag.store(true);
  }
  const int fd = signalFd.load();
  if (fd >= 0) {
    const std::uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
  }
  errno = savedErrno;
}

void SetAl(Registers& regs, std::uint8_t al) {
  regs.ax = static_cast<std::uint16_t>((regs.ax & 0xFF00) | al);
}

void Dos21(Registers& regs, const DosAnswers& answers) {
  const std::uint8_t ah = static_cast<std::uint8_t>(regs.ax >> 8);
  if (regs.ax == 0x2B01 && regs.cx == 0x4445 && regs.dx == 0x5351) {
    // The impossible date "DESQ": DOS refuses it with FFh, DESQview answers.
    if (answers.desqview) {
      regs.ax = 0x0000;
      regs.bx = 0x0200;
    } else {
      SetAl(regs, 0xFF);
    }
  } else if (ah == 0x2B) {
    SetAl(regs, 0xFF);  // no date is ever set on this machine
  } else if (ah == 0x30) {
    regs.ax = static_cast<std::uint16_t>((answers.dosMinor << 8) | answers.dosMajor);
    regs.bx = 0;
    regs.cx = 0;
  } else if (ah == 0x34) {
    regs.es = 0;
    regs.bx = 0;  // the byte itself is reached through InDosFlagAddress()
  }
}

}  // namespace

void SetDosAnswers(const DosAnswers& answers) {
  std::lock_guard lock(State().mutex);
  State().answers = answers;
  inDosByte = answers.inDos;
}

DosAnswers CurrentDosAnswers() {
  std::lock_guard lock(State().mutex);
  return State().answers;
}

void ResetDosAnswers() { SetDosAnswers(DosAnswers{}); }

void DosInterrupt(std::uint8_t vector, Registers& regs) {
  DosAnswers answers;
  {
    std::lock_guard lock(State().mutex);
    auto& log = State().log;
    if (log.size() == kLogLimit) log.pop_front();
    log.push_back({vector, regs});
    answers = State().answers;
  }
  switch (vector) {
    case 0x21:
      Dos21(regs, answers);
      break;
    case 0x2F:
      if (regs.ax == 0x1600) {
        SetAl(regs, answers.windowsAl);
      } else if (regs.ax == 0x1680) {
        if (answers.idleBlocks) IdleWait();
        SetAl(regs, 0x00);  // the release was taken
      }
      break;
    case 0x15:
      if (regs.ax == 0x1000 && answers.idleBlocks) IdleWait();
      break;
    case 0x28:
      if (answers.idleBlocks) IdleWait();
      break;
    default:
      break;
  }
}

const volatile std::uint8_t* InDosFlagAddress() { return &inDosByte; }

std::vector<IssuedInterrupt> IssuedInterrupts() {
  std::lock_guard lock(State().mutex);
  return {State().log.begin(), State().log.end()};
}

void ClearIssuedInterrupts() {
  std::lock_guard lock(State().mutex);
  State().log.clear();
}

void SetIdleDescriptors(IdleSource source, std::vector<int> descriptors) {
  std::lock_guard lock(State().mutex);
  State().idleDescriptors[source] = std::move(descriptors);
}

void IdleWait() {
  if (TerminateSignalled() || HangupSignalled()) return;
  Keyboard& keyboard = LocalConsole().keyboard();
  if (keyboard.KeyAvailable()) return;

  std::vector<pollfd> fds;
  {
    std::lock_guard lock(State().mutex);
    for (const auto& [source, list] : State().idleDescriptors) {
      for (int fd : list) {
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
      }
    }
  }
  if (const int fd = keyboard.WaitDescriptor(); fd >= 0) fds.push_back({fd, POLLIN, 0});
  if (const int fd = signalFd.load(); fd >= 0) fds.push_back({fd, POLLIN, 0});
  // Only a tick that comes from now on ends the wait.
  ConsumeTick();
  fds.push_back({TickDescriptor(), POLLIN, 0});

  // Ticks end the wait long before this; the bound only matters when no tick
  // thread runs (tests that deliver ticks by hand).
  const int boundMs = static_cast<int>(std::ceil(2000.0 / TickRate()));
  while (poll(fds.data(), fds.size(), boundMs) < 0 && errno == EINTR) {
    if (TerminateSignalled() || HangupSignalled()) return;
  }
}

void InstallSignalHandlers() {
  if (signalFd.load() < 0) signalFd.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool TerminateSignalled() { return terminateFlag.load(); }
bool HangupSignalled() { return hangupFlag.load(); }

void ResetSignalFlags() {
  terminateFlag.store(false);
  hangupFlag.store(false);
  if (const int fd = signalFd.load(); fd >= 0) {
    std::uint64_t count = 0;
    (void)!read(fd, &count, sizeof count);
  }
}

}  // namespace reelhouse::platform
