// The character-set layer's place in the runtime: round the line the link
// opened, only when the setting asks for it.
#include "door/runtime/caller_charset.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "door/runtime/charset_line.h"
#include "door/runtime/current_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/multitasker.h"
#include "door/runtime/runtime_state.h"

namespace reelhouse::door {

namespace {

using platform::CallerCharset;

// The terminal has this long to answer both questions, however slow the
// way to it: the decision is made from what it says, never from when.
constexpr std::chrono::milliseconds kAnswerPatience{1000};

CallerCharset SettingOrDefault() {
  // A board that says what the caller's terminal reads is not second-guessed.
  switch (Runtime().CallerCharsetGiven) {
    case DropFileCharset::kCp437:
      return CallerCharset::Cp437;
    case DropFileCharset::kUtf8:
      return CallerCharset::Utf8;
    case DropFileCharset::kNone:
      break;
  }
  const char* text = std::getenv("REELHOUSE_CALLER_CHARSET");
  if (text == nullptr || *text == '\0') return CallerCharset::Cp437;
  if (const auto charset = platform::ParseCallerCharset(text)) return *charset;
  std::fprintf(stderr, "REELHOUSE_CALLER_CHARSET=%s is not cp437, utf8 or auto: cp437 is used\n", text);
  return CallerCharset::Cp437;
}

}  // namespace

void OpenCallerCharset() {
  if (Runtime().LocalMode || CurrentLine() == nullptr) return;
  const CallerCharset charset = SettingOrDefault();
  if (charset == CallerCharset::Cp437) return;
  auto line = std::make_unique<CharsetLine>(TakeLine());
  line->SetCharset(charset);
  // Asked before the first screen; the release acts on a hang-up signal as
  // in every other wait.
  line->DetectBeforeFirstUse(kAnswerPatience, [] { ReleaseTimeSlice(); });
  UseLine(std::move(line));
}

CallerCharset CallerCharsetInForce() {
  const auto* layer = dynamic_cast<const CharsetLine*>(CurrentLine());
  return layer != nullptr ? layer->Charset() : CallerCharset::Cp437;
}

}  // namespace reelhouse::door
