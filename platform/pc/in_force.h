#pragma once
// The one object of a kind that the free functions act on: the program's
// own, made on first use and kept until the process ends (devices' threads
// may still reach it while static objects are destroyed), or one a test put
// in its place. Devices' threads ask for it on every access, so finding it is
// one load.

#include <atomic>

namespace reelhouse::platform {

// kMade, when given, runs once on the program's own as it is made.
template <typename T, void (*kMade)(T&) = nullptr>
class InForce {
 public:
  static T& Current() {
    T* current = inForce_.load(std::memory_order_acquire);
    return current != nullptr ? *current : ProgramOwn();
  }

  // Puts next in force; gives the one it replaced (the program's own is made
  // first, when none was in force).
  static T* Replace(T* next) {
    T* before = &Current();
    inForce_.store(next, std::memory_order_release);
    return before;
  }

 private:
  [[gnu::noinline]] static T& ProgramOwn() {
    static T* const own = [] {
      auto* made = new T;
      T* none = nullptr;
      inForce_.compare_exchange_strong(none, made);
      if constexpr (kMade != nullptr) kMade(*made);
      return made;
    }();
    return *own;
  }

  static inline std::atomic<T*> inForce_{nullptr};
};

}  // namespace reelhouse::platform
