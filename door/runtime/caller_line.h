#pragma once
// The caller's line as the runtime sees it: one small contract with one class
// per kind of line -- the FOSSIL driver on interrupt 14h
// (fossil_driver_line.h) and the door's own interrupt-driven UART driver
// (internal_uart_line.h) -- and the tests' fake. The serial link opens one
// (serial_link.h), holds it and does what is the same for every line
// (current_line.h): LocalMode, the carrier watch, the idle count a send
// restarts.
//
// A new kind of line is one class. A line that changes what passes through
// (a character set for the caller, say) is a ForwardingLine wrapped round the
// line the link chose, overriding only what it changes:
//   UseLine(std::make_unique<MyLayer>(TakeLine()));

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reelhouse::door {

class CallerLine {
 public:
  virtual ~CallerLine() = default;

  // Installs the driver: its exit step, LinkType and LinkDescription.
  virtual void Open() = 0;
  // The exit step: what Open changed in the machine, put back.
  virtual void Close() = 0;

  [[nodiscard]] virtual bool Carrier() = 0;
  // Drops DTR.
  virtual void HangUp() = 0;
  // Sends one byte, waiting as long as the line needs; while it waits it
  // takes the two steps of send_wait.h in its driver's order, so it may end
  // the program.
  virtual void Send(std::uint8_t byte) = 0;
  // The bytes in order, as Send would send them one by one; a line that
  // takes a block at once overrides it. A layer need not: through this its
  // own Send sees every byte.
  virtual void SendBlock(std::string_view bytes) {
    for (const char c : bytes) Send(static_cast<std::uint8_t>(c));
  }
  [[nodiscard]] virtual bool ByteWaiting() = 0;
  // Bytes the line has already taken in and not yet given the door (a
  // driver's receive buffer): they make no descriptor readable, so the idle
  // wait asks this before it sleeps. Cheap: no system call.
  [[nodiscard]] virtual bool Holding() { return false; }
  // How many keys of the caller's the line holds now: at least that many
  // Receive calls each give one of them, none waiting. Never more than it
  // holds (a line that cannot count says 0). Cheap: no system call.
  [[nodiscard]] virtual std::size_t KeysHeld() { return 0; }
  // The next byte; asked only when ByteWaiting said there is one.
  [[nodiscard]] virtual std::uint8_t Receive() = 0;
  // Received bytes not yet read are thrown away.
  virtual void PurgeInput() = 0;
  // Waits until what was sent has left for the caller.
  virtual void Flush() = 0;

  // Readable when the caller has sent something: the idle wait wakes on
  // them. A line whose descriptors change gives the idle wait the new list
  // itself (platform::SetIdleDescriptors).
  [[nodiscard]] virtual std::vector<int> WakeDescriptors() = 0;

  // A child program on the line: Release before it starts (the receive side
  // stands aside, what was sent has gone out), ChildEnvironment the entries
  // that tell it where its line is (REELHOUSE_LINE, see serial_link.h),
  // Retake when it has ended.
  virtual void Release() = 0;
  [[nodiscard]] virtual std::vector<std::string> ChildEnvironment() = 0;
  virtual void Retake() = 0;
  // Once released: the bytes already taken from the line and not yet read
  // (at most `most`), taken out for the child, which reads them before the
  // line's own. Those it leaves come back through PutBack after Retake and
  // are read again first. A line that keeps nothing of its own needs
  // neither; one that does overrides both.
  [[nodiscard]] virtual std::string TakeReceived(std::size_t most) {
    std::string taken;
    while (taken.size() < most && ByteWaiting()) taken.push_back(static_cast<char>(Receive()));
    return taken;
  }
  virtual void PutBack(std::string /*bytes*/) {}
};

// A layer round another line: every operation passed on, for a subclass to
// change the few it is about.
class ForwardingLine : public CallerLine {
 public:
  explicit ForwardingLine(std::unique_ptr<CallerLine> inner) : inner_(std::move(inner)) {}

  void Open() override { inner_->Open(); }
  void Close() override { inner_->Close(); }
  bool Carrier() override { return inner_->Carrier(); }
  void HangUp() override { inner_->HangUp(); }
  void Send(std::uint8_t byte) override { inner_->Send(byte); }
  bool ByteWaiting() override { return inner_->ByteWaiting(); }
  bool Holding() override { return inner_->Holding(); }
  std::size_t KeysHeld() override { return inner_->KeysHeld(); }
  std::uint8_t Receive() override { return inner_->Receive(); }
  void PurgeInput() override { inner_->PurgeInput(); }
  void Flush() override { inner_->Flush(); }
  std::vector<int> WakeDescriptors() override { return inner_->WakeDescriptors(); }
  void Release() override { inner_->Release(); }
  std::vector<std::string> ChildEnvironment() override { return inner_->ChildEnvironment(); }
  void Retake() override { inner_->Retake(); }
  // Below any layer: the child gets the line's own bytes.
  std::string TakeReceived(std::size_t most) override { return inner_->TakeReceived(most); }
  void PutBack(std::string bytes) override { inner_->PutBack(std::move(bytes)); }

 protected:
  [[nodiscard]] CallerLine& Inner() { return *inner_; }

 private:
  std::unique_ptr<CallerLine> inner_;
};

}  // namespace reelhouse::door
