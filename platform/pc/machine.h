#pragma once
// The PC as the programs see it: one machine owning its timer, its port bus
// with the devices on it, its interrupt side -- vectors, the interrupt flag,
// the two 8259 controllers -- and the UARTs of ours on its COM ports. The
// free functions of platform/pc/{timer,port_bus,interrupts,com_ports}.h act
// on the machine in force: the program's own, made on first use and kept
// until the process ends (devices' threads may still be at work while static
// objects are destroyed), or one a test put in its place.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/pc/com_ports.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/port_bus.h"
#include "platform/pc/timer.h"

namespace reelhouse::platform {

// A program resident on one of the machine's software interrupts, as a TSR
// hooked a vector (the FOSSIL driver on 14h). What it is the room that
// installs it knows -- it lives above this one -- so the machine keeps it
// opaque: it goes with its machine, and a fresh machine has none.
class ResidentProgram {
 public:
  virtual ~ResidentProgram() = default;
};

class Machine {
 public:
  // A PC just switched on: the BIOS's timer handler, the BIOS's masks, an
  // empty bus and vector table, no tick thread.
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Stops what runs on it: its tick thread, its UARTs, its handlers, and
  // takes its devices off the bus.
  void SwitchOff();

  Timer& timer() { return timer_; }
  PortBus& bus() { return bus_; }
  InterruptControllers& controllers() { return controllers_; }
  ComPorts& comPorts() { return comPorts_; }

  // The program resident on the vector, made by make the first time it is
  // asked for. One kind of program a vector: the caller casts it back.
  ResidentProgram& Resident(std::uint8_t vector, std::unique_ptr<ResidentProgram> (*make)());

 private:
  Timer timer_;
  PortBus bus_;
  InterruptControllers controllers_{timer_, bus_};
  ComPorts comPorts_;
  // Asked for on every call of its interrupt, so found with one load; made
  // and kept under the mutex. Last, so they end before the devices do.
  std::array<std::atomic<ResidentProgram*>, 256> residentOn_{};
  std::mutex residentMutex_;
  std::vector<std::unique_ptr<ResidentProgram>> residents_;
};

[[nodiscard]] Machine& CurrentMachine();

// Puts a fresh machine in force for its lifetime, and the one before back at
// its end, after the fresh one's devices and threads have stopped (tests).
class ScopedMachine {
 public:
  ScopedMachine();
  ~ScopedMachine();
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;

  Machine& machine() { return *machine_; }

 private:
  std::unique_ptr<Machine> machine_;
  Machine* previous_;
};

}  // namespace reelhouse::platform
