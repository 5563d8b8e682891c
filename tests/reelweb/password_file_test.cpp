// The sysop's password is kept only as its hash, in a file of the owner's
// alone; reelweb refuses one that anybody else could read or change.

#include "reelweb/password_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace reelhouse::reelweb {
namespace {

using testing_support::TempDir;

TEST(PasswordFile, TheHashVerifiesOnlyTheRightPasswordAndIsAllTheFileHolds) {
  TempDir dir;
  const std::string hash = HashPassword("tape reels 437");
  ASSERT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  // Hashing the same password twice gives different strings, so a password can only be checked
  // through VerifyPassword, never by comparing hashes.
  EXPECT_NE(HashPassword("tape reels 437"), hash) << "salted";
  EXPECT_TRUE(VerifyPassword(hash, "tape reels 437"));
  EXPECT_FALSE(VerifyPassword(hash, "tape reels 438"));
  EXPECT_FALSE(VerifyPassword("", ""));

  // The config folder does not exist yet: writing the file has to create it, with the 0700 mode
  // checked below.
  const std::string path = (dir.path() / "config" / "reelweb.passwd").string();
  ASSERT_EQ(WritePasswordFile(path, hash), std::nullopt);
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir.path() / "config").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // The file ends in a newline that is not part of the hash; reading it back strips that again.
  EXPECT_EQ(dir.Read("config/reelweb.passwd"), hash + "\n");
  EXPECT_EQ(dir.Read("config/reelweb.passwd").find("tape"), std::string::npos);
  const PasswordFileRead read = ReadPasswordFile(path);
  EXPECT_TRUE(read.exists);
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.hash, hash);
  // Setting it again replaces it whole.
  ASSERT_EQ(WritePasswordFile(path, HashPassword("another one")), std::nullopt);
  EXPECT_TRUE(VerifyPassword(ReadPasswordFile(path).hash, "another one"));
}

TEST(PasswordFile, AFileOthersMayReadOrNotTheOwnersIsRefused) {
  TempDir dir;
  const std::string path = (dir.path() / "reelweb.passwd").string();
  // A missing file is told apart from a refused one by exists, which stays true for each refusal
  // in the loop below.
  EXPECT_FALSE(ReadPasswordFile(path).exists);
  ASSERT_EQ(WritePasswordFile(path, HashPassword("tape reels 437")), std::nullopt);
  // Each mode adds a single bit to 0600: group read, others read, group write, others write. Any
  // one of them is enough for the hash to be withheld.
  for (const mode_t mode : {0640, 0604, 0620, 0602}) {
    SCOPED_TRACE(mode);
    chmod(path.c_str(), mode);
    const PasswordFileRead read = ReadPasswordFile(path);
    EXPECT_TRUE(read.exists);
    EXPECT_EQ(read.hash, "");
    EXPECT_NE(read.error.find("chmod 600"), std::string::npos) << read.error;
  }
  // Back to 0600, so that the link and owner checks further down cannot fail merely because of the
  // mode.
  chmod(path.c_str(), 0600);
  dir.Write("plain", "tape reels 437\n");
  // With the mode in order, the refusal has to come from the content, which is a bare password
  // instead of a hash.
  chmod((dir.path() / "plain").c_str(), 0600);
  EXPECT_NE(ReadPasswordFile((dir.path() / "plain").string()).error.find("no password hash"),
            std::string::npos);
  // The link leads to a file that would be accepted under its own name, so the error is due to the
  // link itself.
  symlink(path.c_str(), (dir.path() / "link").c_str());
  EXPECT_NE(ReadPasswordFile((dir.path() / "link").string()).error, "");
  // Giving a file to another user takes root, so this part runs only then. It comes last because
  // path is no longer acceptable afterwards.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_NE(ReadPasswordFile(path).error.find("another user"), std::string::npos);
  }
}

}  // namespace
}  // namespace reelhouse::reelweb
