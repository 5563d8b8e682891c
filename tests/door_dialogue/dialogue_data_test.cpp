// A fresh working record: everything the dialogue keeps between steps goes
// back to its start, in the same instance.
#include <string>

#include "dialogue_fixture.h"
#include "door/dialogue/catalogue_file.h"

namespace reelhouse::door::testing {
namespace {

class DialogueDataTest : public DialogueFixture {};

TEST_F(DialogueDataTest, ResetClosesTheFilesForgetsTheBlockAndKeepsTheInstance) {
  DialogueData& held = Dialogue();
  WriteCatalogue({Entry(""), Entry("OLD.ZIP", "001")});
  board->Write("intrlist", "A.TXT\r\n");
  ASSERT_EQ(held.Catalogue.Open("FILELIST.DAT", platform::kModeReadDenyNone), 0);
  ASSERT_EQ(held.ListFile.Open("intrlist", platform::kModeReadDenyNone), 0);
  SeekCatalogue(1);
  ReadCatalogue();
  ASSERT_EQ(held.CurrentRecord.FileName, "OLD.ZIP");
  ASSERT_TRUE(held.CatalogueBlock.held);
  held.PendingCopy = "C:\\DL\\OLD.ZIP";
  held.RequestedName = "OLD.ZIP";
  held.ExitAnswer = 'Y';

  ResetDialogue();

  EXPECT_EQ(&held, &Dialogue());
  EXPECT_FALSE(held.Catalogue.IsOpen());
  EXPECT_FALSE(held.ListFile.IsOpen());
  EXPECT_FALSE(held.CatalogueBlock.held);
  EXPECT_TRUE(held.PendingCopy.empty());
  EXPECT_TRUE(held.RequestedName.empty());
  EXPECT_EQ(held.ExitAnswer, 'N');

  // A catalogue opened afresh is read from the file, not from the old block.
  WriteCatalogue({Entry(""), Entry("NEW.ZIP", "002")});
  ASSERT_EQ(held.Catalogue.Open("FILELIST.DAT", platform::kModeReadDenyNone), 0);
  ReadCatalogue();
  ReadCatalogue();
  EXPECT_EQ(held.CurrentRecord.FileName, "NEW.ZIP");
}

}  // namespace
}  // namespace reelhouse::door::testing
