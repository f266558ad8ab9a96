// A full disk under the running window: the data files reach the disk
// through a seam that refuses writes as a full disk does. The failed save
// says what failed and keeps the form; once space is back the next save
// goes through without a restart.
#include <gmock/gmock.h>

#include "app/disk_faults.h"
#include "screens_support.h"
#include "widgets/entries.h"

namespace tarnwick::testing {
namespace {

using ::testing::HasSubstr;
using Item = std::pair<std::string, std::string>;

class FullDiskWindowTest : public ScreensTest {
 protected:
  void SetUp() override {
    config().opener = disk_.Opener();
    StartAndCreatePassword();
    Shortcut(Qt::ControlModifier | Qt::Key_1);
  }

  // The outcome and description of the first item waiting in the clarify
  // tab, as the read model shows it; empty when none waits.
  std::pair<std::string, std::string> NextInInbox() {
    auto next = model().GetNextClarifyItemDetail();
    EXPECT_TRUE(next) << next.error().Message();
    if (!next || !next->has_value()) return {};
    return {(*next)->Outcome, (*next)->Description};
  }

  // The number of items that have events stored.
  size_t StoredItems() {
    auto ids = app().core().events().GetAggregateIds(CallContext());
    EXPECT_TRUE(ids) << ids.error().Message();
    return ids ? ids->size() : 0;
  }

  app::testing::FaultyDisk disk_;
};

TEST_F(FullDiskWindowTest, FailedSaveNamesTheFileAndTheNextSaveWorksOnceSpaceIsBack) {
  screens::CaptureTab* tab = capture_tab();
  Type("Buy milk");
  TypeInto(tab->description(), "two litres, organic");

  // Every file is full; a second try fails the same way (the failed
  // handles are opened again and refused again).
  disk_.Fill();
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    Shortcut(Qt::ControlModifier | Qt::Key_S);
    ASSERT_NE(app().error_dialog(), nullptr);
    EXPECT_TRUE(app().error_dialog()->isVisible());
    const std::string text = app().error_dialog()->text().toStdString();
    // Told as a full disk, naming the folder, not in the disk's own words.
    EXPECT_EQ(text, "The disk that holds the data folder " + data_dir() +
                        " is full: nothing was saved. Free some room on that disk and try again.");
    EXPECT_EQ(tab->outcome()->text(), "Buy milk");
    EXPECT_EQ(tab->description()->Text(), "two litres, organic");
    EXPECT_TRUE(tab->save_button()->isEnabled());
    EXPECT_EQ(NextInInbox(), Item{});
    EXPECT_EQ(StoredItems(), 0u);
    Key(Qt::Key_Escape);  // closes the dialog
    ActivateWindow();
  }

  disk_.Free();
  Click("Save");
  EXPECT_EQ(tab->outcome()->text(), "");
  EXPECT_EQ(tab->description()->Text(), "");
  EXPECT_EQ(NextInInbox(), (Item{"Buy milk", "two litres, organic"}));
  EXPECT_EQ(StoredItems(), 1u);

  // Stored, not only listed: the next run finds it.
  Stop();
  Start();
  Unlock("secret");
  EXPECT_EQ(NextInInbox(), (Item{"Buy milk", "two litres, organic"}));
  EXPECT_EQ(StoredItems(), 1u);
}

}  // namespace
}  // namespace tarnwick::testing
