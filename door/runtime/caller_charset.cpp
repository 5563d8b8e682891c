// The character-set layer's place in the runtime: in front of the link the
// start-up opened, only when the caller's terminal needs it.
#include "door/runtime/caller_charset.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "door/runtime/charset_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/multitasker.h"
#include "door/runtime/serial_link.h"

namespace reelhouse::door {

namespace {

using platform::CallerCharset;

// The terminal has this long to answer both questions, however slow the
// way to it: the decision is made from what it says, never from when.
constexpr std::chrono::milliseconds kAnswerPatience{1000};

// The link, as the line the character set stands in front of.
class LinkLine final : public CallerLine {
 public:
  void Send(std::uint8_t byte) override { SendByte(byte); }
  bool ByteWaiting() override { return door::ByteWaiting(); }
  std::uint8_t Receive() override { return ReceiveByte(); }
  bool Carrier() override { return CarrierDetect(); }
};

struct CharsetData {
  LinkLine link;
  std::unique_ptr<CharsetLine> line;  // none: bytes go straight to the link
};

CharsetData& Data() {
  static auto* data = new CharsetData;
  return *data;
}

CallerCharset SettingOrDefault() {
  const char* text = std::getenv("REELHOUSE_CALLER_CHARSET");
  if (text == nullptr || *text == '\0') return CallerCharset::Cp437;
  if (const auto charset = platform::ParseCallerCharset(text)) return *charset;
  std::fprintf(stderr, "REELHOUSE_CALLER_CHARSET=%s is not cp437, utf8 or auto: cp437 is used\n", text);
  return CallerCharset::Cp437;
}

}  // namespace

void OpenCallerCharset() {
  CharsetData& data = Data();
  data.line.reset();
  if (Door().LocalMode) return;
  const CallerCharset charset = SettingOrDefault();
  if (charset == CallerCharset::Cp437) return;
  data.line = std::make_unique<CharsetLine>(data.link);
  data.line->SetCharset(charset);
  data.line->Detect(kAnswerPatience, [] { ReleaseTimeSlice(); });
}

CallerCharset CallerCharsetInForce() {
  const CharsetData& data = Data();
  return data.line ? data.line->Charset() : CallerCharset::Cp437;
}

void CallerSendByte(std::uint8_t byte) {
  CharsetData& data = Data();
  if (!data.line) {
    SendByte(byte);
    return;
  }
  data.line->SetAvatar(Door().RemoteEmulation == kModeAvatar);
  data.line->Send(byte);
}

bool CallerByteWaiting() {
  CharsetData& data = Data();
  return data.line ? data.line->ByteWaiting() : ByteWaiting();
}

std::uint8_t CallerReceiveByte() {
  CharsetData& data = Data();
  return data.line ? data.line->Receive() : ReceiveByte();
}

void ResetCallerCharsetForTest() { Data().line.reset(); }

}  // namespace reelhouse::door
