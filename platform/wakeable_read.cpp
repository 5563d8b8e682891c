#include "platform/wakeable_read.h"

#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define REELHOUSE_WAKEABLE_READ 1
#endif

namespace reelhouse::platform {

namespace {

// Set by every wake; the read looks at it last thing before the kernel. One
// thread reads at a time (the idle wait that runs the ticks), so one flag.
std::atomic<int> woken{0};
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

}  // namespace

}  // namespace reelhouse::platform

#ifdef REELHOUSE_WAKEABLE_READ
// long reelhouse_wakeable_read(const int* woken, int fd, void* buffer, size_t size)
// From _begin up to _end the code has not yet read or is blocked reading (a
// read interrupted for a handler that restarts is set back to its syscall
// instruction, so it is inside too): a wake there continues at _woken. The
// function touches no stack, so its ret is right from anywhere in it.
asm(R"(
    .text
    .p2align 4
    .globl reelhouse_wakeable_read
    .hidden reelhouse_wakeable_read
    .type reelhouse_wakeable_read, @function
reelhouse_wakeable_read:
    .cfi_startproc
    endbr64
    .globl reelhouse_wakeable_read_begin
    .hidden reelhouse_wakeable_read_begin
reelhouse_wakeable_read_begin:
    movl (%rdi), %eax
    testl %eax, %eax
    jnz reelhouse_wakeable_read_woken
    movslq %esi, %rdi
    movq %rdx, %rsi
    movq %rcx, %rdx
    xorl %eax, %eax
    syscall
    .globl reelhouse_wakeable_read_end
    .hidden reelhouse_wakeable_read_end
reelhouse_wakeable_read_end:
    ret
    .globl reelhouse_wakeable_read_woken
    .hidden reelhouse_wakeable_read_woken
reelhouse_wakeable_read_woken:
    movq $-4, %rax
    ret
    .cfi_endproc
    .size reelhouse_wakeable_read, .-reelhouse_wakeable_read
)");

extern "C" {
long reelhouse_wakeable_read(const volatile int* woken, int fd, void* buffer, std::size_t size);
extern const char reelhouse_wakeable_read_begin[];
extern const char reelhouse_wakeable_read_end[];
extern const char reelhouse_wakeable_read_woken[];
}
#endif

namespace reelhouse::platform {

namespace {

#ifdef REELHOUSE_WAKEABLE_READ
static_assert(EINTR == 4);

void OnWake(int /*signal*/, siginfo_t* /*info*/, void* context) {
  woken.store(1);
  auto* state = static_cast<ucontext_t*>(context);
  greg_t& pc = state->uc_mcontext.gregs[REG_RIP];
  const auto at = static_cast<std::uintptr_t>(pc);
  if (at >= reinterpret_cast<std::uintptr_t>(reelhouse_wakeable_read_begin) &&
      at < reinterpret_cast<std::uintptr_t>(reelhouse_wakeable_read_end)) {
    pc = static_cast<greg_t>(reinterpret_cast<std::uintptr_t>(reelhouse_wakeable_read_woken));
  }
}
#endif

}  // namespace

int WakeSignal() { return SIGRTMIN + 3; }

bool WakeableReadAvailable() {
#ifdef REELHOUSE_WAKEABLE_READ
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = &OnWake;
    sigemptyset(&action.sa_mask);
    // Restarting: everything else the signal interrupts carries on as if it
    // had not come (a restarted read inside the window is moved on instead).
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    return sigaction(WakeSignal(), &action, nullptr) == 0;
  }();
  return installed;
#else
  return false;
#endif
}

void ForgetWakes() { woken.store(0); }

long WakeableRead(int fd, void* buffer, std::size_t size) {
#ifdef REELHOUSE_WAKEABLE_READ
  return reelhouse_wakeable_read(reinterpret_cast<volatile int*>(&woken), fd, buffer, size);
#else
  (void)fd;
  (void)buffer;
  (void)size;
  return -ENOSYS;
#endif
}

void WakeThread(pid_t tid) { (void)syscall(SYS_tgkill, getpid(), tid, WakeSignal()); }

}  // namespace reelhouse::platform
