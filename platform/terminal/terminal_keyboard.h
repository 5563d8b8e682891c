#pragma once
// The BIOS keyboard on the sysop's terminal: bytes read from the terminal
// (which the console put in raw mode) decoded into keystrokes.
//
// An ESC with nothing behind it is held for a short while (30 ms unless told)
// in case the rest of a sequence is on its way, then given as the Esc key.
// Once the terminal is gone (end of file, hang-up) no key ever comes again:
// KeyAvailable says false and ReadKey returns {0, 0}.

#include <deque>

#include "platform/pc/keyboard.h"
#include "platform/terminal/key_decoder.h"

namespace reelhouse::platform {

class TerminalKeyboard final : public Keyboard {
 public:
  // The descriptor stays the caller's.
  explicit TerminalKeyboard(int fd, int escapeWaitMs = 30);

  bool KeyAvailable() override;
  BiosKey PeekKey() override;
  BiosKey ReadKey() override;
  [[nodiscard]] int WaitDescriptor() const override { return fd_; }
  bool KeyHeld() override;
  [[nodiscard]] bool Closed() const { return closed_; }

 private:
  // Waits up to timeoutMs (-1: for ever) for bytes and decodes them; returns
  // whether any came.
  bool Pump(int timeoutMs);
  void Take(const std::vector<BiosKey>& keys);

  int fd_;
  int escapeWaitMs_;
  bool closed_ = false;
  KeyDecoder decoder_;
  std::deque<BiosKey> keys_;
};

}  // namespace reelhouse::platform
