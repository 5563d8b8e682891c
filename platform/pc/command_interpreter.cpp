/*
 * Keeps the interpreter and child watch as one resident record on the current machine, so
 * switching machines switches both. The setters write into that record, and CurrentInterpreter()
 * picks from it at each call.
 */
#include "platform/pc/command_interpreter.h"

#include <memory>

#include "platform/pc/machine.h"

namespace reelhouse::platform {

namespace {

// Interrupt 2Eh: the DOS's interpreter, resident.
constexpr std::uint8_t kInterpreterVector = 0x2E;

// COMSPEC's interpreter, a stand-in a test put in its place, and the watch.
struct ResidentInterpreter final : ResidentProgram {
  class Comspec final : public CommandInterpreter {
   public:
    explicit Comspec(const ResidentInterpreter& resident) : resident_(resident) {}
    ChildResult Run(std::string_view tail, const std::vector<std::string>& extraEnvironment) override {
      return RunComspec(tail, extraEnvironment, resident_.watch);
    }

   private:
    // Refers back to the owner, so Run() reads the watch in force at that moment, even one set
    // after construction.
    const ResidentInterpreter& resident_;
  };

  // Bound to this very object: a copied record would still read the original's watch.
  Comspec comspec{*this};
  CommandInterpreter* installed = nullptr;
  const ChildWatch* watch = nullptr;
};

ResidentInterpreter& Resident() {
  // The cast is unchecked, so this vector's resident must be a ResidentInterpreter.
  return static_cast<ResidentInterpreter&>(CurrentMachine().Resident(
      kInterpreterVector,
      []() -> std::unique_ptr<ResidentProgram> { return std::make_unique<ResidentInterpreter>(); }));
}

}  // namespace

CommandInterpreter& CurrentInterpreter() {
  ResidentInterpreter& resident = Resident();
  return resident.installed != nullptr ? *resident.installed : resident.comspec;
}

// Only the pointer is kept, so the interpreter must outlive its time in force.
void SetInterpreter(CommandInterpreter* interpreter) { Resident().installed = interpreter; }

void SetChildWatch(const ChildWatch* watch) { Resident().watch = watch; }

}  // namespace reelhouse::platform
