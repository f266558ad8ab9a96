// Texts loaded into the forms of the clarify, organize and engage tabs show
// from their start: a long outcome with its first words in view, a long
// description scrolled to its first line.
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <string>

#include "screens/engage_tab.h"
#include "screens/tree_clicks.h"
#include "screens_support.h"
#include "widgets/entries.h"
#include "widgets/markdown.h"

namespace tarnwick::testing {
namespace {

// Far longer than any entry is wide.
std::string LongOutcome(const std::string& start) {
  std::string text = start;
  for (int i = 0; i < 12; ++i) text += " and then the next part of a long outcome";
  return text;
}

// Many more lines than a text area shows.
std::string LongDescription() {
  std::string text;
  for (int i = 1; i <= 60; ++i) text += "Line " + std::to_string(i) + " of the description\n";
  return text;
}

// Many lines too, within the 1,000 characters an action may hold.
std::string LongAction() {
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "Step " + std::to_string(i) + " of the action\n";
  return text;
}

class LoadedTextsTest : public ScreensTest {
 protected:
  void SetUp() override { StartAndCreatePassword(); }

  // The entry shows its text from the first character on.
  static void ExpectShownFromStart(widgets::CustomEntry* entry) {
    EXPECT_FALSE(entry->text().isEmpty());
    EXPECT_EQ(entry->cursorPosition(), 0);
  }
  static void ExpectShownFromStart(widgets::CustomTextArea* area) {
    EXPECT_FALSE(area->Text().isEmpty());
    EXPECT_EQ(area->textCursor().position(), 0);
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
  }
};

TEST_F(LoadedTextsTest, ClarifyShowsTheItemFromItsStart) {
  Captured(LongOutcome("Clarify"), LongDescription());
  Shortcut(Ctrl(Qt::Key_2));
  ProcessEvents();
  ExpectShownFromStart(clarify_tab()->outcome());
  ExpectShownFromStart(clarify_tab()->description());
}

TEST_F(LoadedTextsTest, OrganizeFormsShowTheItemFromItsStart) {
  const std::string first =
      Clarified(LongOutcome("First"), Decision::kEngage, LongDescription(), LongAction());
  const std::string second =
      Clarified(LongOutcome("Second"), Decision::kEngage, LongDescription(), LongAction());
  OpenActionsBucket();
  for (const std::string& id : {first, second}) {
    SCOPED_TRACE(id == first ? "first" : "second");
    OpenActionForm(id);
    ProcessEvents();
    screens::ItemForm* form = actions_bucket()->form();
    ExpectShownFromStart(form->outcome());
    ExpectShownFromStart(form->description());
    ExpectShownFromStart(form->action());
    // The user reads on to the end before the next item is opened.
    form->outcome()->end(false);
    form->description()->moveCursor(QTextCursor::End);
    form->action()->moveCursor(QTextCursor::End);
    Key(Qt::Key_Escape);
  }
}

TEST_F(LoadedTextsTest, EngageShowsTheActionFromItsStart) {
  const std::string first =
      OrganizedAction(LongOutcome("First"), "Home", "", "quick", "low", LongDescription());
  const std::string second =
      OrganizedAction(LongOutcome("Second"), "Home", "", "quick", "low", LongDescription());
  Shortcut(Ctrl(Qt::Key_5));
  auto* engage = dynamic_cast<screens::EngageTab*>(app().tabs()->widget(shell::kEngageTab));
  for (const std::string& id : {first, second}) {
    SCOPED_TRACE(id == first ? "first" : "second");
    app().OpenItemInTab(shell::kEngageTab, id);
    ProcessEvents();
    auto* outcome_scroll =
        qobject_cast<QScrollArea*>(engage->outcome_label()->parentWidget()->parentWidget());
    ASSERT_NE(outcome_scroll, nullptr);
    QScrollBar* across = outcome_scroll->horizontalScrollBar();
    EXPECT_GT(across->maximum(), 0);
    EXPECT_EQ(across->value(), 0);
    EXPECT_EQ(engage->description_view()->verticalScrollBar()->value(), 0);
    // Read to the end before the next action is opened.
    across->setValue(across->maximum());
    QScrollBar* down = engage->description_view()->verticalScrollBar();
    down->setValue(down->maximum());
    Key(Qt::Key_Escape);
  }
}

}  // namespace
}  // namespace tarnwick::testing
