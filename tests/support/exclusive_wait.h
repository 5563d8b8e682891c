#pragma once
// A thread asleep in an epoll wait, as the door sleeps in its idle wait: for
// tests of which waiter a device's byte wakes.

#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/eventually.h"

namespace reelhouse::testing_support {

// Whether the thread is asleep in an epoll wait now: its current system call.
inline bool InEpollWait(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
#ifdef SYS_epoll_wait
  if (number == SYS_epoll_wait) return true;
#endif
  return number == SYS_epoll_pwait || number == SYS_epoll_pwait2;
}

// An epoll instance watching fd for input as an exclusive waiter, as the
// door's idle wait watches a device; -1 when one could not be made.
inline int ExclusiveWaitOn(int fd) {
  const int epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) return -1;
  epoll_event device{};
  device.events = EPOLLIN | EPOLLEXCLUSIVE;
  device.data.fd = fd;
  if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &device) == 0) return epollFd;
  close(epollFd);
  return -1;
}

// Whether a thread waiting on the epoll instance is woken by what event does,
// done once that thread is asleep in the wait; woken, the thread runs
// afterWake at once, as the door goes on from its wait.
inline bool WakesAWaiterOn(
    int epollFd, const std::function<void()>& event, const std::function<void()>& afterWake = [] {}) {
  std::atomic<pid_t> tid{0};
  int ready = -1;
  std::thread waiter([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    epoll_event events[1];
    ready = epoll_wait(epollFd, events, 1, 5000);
    afterWake();
  });
  const bool asleep = Eventually([&] { return tid.load() != 0 && InEpollWait(tid.load()); });
  event();
  waiter.join();
  return asleep && ready == 1;
}

}  // namespace reelhouse::testing_support
