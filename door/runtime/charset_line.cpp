// The character-set layer in front of the caller's line.
#include "door/runtime/charset_line.h"

#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "platform/host/clock.h"
#include "platform/terminal/screen.h"

namespace reelhouse::door {

using platform::CallerCharset;

void CharsetLine::Detect(std::chrono::milliseconds patience, const std::function<void()>& waitIdle) {
  if (charset_ != CallerCharset::Auto) return;
  for (const char c : platform::kCharsetQuestion) Inner().Send(static_cast<std::uint8_t>(c));
  reportsDue_ = 2;
  std::optional<platform::CursorPosition> before, after;
  const auto deadline = platform::MonotonicClock::now() + patience;
  while (reportsDue_ > 0 && Inner().Carrier() && platform::MonotonicClock::now() < deadline) {
    while (reportsDue_ > 0 && Inner().ByteWaiting()) {
      scratch_.clear();
      const auto report = reports_.Put(Inner().Receive(), scratch_);
      raw_ += scratch_;
      if (!report) continue;
      --reportsDue_;
      (before ? after : before) = report;
    }
    if (reportsDue_ > 0) waitIdle();
  }
  charset_ = platform::DecideCallerCharset(before, after);
  for (const char c : platform::kCharsetErase) Inner().Send(static_cast<std::uint8_t>(c));
  // What the caller typed meanwhile, now that we know how to read it.
  const std::string typed = std::move(raw_);
  raw_.clear();
  Decode(typed);
}

void CharsetLine::DetectBeforeFirstUse(std::chrono::milliseconds patience, std::function<void()> waitIdle) {
  patience_ = patience;
  waitIdle_ = std::move(waitIdle);
}

void CharsetLine::DetectIfDue() {
  if (!waitIdle_) return;
  const std::function<void()> waitIdle = std::move(waitIdle_);
  waitIdle_ = nullptr;
  Detect(patience_, waitIdle);
}

void CharsetLine::Send(std::uint8_t byte) {
  DetectIfDue();
  if (charset_ != CallerCharset::Utf8) {
    Inner().Send(byte);
    return;
  }
  // AVATAR's commands carry numbers: they pass as they are.
  out_.SetAvatar(Runtime().RemoteEmulation == kModeAvatar);
  // A local: a send that ends the program sends its last words through here again.
  std::string utf8;
  out_.Put(byte, utf8);
  for (const char c : utf8) Inner().Send(static_cast<std::uint8_t>(c));
}

void CharsetLine::SendBlock(std::string_view bytes) {
  DetectIfDue();
  if (charset_ != CallerCharset::Utf8) {
    Inner().SendBlock(bytes);
    return;
  }
  out_.SetAvatar(Runtime().RemoteEmulation == kModeAvatar);
  std::string utf8;
  out_.Put(bytes, utf8);
  Inner().SendBlock(utf8);
}

void CharsetLine::Decode(std::string_view bytes) {
  if (charset_ == CallerCharset::Auto) {
    raw_ += bytes;
    return;
  }
  if (charset_ == CallerCharset::Cp437) {
    keys_.insert(keys_.end(), bytes.begin(), bytes.end());
    return;
  }
  std::string decoded;
  in_.Put(bytes, decoded);
  keys_.insert(keys_.end(), decoded.begin(), decoded.end());
}

void CharsetLine::Take(std::uint8_t byte) {
  if (reportsDue_ == 0) {
    Decode(std::string_view(reinterpret_cast<const char*>(&byte), 1));
    return;
  }
  // An answer that came after the decision is still no key.
  std::string keys;
  if (reports_.Put(byte, keys)) --reportsDue_;
  Decode(keys);
}

void CharsetLine::Fill() {
  bool read = false;
  while (Inner().ByteWaiting()) {
    Take(Inner().Receive());
    read = true;
  }
  // A report comes in one piece; what is still held after a wait with
  // nothing more is the caller's (a lone Esc, say).
  if (!read && reports_.Holding() && heldThroughAWait_) {
    std::string keys;
    reports_.Release(keys);
    Decode(keys);
  }
  heldThroughAWait_ = reports_.Holding();
}

bool CharsetLine::ByteWaiting() {
  DetectIfDue();
  if (keys_.empty()) Fill();
  return !keys_.empty();
}

std::uint8_t CharsetLine::Receive() {
  if (!ByteWaiting()) return 0;
  const std::uint8_t byte = keys_.front();
  keys_.pop_front();
  return byte;
}

void CharsetLine::PurgeInput() {
  Inner().PurgeInput();
  keys_.clear();
  std::string dropped;
  reports_.Release(dropped);
  in_.Reset();
}

std::string CharsetLine::TakeReceived(std::size_t most) {
  std::string taken;
  while (!keys_.empty() && taken.size() < most) {
    const std::uint8_t key = keys_.front();
    keys_.pop_front();
    // Read back from UTF-8 were only the characters of the upper half.
    if (charset_ == platform::CallerCharset::Utf8 && key >= 0x80) {
      platform::AppendUtf8(platform::Cp437ToUnicode(key), taken);
    } else {
      taken.push_back(static_cast<char>(key));
    }
  }
  if (taken.size() < most) taken += Inner().TakeReceived(most - taken.size());
  return taken;
}

void CharsetLine::Release() {
  out_.Reset();
  in_.Reset();
  Inner().Release();
}

}  // namespace reelhouse::door
