/*
 * Checks shared file opening with its retries, text files, path probes, space trimming and word
 * comparison. The file tests put real files in the fixture's scratch folder and compare DOS result
 * codes, where 0 means success. Waiting is observed through the fake DOS: its idle callback stands
 * in for time passing, so a test can count waits or free a file in the middle of a retry loop.
 */
#include "door/runtime/file_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/runtime/multitasker.h"
#include "startup_fixture.h"

namespace reelhouse::door::testing {
namespace {

class FileHelpersTest : public StartupFixture {};

TEST_F(FileHelpersTest, OpenGivesUpAfterTenAttemptsOnAHeldFile) {
  const std::string name = Host("held.dat");
  platform::DosFile holder;
  ASSERT_EQ(holder.Create(name, platform::kModeWriteExclusive), 0);
  platform::DosFile file;
  // The holder stays open throughout, so the sharing refusal, DOS error 5, outlasts the retries
  // and is returned.
  EXPECT_EQ(OpenFileShared(file, name, platform::kModeReadDenyNone, kOpenExisting), 5);
  EXPECT_EQ(releases, 9);  // between the ten attempts, not after the last
}

TEST_F(FileHelpersTest, OpenSucceedsOnceTheHolderLetsGo) {
  const std::string name = Host("held.dat");
  dir.Write("held.dat", "abc");
  platform::DosFile holder;
  ASSERT_EQ(holder.Open(name, platform::kModeWriteExclusive), 0);
  // This assignment replaces any earlier idle callback, so the lambda must count the waits itself.
  // The third wait closes the holder, and the fourth attempt then succeeds with the count still at
  // 3.
  dos->onIdle = [&] {
    if (++releases == 3) (void)holder.Close();
  };
  platform::DosFile file;
  ASSERT_EQ(OpenFileShared(file, name, platform::kModeReadDenyNone, kOpenExisting), 0);
  EXPECT_EQ(releases, 3);
  std::string bytes;
  ASSERT_EQ(file.ReadAll(&bytes), 0);
  EXPECT_EQ(bytes, "abc");
}

TEST_F(FileHelpersTest, OtherFailuresAreNotRetried) {
  platform::DosFile file;
  // Error 2, file not found, comes back at once without giving up a time slice.
  EXPECT_EQ(OpenFileShared(file, Host("absent.dat"), platform::kModeReadDenyNone, kOpenExisting), 2);
  EXPECT_EQ(releases, 0);
}

TEST_F(FileHelpersTest, CreateTruncates) {
  dir.Write("x.dat", "old contents");
  platform::DosFile file;
  ASSERT_EQ(OpenFileShared(file, Host("x.dat"), platform::kModeWriteExclusive, kCreateFile), 0);
  // Three bytes over the old twelve: without truncation the file would read "new contents".
  ASSERT_EQ(file.Write("new", 3), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(dir.Read("x.dat"), "new");
}

TEST_F(FileHelpersTest, TextFileCreateAppendAndRead) {
  const std::string name = Host("notes.txt");
  SharedTextFile text;
  ASSERT_EQ(OpenTextShared(text, name, 0x21, kCreateFile), 0);
  ASSERT_EQ(text.WriteLine("one"), 0);
  ASSERT_EQ(text.Close(), 0);
  ASSERT_EQ(OpenTextShared(text, name, 0x21, kAppendText), 0);
  ASSERT_EQ(text.WriteLine("two"), 0);
  ASSERT_EQ(text.Close(), 0);
  EXPECT_EQ(dir.Read("notes.txt"), "one\r\ntwo\r\n");

  ASSERT_EQ(OpenTextShared(text, name, platform::kModeReadDenyNone, kOpenExisting), 0);
  EXPECT_EQ(text.ReadLine(), "one");
  EXPECT_EQ(text.ReadLine(), "two");
  EXPECT_EQ(text.ReadLine(), "");  // past the end: empty, no error
  ASSERT_EQ(text.Close(), 0);

  // Appending needs an existing file; a missing one gives error 2 and is not created.
  EXPECT_EQ(OpenTextShared(text, Host("none.txt"), platform::kModeReadDenyNone, kAppendText), 2);
}

TEST_F(FileHelpersTest, FileExistsAndPathUsable) {
  dir.Write("there.txt", "keep me");
  std::filesystem::create_directory(dir.path() / "sub");
  EXPECT_TRUE(FileExists(Host("there.txt")));
  EXPECT_FALSE(FileExists(Host("not-there.txt")));
  EXPECT_FALSE(FileExists(Host("no-dir/x.txt")));

  EXPECT_TRUE(PathUsable(Host("there.txt")));
  EXPECT_EQ(dir.Read("there.txt"), "keep me");  // an existing file is never created over
  EXPECT_TRUE(PathUsable(Host("sub/new.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub" / "new.txt"));  // tried, then removed
  EXPECT_FALSE(PathUsable(Host("no-dir/x.txt")));
}

TEST(TrimSpaces, LeadingAndTrailingSpacesOnly) {
  // Inner spaces and tabs must survive, and text of spaces alone becomes empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  abc  ", "abc"}, {"abc", "abc"}, {"   ", ""}, {"", ""}, {" a b ", "a b"}, {"\tx\t", "\tx\t"}};
  for (const auto& [in, out] : cases) {
    std::string text = in;
    TrimSpaces(text);
    EXPECT_EQ(text, out) << '"' << in << '"';
    PString<79> fixed = std::string_view(in);
    TrimSpaces(fixed);
    EXPECT_EQ(fixed, out) << '"' << in << '"';
  }
}

TEST(MinWord, ComparesAsUnsigned16Bit) {
  EXPECT_EQ(MinWord(28, 90), 28);
  EXPECT_EQ(MinWord(90, 28), 28);
  EXPECT_EQ(MinWord(0xFFFE, 90), 90);  // -2 as a word is large
  // -1 converts to 65535, so 0 is the smaller; a signed comparison would pick -1.
  EXPECT_EQ(MinWord(static_cast<std::uint16_t>(-1), 0), 0);
}

}  // namespace
}  // namespace reelhouse::door::testing
