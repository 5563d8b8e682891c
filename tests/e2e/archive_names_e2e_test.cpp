// Member names as the caller is shown them: a name stored in UTF-8 (the
// entry's UTF-8 flag) is listed in code page 437, and no byte that an 8-bit
// terminal takes for a C1 control (80h-9Fh, 9Bh being CSI) reaches a caller
// whose terminal gets the door's bytes as they are. A UTF-8 caller gets
// every character the archive's name has in code page 437.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/remote_road_board.h"

namespace reelhouse {
namespace {

using testing_support::CatalogueBytes;
using testing_support::Entry;
using testing_support::Line;

std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put(std::string& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

struct ZipMember {
  std::string name;   // as stored
  bool utf8 = false;  // the UTF-8 flag (general purpose bit 11)
};

// A ZIP of stored one-byte members, the names as given.
std::string ZipOf(const std::vector<ZipMember>& members) {
  std::string zip;
  std::string central;
  for (const ZipMember& m : members) {
    const std::string data = "x";
    const std::uint32_t offset = static_cast<std::uint32_t>(zip.size());
    const std::uint32_t flags = m.utf8 ? 0x0800 : 0;
    std::string common;
    Put(common, 10, 2);  // version needed
    Put(common, flags, 2);
    Put(common, 0, 2);  // stored
    Put(common, 0, 4);  // time and date
    Put(common, Crc32(data), 4);
    Put(common, 1, 4);
    Put(common, 1, 4);
    Put(common, static_cast<std::uint32_t>(m.name.size()), 2);
    Put(common, 0, 2);  // no extra field
    Put(zip, 0x04034b50, 4);
    zip += common + m.name + data;
    Put(central, 0x02014b50, 4);
    Put(central, 20, 2);  // made by
    central += common;
    Put(central, 0, 2);  // comment
    Put(central, 0, 2);  // disk
    Put(central, 0, 2);  // internal attributes
    Put(central, 0, 4);  // external attributes
    Put(central, offset, 4);
    central += m.name;
  }
  const std::uint32_t at = static_cast<std::uint32_t>(zip.size());
  zip += central;
  Put(zip, 0x06054b50, 4);
  Put(zip, 0, 4);
  Put(zip, static_cast<std::uint32_t>(members.size()), 2);
  Put(zip, static_cast<std::uint32_t>(members.size()), 2);
  Put(zip, static_cast<std::uint32_t>(central.size()), 4);
  Put(zip, at, 4);
  Put(zip, 0, 2);
  return zip;
}

class ArchiveNamesE2e : public testing_support::RemoteRoadBoard,
                        public ::testing::WithParamInterface<const char*> {
 protected:
  [[nodiscard]] Line LineKind() const override { return Line::Uart; }

  void SetUp() override {
    RemoteRoadBoard::SetUp();
    board.Write("work/NAMES.ZIP", ZipOf({{"CAF\xC3\x89.TXT", true},
                                         {"A\xE2\x80\xBA"
                                          "B.TXT",
                                          true},
                                         {"C1\xC2\x9B"
                                          "2J.TXT",
                                          true},
                                         {"DOS\x9B\x82.TXT", false}}));
    const auto root = board.path();
    ASSERT_EQ(
        std::system(
            ("cd " + (root / "work").string() + " && tar -cf ../tapes/001.tar PLAIN.BIN NAMES.ZIP").c_str()),
        0);
    board.Write("FILELIST.DAT", CatalogueBytes({Entry(""), Entry("PLAIN.BIN"), Entry("NAMES.ZIP")}));
    moreEnv = {std::string("REELHOUSE_CALLER_CHARSET=") + GetParam()};
  }

  // The listing as the caller's line carried it.
  std::string Listing() {
    Start();
    EXPECT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->Text();
    Keys("1", "Enter [L] for File List");
    Keys("d", "ENTER FILE");
    Keys("names.zip\r", "**Note [S]");
    caller->Write("s");
    EXPECT_TRUE(caller->WaitForData("Press Any Key To Continue")) << caller->Text();
    const std::string& data = caller->Data();
    const std::size_t from = data.find("delete to shorten your download time.");
    const std::size_t to = data.find("Press Any Key To Continue", from);
    if (from == std::string::npos || to == std::string::npos) return {};
    return data.substr(from, to - from);
  }
};

TEST_P(ArchiveNamesE2e, NamesReachTheCallerInItsCharacterSetAndNoneAsAC1Control) {
  const std::string listing = Listing();
  ASSERT_FALSE(listing.empty());
  if (std::string(GetParam()) == "utf8") {
    // Code page 437 characters as UTF-8; what it lacks as "?".
    EXPECT_NE(listing.find("CAF\xC3\x89.TXT"), std::string::npos) << listing;
    EXPECT_NE(listing.find("DOS\xC2\xA2\xC3\xA9.TXT"), std::string::npos) << listing;
  } else {
    for (const char c : listing) {
      const auto b = static_cast<unsigned char>(c);
      EXPECT_FALSE(b >= 0x80 && b <= 0x9F) << "byte " << int(b) << " in " << listing;
    }
    EXPECT_NE(listing.find("CAF?.TXT"), std::string::npos) << listing;
    EXPECT_NE(listing.find("DOS??.TXT"), std::string::npos) << listing;
  }
  EXPECT_NE(listing.find("A?B.TXT"), std::string::npos) << listing;
  EXPECT_NE(listing.find("C1?2J.TXT"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(Callers, ArchiveNamesE2e, ::testing::Values("cp437", "utf8"));

}  // namespace
}  // namespace reelhouse
