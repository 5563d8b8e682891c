/*
 * Holds IsSafeMemberName to two tables: DOS names, with wildcards and backslash-separated folders,
 * pass, while blanks, drive letters, dot-dot, leading switches and shell characters are refused.
 */
#include "common/member_name.h"

#include <gtest/gtest.h>

#include <string>

namespace reelhouse {
namespace {

TEST(MemberName, AcceptsDosFileNamePatterns) {
  for (const char* name : {"README.TXT", "*.TXT", "*.*", "A?C.ZIP", "DOCS\\README.TXT", "DOCS\\*.*",
                           "!#$%'()-@^_`{}~.X", "readme", "V1.2.3", "X-", "SUB\\DIR\\F@1.DOC", ".PROFILE"}) {
    EXPECT_TRUE(IsSafeMemberName(name)) << name;
  }
}

TEST(MemberName, RefusesWhatCouldLeaveTheArchiveOrReachTheCommandLine) {
  for (const char* name :
       {"",    "A B", " A",      "A\t",      "A|B",  "A<B", "A>NULL", "A&B",  "-D",   "-@LIST",
        "/C",  "..",  "..\\X",   "A\\..\\B", "A..B", "C:X", "C:\\X",  "\\X",  "X\\",  "A\\\\B",
        "A/B", ".",   "A\\.\\B", "A;B",      "A,B",  "A=B", "A+B",    "A\"B", "A[1]", "\xE9T\xE9.TXT"}) {
    EXPECT_FALSE(IsSafeMemberName(name)) << name;
  }
  // The explicit length keeps the embedded NUL; as a plain C string this would test just "A".
  EXPECT_FALSE(IsSafeMemberName(std::string("A\0B", 3)));
}

}  // namespace
}  // namespace reelhouse
