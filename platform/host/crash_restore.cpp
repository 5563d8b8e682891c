/*
 * Runs registered steps when a fatal signal arrives, then hands the signal on to the handler that
 * was there before. InstallCrashRestore saves the earlier handlers, and OnCrash puts back the one
 * for its signal. The steps sit in atomics, so the handler takes no lock.
 */
#include "platform/host/crash_restore.h"

#include <signal.h>

#include <array>
#include <atomic>

namespace reelhouse::platform {

namespace {

constexpr std::array<int, 5> kCrashSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::array<struct sigaction, kCrashSignals.size()> gPrevious{};
std::atomic<void (*)() noexcept> gFirst{nullptr};
std::array<std::atomic<void (*)() noexcept>, 4> gSteps{};

void OnCrash(int signal, siginfo_t* info, void*) {
  if (auto* first = gFirst.load()) first();
  for (auto& step : gSteps) {
    // Taken out before it runs, so a step that crashes is not run again by the nested handler.
    if (auto* run = step.exchange(nullptr)) run();
  }
  for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
    if (kCrashSignals[i] == signal) sigaction(signal, &gPrevious[i], nullptr);
  }
  // A fault happens again at the same instruction, now under the handler
  // that was there before; a signal that was sent must be sent again.
  const bool sent = info == nullptr || info->si_code <= 0 || signal == SIGABRT;
  if (sent) raise(signal);
}

}  // namespace

void InstallCrashRestore() {
  // A second pass would save OnCrash as its own predecessor, and a fault would then keep coming
  // back to it.
  static const bool installed = [] {
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_sigaction = &OnCrash;
      action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      sigaction(kCrashSignals[i], &action, &gPrevious[i]);
    }
    return true;
  }();
  (void)installed;
}

void SetCrashRestoreFirst(void (*step)() noexcept) { gFirst.store(step); }

void AddCrashStep(void (*step)() noexcept) {
  for (auto& slot : gSteps) {
    void (*expected)() noexcept = nullptr;
    // With all four slots taken the step is dropped and the caller is not told.
    if (slot.compare_exchange_strong(expected, step)) return;
  }
}

}  // namespace reelhouse::platform
