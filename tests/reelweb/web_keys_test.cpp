// The page's keys must reach the door as the keys they are: each is turned
// into bytes here and read back by the door's own keyboard decoder.

#include "reelweb/web_keys.h"

#include <gtest/gtest.h>

#include "platform/terminal/key_decoder.h"

namespace reelhouse::reelweb {
namespace {

// The decoder is new for each call, so nothing half-read in one case reaches the next. Flush gives
// up what is still held when the bytes run out, such as a lone Escape that could have begun a
// longer sequence; its keys go last to keep the typed order.
std::vector<platform::BiosKey> DoorReads(const std::string& bytes) {
  platform::KeyDecoder decoder;
  auto keys = decoder.Feed(bytes);
  for (const auto& key : decoder.Flush()) keys.push_back(key);
  return keys;
}

TEST(WebKeys, NamedKeysAreTheDoorsBiosKeys) {
  struct Case {
    const char* name;
    KeyModifiers modifiers;
    platform::BiosKey want;
  };
  // Modifiers are shift, alt, ctrl in that order. A wanted key is its character, then its scan
  // code, with character 0 where it has none: F1 is 0x3B alone and 0x54 with shift.
  const Case cases[] = {
      {"F1", {}, {0, 0x3B}},
      {"F2", {}, {0, 0x3C}},
      {"F7", {}, {0, 0x41}},
      {"F8", {}, {0, 0x42}},
      {"F9", {}, {0, 0x43}},
      {"F10", {}, {0, 0x44}},
      {"F1", {true, false, false}, {0, 0x54}},
      {"F10", {false, true, false}, {0, 0x71}},
      {"F9", {false, false, true}, {0, 0x66}},
      {"ArrowUp", {}, {0, 0x48}},
      {"ArrowLeft", {}, {0, 0x4B}},
      {"Home", {}, {0, 0x47}},
      {"PageDown", {}, {0, 0x51}},
      {"Delete", {}, {0, 0x53}},
      {"Enter", {}, {13, 0x1C}},
      {"Backspace", {}, {8, 0x0E}},
      {"Tab", {}, {9, 0x0F}},
      {"Escape", {}, {27, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto keys = DoorReads(NamedKeyBytes(c.name, c.modifiers));
    // ASSERT, so that keys[0] is not read from an empty list.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], c.want);
  }
  EXPECT_EQ(NamedKeyBytes("AudioVolumeUp", {}), "");
}

TEST(WebKeys, TypedCharactersAltAndCtrl) {
  struct Case {
    const char* text;
    KeyModifiers modifiers;
    std::vector<platform::BiosKey> want;
  };
  // One text may be several keys: Yn must come back as two. Ctrl turns c into character 3 but
  // keeps its scan code 0x2E.
  const Case cases[] = {
      {"x", {}, {{'x', 0x2D}}},
      {"Yn", {}, {{'Y', 0x15}, {'n', 0x31}}},
      {"x", {false, true, false}, {{0, 0x2D}}},  // Alt-X
      {"1", {false, true, false}, {{0, 0x78}}},  // Alt-1
      {"c", {false, false, true}, {{3, 0x2E}}},  // Ctrl-C
      {"é", {}, {{0x82, 0}}},                    // code page 437's é
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DoorReads(TextKeyBytes(c.text, c.modifiers)), c.want);
  }
  EXPECT_EQ(TextKeyBytes("", {}), "");
}

}  // namespace
}  // namespace reelhouse::reelweb
