/*
 * Checks how DosTextReader splits bytes into lines and how ReadControlFile spreads lines over its
 * fields. The table cases make a set number of reads and then look at Eof; the separate tests
 * cover the length limit and the control file.
 */
#include "common/dos_text.h"

#include <gtest/gtest.h>

#include "common/control_file.h"

namespace reelhouse {
namespace {

struct LineCase {
  const char* name;
  std::string bytes;
  // Trailing empty strings stand for reads past the end of the text.
  std::vector<std::string> lines;  // what successive reads give
  bool eofAfter;
};

class DosTextLines : public testing::TestWithParam<LineCase> {};

TEST_P(DosTextLines, ReadsAsDosText) {
  const LineCase& c = GetParam();
  DosTextReader text(c.bytes);
  for (const std::string& expected : c.lines) EXPECT_EQ(text.ReadLine(), expected);
  EXPECT_EQ(text.Eof(), c.eofAfter);
}

// In CtrlZEnds the literal is split because "\x1ac" would be read as one hex escape; the c after
// the 0x1A must never appear.
INSTANTIATE_TEST_SUITE_P(
    Cases, DosTextLines,
    testing::Values(LineCase{"CrLf", "one\r\ntwo\r\n", {"one", "two", "", ""}, true},
                    LineCase{"CrAlone", "one\rtwo", {"one", "two"}, true},
                    LineCase{"BareLf", "one\ntwo\n", {"one", "two", ""}, true},
                    LineCase{"CrLfIsOneEnd", "a\r\n\r\nb", {"a", "", "b"}, true},
                    LineCase{"LfCrIsTwoEnds", "a\n\rb", {"a", "", "b"}, true},
                    LineCase{"CtrlZEnds", "a\r\nb\x1a" "c\r\n", {"a", "b", "", ""}, true},
                    LineCase{"NoFinalEnd", "abc", {"abc"}, true},
                    LineCase{"NotAtEnd", "a\r\nb\r\n", {"a"}, false},
                    LineCase{"Empty", "", {"", ""}, true}),
    [](const auto& info) { return info.param.name; });

TEST(DosText, LongLineIsCutAndRestSkipped) {
  std::string bytes(300, 'x');
  bytes += "\r\nnext\r\n";
  DosTextReader text(bytes);
  // Of the 300 characters 255 are returned; the other 45 are skipped up to the line end, so the
  // next read starts at "next".
  EXPECT_EQ(text.ReadLine(), std::string(255, 'x'));
  EXPECT_EQ(text.ReadLine(), "next");
}

TEST(ControlFile, TenLinesInOrderMissingOnesEmpty) {
  // Mixes CR LF and bare LF ends. The empty fourth line becomes DszDir, and the text stops after
  // the fifth.
  DosTextReader text("C:\\LIST\\\r\nC:\\TAPEDL\\\nC:\\TAPE\\\r\n\r\n1\r\n");
  const ControlFile control = ReadControlFile(text);
  EXPECT_EQ(control.FileListDir, "C:\\LIST\\");
  EXPECT_EQ(control.DownloadDir, "C:\\TAPEDL\\");
  EXPECT_EQ(control.TapeDir, "C:\\TAPE\\");
  EXPECT_EQ(control.DszDir, "");
  EXPECT_EQ(control.DszPort, "1");
  EXPECT_EQ(control.UserDataDir, "");
}

}  // namespace
}  // namespace reelhouse
