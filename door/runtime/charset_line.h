#pragma once
// The caller's character set, as a line in front of the caller's line: the
// terminal layer above it sends and reads code page 437 as always; the bytes
// below it are UTF-8 for a caller whose terminal reads UTF-8. A transfer
// program gets the line below, so its data is never translated.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "door/runtime/caller_line.h"
#include "platform/terminal/charset_probe.h"
#include "platform/terminal/cp437_utf8.h"

namespace reelhouse::door {

class CharsetLine final : public ForwardingLine {
 public:
  using ForwardingLine::ForwardingLine;

  // REELHOUSE_CALLER_CHARSET; Auto is resolved by Detect.
  void SetCharset(platform::CallerCharset charset) { charset_ = charset; }
  [[nodiscard]] platform::CallerCharset Charset() const { return charset_; }

  // Asks the terminal, before the first screen, whether it reads UTF-8 (see
  // charset_probe.h) and settles on Utf8 or Cp437. It waits for both answers
  // at most `patience`; waitIdle gives the time slice away meanwhile (it
  // returns at the line's input or the next tick). Keys typed meanwhile stay
  // the caller's; an answer that comes after the decision is still taken out.
  void Detect(std::chrono::milliseconds patience, const std::function<void()>& waitIdle);
  // The same, just before the line is first used: a door that ends before
  // its first screen never asks.
  void DetectBeforeFirstUse(std::chrono::milliseconds patience, std::function<void()> waitIdle);

  void Send(std::uint8_t byte) override;
  // Translated whole, and handed on as one block.
  void SendBlock(std::string_view bytes) override;
  [[nodiscard]] bool ByteWaiting() override;
  // Keys decoded and not yet taken, or bytes the line below holds.
  [[nodiscard]] bool Holding() override { return !keys_.empty() || Inner().Holding(); }
  // Only the keys decoded: the bytes below may be half a character or a
  // terminal's report.
  [[nodiscard]] std::size_t KeysHeld() override { return keys_.size(); }
  [[nodiscard]] std::uint8_t Receive() override;
  // Bytes read but not yet taken go too, and a character begun.
  void PurgeInput() override;
  // A child program gets the line below: a sequence begun before it is
  // forgotten on both sides.
  void Release() override;
  // The keys already read come first, as the caller's terminal sent them.
  [[nodiscard]] std::string TakeReceived(std::size_t most) override;

 private:
  void DetectIfDue();
  // Reads what the line has now into keys_, taking reports out.
  void Fill();
  void Take(std::uint8_t byte);
  void Decode(std::string_view bytes);

  platform::CallerCharset charset_ = platform::CallerCharset::Cp437;
  platform::Cp437ToUtf8Stream out_;
  platform::Utf8ToCp437Stream in_;
  platform::CursorReportReader reports_;
  int reportsDue_ = 0;  // asked for and not yet come
  std::string raw_;     // read while the character set was not yet known
  std::deque<std::uint8_t> keys_;
  std::string scratch_;
  bool heldThroughAWait_ = false;
  std::chrono::milliseconds patience_{0};
  std::function<void()> waitIdle_;  // set while a detection is due
};

}  // namespace reelhouse::door
