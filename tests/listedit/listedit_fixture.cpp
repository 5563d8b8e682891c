/*
 * Builds catalogue bytes for the tests and reads the editor's state back off its screens. Entries
 * become fixed-size records of length-prefixed fields. The fixture runs the editor with a
 * temporary folder as current directory, then picks record numbers from the screens in shown.
 */
#include "listedit_fixture.h"

#include "common/program_end.h"
#include "platform/dos/change_directory.h"
#include "platform/dos/current_dir.h"
#include "platform/dos/dos_error.h"

namespace reelhouse::listedit::testing {

namespace {
// The length byte is not checked against the field, so text must end before the next offset.
void PutField(std::string& bytes, std::size_t offset, const std::string& text) {
  bytes[offset] = static_cast<char>(text.size());
  bytes.replace(offset + 1, text.size(), text);
}
}  // namespace

std::string CatalogueBytes(const std::vector<Entry>& entries) {
  std::string bytes;
  for (const Entry& entry : entries) {
    std::string record(kFileListRecordSize, '\0');
    // The offsets leave 12 characters for the name, 3 for the volume and 40 each for line1 and
    // line2.
    PutField(record, 0, entry.name);
    PutField(record, 13, entry.volume);
    PutField(record, 17, entry.line1);
    PutField(record, 58, entry.line2);
    PutField(record, 99, entry.line3);
    bytes += record;
  }
  return bytes;
}

std::string NumberedCatalogue(int records) {
  std::vector<Entry> entries;
  // The remainder keeps the volume within 3 characters: entry 1234 gets 234.
  for (int i = 0; i < records; ++i)
    entries.push_back({"FILE" + std::to_string(i) + ".ZIP", std::to_string(i % 1000), "", "", ""});
  return CatalogueBytes(entries);
}

std::string Cells(const platform::Screen& screen, int row, int from, int to) {
  return screen.RowText(row).substr(static_cast<std::size_t>(from - 1),
                                    static_cast<std::size_t>(to - from + 1));
}

std::string Trimmed(const platform::Screen& screen, int row) {
  std::string text = screen.RowText(row);
  // On a blank row npos + 1 wraps to 0, which erases everything.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void ListEditTest::SetUp() {
  // Read before the change of directory, as TearDown returns here.
  previousDir = std::filesystem::current_path();
  // The DOS current directory is the platform's own state, the editor's files resolve there.
  ASSERT_EQ(platform::ChangeDirectory(dir.path().string()), platform::kDosOk);
  ResetExitSteps();
}

void ListEditTest::TearDown() {
  EXPECT_EQ(platform::ChangeDirectory(previousDir.string()), platform::kDosOk);
}

int ListEditTest::Run() {
  return RunProgram([this] { return RunListEdit(io); });
}

int ListEditTest::ShownNumber(const platform::Screen& screen) {
  const std::string row = screen.RowText(2);
  const std::string lead = "\xBA Current Record [";
  // Row 2 must begin with the lead; stoi then stops at the first character after the digits.
  if (row.rfind(lead, 0) != 0) return -1;
  return std::stoi(row.substr(lead.size()));
}

// The cursor must stand right behind the prompt, which ends in column 37.
bool ListEditTest::AtCommandWait(const platform::Screen& screen) {
  return screen.CursorColumn() == 38 && screen.CursorRow() == 17 && Cells(screen, 17, 31, 37) == " (Q)uit";
}

std::vector<int> ListEditTest::ShownNumbers() const {
  std::vector<int> numbers;
  for (const platform::Screen& s : shown)
    if (AtCommandWait(s)) numbers.push_back(ShownNumber(s));
  return numbers;
}

}  // namespace reelhouse::listedit::testing
