// Which taped names the import can catalogue.
#include "listedit/dos_names.h"

#include <gtest/gtest.h>

namespace reelhouse::listedit {
namespace {

// Runs a table of stored names through MemberNameProblem, which answers with the reason for a
// refusal, or with an empty text and the upper-cased name.
TEST(MemberNameProblem, PlainDosNamesPassUpperCased) {
  struct Case {
    const char* stored;
    const char* problem;  // empty: catalogued
    const char* name;
  };
  // Where two reasons apply, the order of the checks shows: ../ESCAPE.ZIP is refused for its ".."
  // and not for its folder. A leading "./" is dropped and is no folder. Device names are refused
  // with an extension too, but COM10 is an ordinary name.
  const Case cases[] = {
      {"TESTFILE.ZIP", "", "TESTFILE.ZIP"},
      {"qedit30.zip", "", "QEDIT30.ZIP"},
      {"./README", "", "README"},
      {"A.B", "", "A.B"},
      {"$&'()-@^.!#%", "", "$&'()-@^.!#%"},
      {"{~}_`.TXT", "", "{~}_`.TXT"},
      {"LONGFILENAME.ZIP", "not a DOS 8.3 name", ""},
      {"FILE.ZIPX", "not a DOS 8.3 name", ""},
      {"TWO.DOTS.ZIP", "not a DOS 8.3 name", ""},
      {"NAME.", "not a DOS 8.3 name", ""},
      {".HIDDEN", "not a DOS 8.3 name", ""},
      {"SPA CE.ZIP", "not a DOS 8.3 name", ""},
      {"PLUS+.ZIP", "not a DOS 8.3 name", ""},
      {"CAF\xC3\x89.ZIP", "not a DOS 8.3 name", ""},
      {"NUL", "not a DOS 8.3 name", ""},
      {"con.txt", "not a DOS 8.3 name", ""},
      {"COM1.ZIP", "not a DOS 8.3 name", ""},
      {"COM10.ZIP", "", "COM10.ZIP"},
      {"GAMES/TETRIS.ZIP", "has a folder in its name", ""},
      {"/etc/passwd", "has a folder in its name", ""},
      {"GAMES\\TETRIS.ZIP", "has a folder in its name", ""},
      {"../ESCAPE.ZIP", "has \"..\" in its name", ""},
      {"A..B", "has \"..\" in its name", ""},
      {"C:EVIL.ZIP", "names a drive", ""},
      {"", "not a DOS 8.3 name", ""},
  };
  for (const Case& c : cases) {
    // Starts empty for each case, so the check below also shows that a refused name leaves nothing
    // behind.
    std::string name;
    EXPECT_EQ(MemberNameProblem(c.stored, &name), c.problem) << c.stored;
    EXPECT_EQ(name, c.name) << c.stored;
  }
}

}  // namespace
}  // namespace reelhouse::listedit
