/*
 * Writes small tar volumes into a temporary folder and reads them back through TapeVolumeReader,
 * checking which members come out, with what data, and how damage is met. A test opens the volume
 * first and then hands it to Walk, which asks for a member, drains its data and asks for the next
 * until the end or an unreadable spot. The last test stays at the opening, which has to fail with
 * a message.
 */
#include "tools/tape_volume.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/archive_fixtures.h"

namespace reelhouse::tools {
namespace {

using testing::Member;
using testing::WriteTar;
using Next = TapeVolumeReader::Next;

// What one pass over a volume met: "NAME=data" for each member, "damaged"
// for each header passed over, and how it ended.
std::vector<std::string> Walk(TapeVolumeReader& volume) {
  std::vector<std::string> seen;
  for (;;) {
    const Next next = volume.NextMember();
    if (next == Next::kEnd) return seen;
    if (next == Next::kUnreadable) {
      seen.push_back("unreadable");
      return seen;
    }
    if (next == Next::kDamagedHeader) {
      // Reports in a row fold into one entry, so the expected list does not depend on how many
      // times the reader stops over one spoiled stretch.
      if (seen.empty() || seen.back() != "damaged") seen.push_back("damaged");
      continue;
    }
    std::string data;
    char chunk[3];  // smaller than a member, so reads continue where they stopped
    // At most three bytes arrive per call, so "alpha" takes two reads or more. Zero or a negative
    // result ends the loop, and the size check below then catches data cut short.
    for (long got; (got = volume.ReadMemberData(chunk, sizeof chunk)) > 0;) data.append(chunk, got);
    EXPECT_EQ(volume.MemberSize(), static_cast<std::int64_t>(data.size()));
    seen.push_back(std::string(volume.MemberPath()) + "=" + data);
  }
}

TEST(TapeVolumeReader, RegularMembersOnlyWithTheirData) {
  testing_support::TempDir dir;
  const std::string path = (dir.path() / "VOL1.tar").string();
  WriteTar(path, {Member::Folder("SUB"), Member("A.TXT", "alpha"), Member::Link("L", "A.TXT"),
                  Member("SUB/B.ZIP", "bravo!"), Member("EMPTY")});
  TapeVolumeReader volume;
  std::string error;
  ASSERT_TRUE(volume.Open(path, &error)) << error;
  EXPECT_EQ(Walk(volume), (std::vector<std::string>{"A.TXT=alpha", "SUB/B.ZIP=bravo!", "EMPTY="}));
}

TEST(TapeVolumeReader, DamagedHeaderIsPassedOverAndTheRestRead) {
  testing_support::TempDir dir;
  const std::string path = (dir.path() / "VOL1.tar").string();
  WriteTar(path, {Member("A.TXT", "alpha"), Member("B.TXT", "bravo"), Member("C.TXT", "charlie")});
  std::string bytes = dir.Read("VOL1.tar");
  // The first match is the name in the header, as a tar header comes before its member's data.
  const std::size_t header = bytes.find("B.TXT");
  ASSERT_NE(header, std::string::npos);
  bytes[header] = 'X';  // its checksum no longer matches
  dir.Write("VOL1.tar", bytes);

  TapeVolumeReader volume;
  std::string error;
  ASSERT_TRUE(volume.Open(path, &error)) << error;
  EXPECT_EQ(Walk(volume), (std::vector<std::string>{"A.TXT=alpha", "damaged", "C.TXT=charlie"}));
}

TEST(TapeVolumeReader, VolumeThatIsNoArchive) {
  testing_support::TempDir dir;
  TapeVolumeReader volume;
  std::string error;
  EXPECT_FALSE(volume.Open((dir.path() / "MISSING.tar").string(), &error));
  EXPECT_FALSE(error.empty());

  // Bytes that are no tar: refused when opened (libarchive finds no format).
  dir.Write("NOISE.tar", std::string(4096, '\x7f'));
  // Emptied so that the message from the missing file cannot satisfy the last check.
  error.clear();
  EXPECT_FALSE(volume.Open((dir.path() / "NOISE.tar").string(), &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace reelhouse::tools
