// The toolbar and the search view through the real main window: the search
// field's keys, the two view buttons, the count and the result rows, and a
// result opening its item in the tab of its phase.
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <functional>

#include "screens/engage_tab.h"
#include "screens/organize_actions.h"
#include "screens/organize_frame.h"
#include "screens/screens_support.h"
#include "screens/tree_clicks.h"
#include "shell/login_widget.h"
#include "shell/toolbar.h"
#include "widgets/entries.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/theme.h"
#include "widgets/views.h"

namespace tarnwick::testing {
namespace {

using widgets::GetImportance;
using widgets::Importance;

class SearchTest : public ScreensTest {
 protected:
  shell::Toolbar* toolbar() { return app().toolbar(); }
  widgets::SearchEntry* field() { return toolbar()->search_field(); }
  widgets::CustomList* results() { return toolbar()->result_list(); }
  QString count() { return toolbar()->count_label()->text(); }

  // Control+F, the text, Return: a search as a person runs it.
  void Search(const QString& text) {
    Shortcut(Qt::ControlModifier | Qt::Key_F);
    ASSERT_EQ(FocusedWidget(), field());
    field()->clear();
    Type(text);
    Key(Qt::Key_Return);
  }

  std::vector<QString> ResultTitles() {
    std::vector<QString> titles;
    for (int i = 0; i < results()->RowCount(); ++i) titles.push_back(results()->Row(i).title);
    return titles;
  }

  // The view the main content shows: "tabs", "search" or "settings".
  std::string ShownView() {
    std::string shown;
    if (app().tabs()->isVisible()) shown += "tabs";
    if (app().search_view()->isVisible()) shown += "search";
    if (app().settings_view()->isVisible()) shown += "settings";
    return shown;
  }

  std::pair<Importance, Importance> Importances() {
    return {GetImportance(toolbar()->search_button()), GetImportance(toolbar()->settings_button())};
  }

  // The tool button that draws the clear action inside the field.
  QToolButton* ClearButton() {
    for (auto* button : field()->findChildren<QToolButton*>()) {
      if (button->defaultAction() == toolbar()->clear_action()) return button;
    }
    return nullptr;
  }

  screens::EngageTab* engage_tab() {
    return dynamic_cast<screens::EngageTab*>(app().tabs()->widget(shell::kEngageTab));
  }
};

constexpr auto kHigh = Importance::kHigh;
constexpr auto kMedium = Importance::kMedium;

TEST_F(SearchTest, AnEmptyTextChangesNothing) {
  StartAndCreatePassword();
  Shortcut(Qt::ControlModifier | Qt::Key_F);
  ASSERT_EQ(FocusedWidget(), field());
  Key(Qt::Key_Return);
  EXPECT_EQ(ShownView(), "tabs");
  EXPECT_EQ(Importances(), std::make_pair(kMedium, kMedium));
  EXPECT_EQ(count(), "No search yet");
  EXPECT_FALSE(toolbar()->clear_action()->isVisible());
  EXPECT_EQ(FocusedWidget(), field());
}

// In English the count shows the catalogue's general form for every count,
// one and zero included.
TEST_F(SearchTest, TheCountAndTheViewUnderIt) {
  StartAndCreatePassword();
  Captured("Buy milk");
  Captured("Call mum");
  Captured("Call the bank");
  struct Case {
    QString query;
    QString count;
    std::vector<QString> titles;  // empty: the "Nothing found" view
  };
  const Case cases[] = {
      {"milk", "Found 1 items", {"Buy milk"}},
      {"bread", "Found 0 items", {}},
      {"mum", "Found 1 items", {"Call mum"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.toStdString());
    Search(c.query);
    EXPECT_EQ(ShownView(), "search");
    EXPECT_EQ(Importances(), std::make_pair(kHigh, kMedium));
    EXPECT_EQ(count(), c.count);
    EXPECT_EQ(ResultTitles(), c.titles);
    EXPECT_EQ(results()->isVisible(), !c.titles.empty());
    EXPECT_EQ(toolbar()->empty_view()->isVisible(), c.titles.empty());
    EXPECT_EQ(HasVisibleText("Nothing found"), c.titles.empty());
    // The field keeps the focus, is described by the count for screen
    // readers, and shows its clear button.
    EXPECT_EQ(FocusedWidget(), field());
    EXPECT_EQ(field()->accessibleDescription(), c.count);
    EXPECT_TRUE(toolbar()->clear_action()->isVisible());
    // A key that changes the query takes the last answer's count away
    // from the field; the count above the results stays until Return.
    Key(Qt::Key_Backspace);
    EXPECT_EQ(field()->accessibleDescription(), "");
    EXPECT_EQ(count(), c.count);
  }
}

// In German the count takes the catalogue's form for one hit; the other
// counts the general one.
TEST_F(SearchTest, TheGermanCountSaysOneItemForOneHit) {
  set_language("de");
  StartAndCreatePassword();
  Captured("Milch kaufen");
  Captured("Mama anrufen");
  Captured("Bank anrufen");
  const std::pair<QString, QString> cases[] = {
      {"milch", "1 Eintrag gefunden"},
      {"anrufen", "2 Einträge gefunden"},
      {"brot", "0 Einträge gefunden"},
  };
  for (const auto& [query, shown] : cases) {
    SCOPED_TRACE(query.toStdString());
    Search(query);
    EXPECT_EQ(count(), shown);
  }
}

// The text reaches the engine as typed, in its full query syntax.
TEST_F(SearchTest, TheQueryUsesTheEnginesSyntax) {
  StartAndCreatePassword();
  Captured("Buy milk");
  Captured("Buy oat milk");
  Captured("Call mum", "about the milk run");
  struct Case {
    QString query;
    std::vector<QString> titles;  // in any order
  };
  const Case cases[] = {
      {"milk -oat", {"Buy milk", "Call mum"}},      {"+milk +buy -oat", {"Buy milk"}},
      {"outcome:milk -oat", {"Buy milk"}},          {"\"oat milk\"", {"Buy oat milk"}},
      {"mi*k -call", {"Buy milk", "Buy oat milk"}}, {"mumm~1", {"Call mum"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.toStdString());
    Search(c.query);
    std::vector<QString> titles = ResultTitles();
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, c.titles);
  }
}

// A query that cannot run shows why in place of the results, never
// "Nothing found"; the next good search shows its results again.
TEST_F(SearchTest, AFailedSearchShowsItsCauseInsteadOfResults) {
  StartAndCreatePassword();
  Captured("Buy milk");
  QString many_clauses;
  for (int i = 0; i < 65; ++i) many_clauses += "milk~ ";
  struct Case {
    QString query;
    QString cause;
  };
  const Case cases[] = {
      {"\"milk", "Invalid query: unbalanced quote at position 1"},
      {QString(1001, 'm'), "Invalid query: the query is longer than 1000 characters"},
      {many_clauses, "Invalid query: the query has more than 64 clauses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause.toStdString());
    Search("milk");
    ASSERT_EQ(ResultTitles(), std::vector<QString>{"Buy milk"});
    LogCapture log;
    field()->clear();
    field()->setText(c.query);
    Key(Qt::Key_Return);
    EXPECT_TRUE(log.Has("failed to find search items: invalid query")) << log.All();
    EXPECT_EQ(count(), "The search could not run");
    EXPECT_TRUE(ResultTitles().empty());
    EXPECT_TRUE(toolbar()->empty_view()->isVisible());
    EXPECT_FALSE(results()->isVisible());
    EXPECT_TRUE(HasVisibleText(c.cause));
    EXPECT_FALSE(HasVisibleText("Nothing found"));
    EXPECT_EQ(field()->accessibleDescription(), "The search could not run. " + c.cause);
    Type("x");
    EXPECT_EQ(field()->accessibleDescription(), "");
  }
  Search("bread");
  EXPECT_EQ(count(), "Found 0 items");
  EXPECT_TRUE(HasVisibleText("Nothing found"));
}

// Under German and Dutch the field tells why a query cannot run in the
// catalogue's words, its position or limit filled in.
TEST_F(SearchTest, AFailedSearchShowsItsCauseInTheUsersLanguage) {
  struct Case {
    QString query;
    QString cause;
  };
  struct Language {
    std::string name;
    QString failed;
    std::vector<Case> cases;
  };
  const Language languages[] = {
      {"de",
       "Die Suche konnte nicht ausgeführt werden",
       {{"\"milk", "Ungültige Suchanfrage: nicht geschlossenes Anführungszeichen an Position 1"},
        {QString(1001, 'm'), "Ungültige Suchanfrage: sie ist länger als 1000 Zeichen"}}},
      {"nl",
       "De zoekopdracht kon niet worden uitgevoerd",
       {{"milk~3", "Ongeldige zoekopdracht: afstand na \"~\" groter dan 2 op positie 5"},
        {"Outcome:", "Ongeldige zoekopdracht: waarde ontbreekt na \"Outcome:\" op positie 1"}}},
  };
  bool created = false;
  for (const Language& language : languages) {
    set_language(language.name);
    if (!created) {
      StartAndCreatePassword();
      created = true;
    } else {
      Start();
      Unlock("secret");
    }
    for (const Case& c : language.cases) {
      SCOPED_TRACE(language.name + ": " + c.query.left(40).toStdString());
      Search("milk");
      field()->clear();
      field()->setText(c.query);
      Key(Qt::Key_Return);
      EXPECT_EQ(count(), language.failed);
      EXPECT_TRUE(HasVisibleText(c.cause));
      EXPECT_EQ(field()->accessibleDescription(), language.failed + ". " + c.cause);
    }
    Stop();
  }
}

TEST_F(SearchTest, EscapeInTheFieldWithTheSettingsViewOpen) {
  StartAndCreatePassword();
  int back_steps = 0;
  shell::Backstack stack;
  stack.Push([&] { ++back_steps; });
  app().set_backstack(&stack);
  Search("milk");
  QTest::mouseClick(toolbar()->settings_button(), Qt::LeftButton);
  ProcessEvents();
  ASSERT_EQ(ShownView(), "settings");
  EXPECT_EQ(Importances(), std::make_pair(kMedium, kHigh));
  // The settings button took the focus away from the field.
  EXPECT_NE(FocusedWidget(), field());
  Shortcut(Qt::ControlModifier | Qt::Key_F);
  ASSERT_EQ(FocusedWidget(), field());

  Key(Qt::Key_Escape);
  EXPECT_EQ(ShownView(), "tabs");
  EXPECT_EQ(Importances(), std::make_pair(kMedium, kMedium));
  EXPECT_EQ(field()->text(), "milk");
  EXPECT_EQ(FocusedWidget(), field());

  Key(Qt::Key_Escape);
  EXPECT_EQ(field()->text(), "");
  EXPECT_FALSE(toolbar()->clear_action()->isVisible());
  EXPECT_EQ(FocusedWidget(), field());

  Key(Qt::Key_Escape);
  EXPECT_NE(FocusedWidget(), field());
  EXPECT_EQ(ShownView(), "tabs");
  // The field took all three: none ran the window's back step.
  EXPECT_EQ(back_steps, 0);
  EXPECT_EQ(count(), "Found 0 items");
  // With the focus gone, the next Escape is the window's.
  Key(Qt::Key_Escape);
  EXPECT_EQ(back_steps, 1);
}

TEST_F(SearchTest, EscapeInTheFieldWithTheSearchViewOpenKeepsTheResults) {
  StartAndCreatePassword();
  Captured("Buy milk");
  Search("milk");
  Key(Qt::Key_Escape);
  EXPECT_EQ(ShownView(), "tabs");
  EXPECT_EQ(field()->text(), "milk");
  // The count went with the results.
  EXPECT_EQ(field()->accessibleDescription(), "");
  // The focus went on to the tab in front, as from the results.
  ASSERT_NE(FocusedWidget(), nullptr);
  EXPECT_TRUE(app().tabs()->isAncestorOf(FocusedWidget()));
  Shortcut(Qt::ControlModifier | Qt::Key_F);
  Key(Qt::Key_Escape);
  EXPECT_EQ(field()->text(), "");
  // Emptying the field keeps the results; the search button shows them.
  QTest::mouseClick(toolbar()->search_button(), Qt::LeftButton);
  ProcessEvents();
  EXPECT_EQ(ShownView(), "search");
  EXPECT_EQ(count(), "Found 1 items");
  EXPECT_EQ(ResultTitles(), std::vector<QString>{"Buy milk"});
}

TEST_F(SearchTest, TheViewButtons) {
  StartAndCreatePassword();
  Shortcut(Qt::ControlModifier | Qt::Key_F);
  QWidget* focused = FocusedWidget();
  auto tap = [&](QToolButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    ProcessEvents();
  };
  QToolButton* search = toolbar()->search_button();
  QToolButton* settings = toolbar()->settings_button();

  tap(search);
  EXPECT_EQ(ShownView(), "search");
  EXPECT_EQ(Importances(), std::make_pair(kHigh, kMedium));
  EXPECT_EQ(count(), "No search yet");
  EXPECT_EQ(FocusedWidget(), focused);
  tap(search);
  EXPECT_EQ(ShownView(), "tabs");
  EXPECT_EQ(Importances(), std::make_pair(kMedium, kMedium));
  EXPECT_EQ(FocusedWidget(), focused);

  // From the search view straight to the settings view and back.
  tap(search);
  tap(settings);
  EXPECT_EQ(ShownView(), "settings");
  EXPECT_EQ(Importances(), std::make_pair(kMedium, kHigh));
  tap(search);
  EXPECT_EQ(ShownView(), "search");
  EXPECT_EQ(Importances(), std::make_pair(kHigh, kMedium));
  tap(settings);
  tap(settings);
  EXPECT_EQ(ShownView(), "tabs");
  EXPECT_EQ(Importances(), std::make_pair(kMedium, kMedium));

  // A search from the settings view shows the search view.
  tap(settings);
  Search("anything");
  EXPECT_EQ(ShownView(), "search");
  EXPECT_EQ(Importances(), std::make_pair(kHigh, kMedium));
  // The window's Escape (the focus elsewhere) goes back to the tabs.
  app().Unfocus();
  Key(Qt::Key_Escape);
  EXPECT_EQ(ShownView(), "tabs");
  EXPECT_EQ(Importances(), std::make_pair(kMedium, kMedium));
}

TEST_F(SearchTest, TheClearButton) {
  StartAndCreatePassword();
  Captured("Buy milk");
  EXPECT_FALSE(toolbar()->clear_action()->isVisible());
  Shortcut(Qt::ControlModifier | Qt::Key_F);
  Type("mi");
  EXPECT_TRUE(toolbar()->clear_action()->isVisible());
  Key(Qt::Key_Backspace);
  Key(Qt::Key_Backspace);
  EXPECT_FALSE(toolbar()->clear_action()->isVisible());
  Type("milk");
  Key(Qt::Key_Return);
  app().Unfocus();
  ProcessEvents();

  QToolButton* clear = ClearButton();
  ASSERT_NE(clear, nullptr);
  ASSERT_TRUE(clear->isVisible());
  QTest::mouseClick(clear, Qt::LeftButton);
  ProcessEvents();
  EXPECT_EQ(field()->text(), "");
  EXPECT_FALSE(toolbar()->clear_action()->isVisible());
  EXPECT_EQ(FocusedWidget(), field());
  // The results, the count and the view stay.
  EXPECT_EQ(ShownView(), "search");
  EXPECT_EQ(count(), "Found 1 items");
  EXPECT_EQ(ResultTitles(), std::vector<QString>{"Buy milk"});
}

// Each row carries the icon of its phase's tab.
TEST_F(SearchTest, ResultRowsShowTheIconOfTheirPhase) {
  StartAndCreatePassword();
  Captured("Paint the clarify fence");
  Clarified("Paint the organize fence", Decision::kMaybe);
  OrganizedAction("Paint the engage fence", "Home");
  Search("paint");
  ASSERT_EQ(results()->RowCount(), 3);
  auto image = [](const QIcon& icon) { return icon.pixmap(24, 24).toImage(); };
  for (int i = 0; i < results()->RowCount(); ++i) {
    widgets::RowData row = results()->Row(i);
    SCOPED_TRACE(row.title.toStdString());
    std::string phase = row.title.split(' ').at(2).toStdString();
    EXPECT_EQ(image(row.icon), image(widgets::Icon(phase)));
    EXPECT_NE(image(row.icon), image(widgets::Icon("document")));
  }
}

// A selected result selects its phase's tab, opens the item there and goes
// back to the tabs; the row can be selected again.
TEST_F(SearchTest, AResultOpensItsItemInItsTab) {
  StartAndCreatePassword();
  const std::string clarify = Captured("Water the clarify plants");
  const std::string organize = NextAction("Water the organize plants");
  const std::string engage = OrganizedAction("Water the engage plants", "Home");
  struct Case {
    std::string id;
    int tab;
    std::function<QString()> shown_outcome;
    // Where the tab puts the keyboard focus for the item; null when the
    // focus is anywhere the tab shows.
    std::function<QWidget*()> focus;
  };
  const Case cases[] = {
      {clarify, shell::kClarifyTab, [&] { return clarify_tab()->outcome()->text(); },
       [&] { return clarify_tab()->action(); }},
      {organize, shell::kOrganizeTab,
       [&] {
         return organize_tab()->shown_bucket() == actions_bucket() &&
                        actions_bucket()->detail_view()->isVisible()
                    ? actions_bucket()->form()->outcome()->text()
                    : QString();
       },
       // No context yet: the item opens in its Context field.
       [&] { return actions_bucket()->context(); }},
      {engage, shell::kEngageTab,
       [&] {
         return engage_tab()->item_view()->isVisible() ? engage_tab()->outcome_label()->text()
                                                       : QString();
       },
       [] { return nullptr; }},
  };
  Search("water");
  ASSERT_EQ(results()->RowCount(), 3);
  for (const Case& c : cases) {
    auto outcome = model().GetSearchItems({c.id});
    ASSERT_TRUE(outcome && outcome->size() == 1u);
    SCOPED_TRACE(outcome->front().Outcome);
    int row = -1;
    for (int i = 0; i < static_cast<int>(toolbar()->results().size()); ++i) {
      if (toolbar()->results()[i].Id == c.id) row = i;
    }
    ASSERT_GE(row, 0);
    for (int time = 0; time < 2; ++time) {
      SCOPED_TRACE(time == 0 ? "first" : "again");
      // Another tab selected first (behind the search view when it is
      // open), so that the result must select its own.
      Shortcut(Qt::ControlModifier | Qt::Key_1);
      ASSERT_EQ(app().tabs()->currentIndex(), shell::kCaptureTab);
      if (ShownView() != "search") {
        QTest::mouseClick(toolbar()->search_button(), Qt::LeftButton);
        ProcessEvents();
      }
      ASSERT_EQ(ShownView(), "search");
      ClickRow(results(), row);
      EXPECT_EQ(ShownView(), "tabs");
      EXPECT_EQ(app().tabs()->currentIndex(), c.tab);
      EXPECT_EQ(c.shown_outcome(), QString::fromStdString(outcome->front().Outcome));
      ASSERT_NE(FocusedWidget(), nullptr);
      EXPECT_TRUE(FocusedWidget()->isVisible());
      if (QWidget* focus = c.focus()) {
        EXPECT_EQ(FocusedWidget(), focus);
      }
      EXPECT_EQ(Importances(), std::make_pair(kMedium, kMedium));
      EXPECT_EQ(results()->SelectedRow(), -1);
      // The results stay for the next visit.
      EXPECT_EQ(results()->RowCount(), 3);
    }
  }
}

// A row whose phase names no tab (a view record from another version, say)
// keeps the plain document icon and, selected, leaves the search view as it
// is.
TEST_F(SearchTest, AResultOfAPhaseWithoutATabLogsAndTheSearchViewStays) {
  StartAndCreatePassword();
  const std::string id = Captured("Buy milk");
  ASSERT_TRUE(app().core().views_database().Put(
      views::kSearchItemListBucket, id,
      views::SearchItemListData{.Id = id, .Outcome = "Buy milk", .Phase = "elsewhere"}));
  Search("milk");
  ASSERT_EQ(results()->RowCount(), 1);
  auto image = [](const QIcon& icon) { return icon.pixmap(24, 24).toImage(); };
  EXPECT_EQ(image(results()->Row(0).icon), image(widgets::Icon("document")));
  const int tab = app().tabs()->currentIndex();
  LogCapture log;
  ClickRow(results(), 0);
  EXPECT_TRUE(log.Has("failed to find index for phase: elsewhere")) << log.All();
  EXPECT_EQ(ShownView(), "search");
  EXPECT_EQ(app().tabs()->currentIndex(), tab);
  EXPECT_EQ(Importances(), std::make_pair(kHigh, kMedium));
  EXPECT_EQ(results()->SelectedRow(), -1);
}

// The field cannot be used at the password screen nor before the index was
// rebuilt after an unlock, and a rebuilt index finds what was captured
// before the lock.
TEST_F(SearchTest, TheFieldWaitsForTheRebuiltIndex) {
  Start();
  EXPECT_FALSE(field()->isEnabled());
  Shortcut(Qt::ControlModifier | Qt::Key_F);
  EXPECT_NE(FocusedWidget(), field());
  CreatePassword("secret");
  Captured("Buy milk");
  app().LockApp();
  EXPECT_FALSE(field()->isEnabled());
  Shortcut(Qt::ControlModifier | Qt::Key_F);
  EXPECT_NE(FocusedWidget(), field());

  // Unlocked, with the first screen drawn but the index not yet rebuilt.
  HoldSearchBuilds();
  app().login()->password()->setText("secret");
  app().login()->Submit();
  ASSERT_TRUE(WaitFor([&] { return !app().login()->Busy(); }));
  ASSERT_FALSE(app().LoginShown());
  EXPECT_FALSE(field()->isEnabled());
  app().Unfocus();
  Shortcut(Qt::ControlModifier | Qt::Key_F);
  EXPECT_NE(FocusedWidget(), field());

  ReleaseSearchBuilds();
  ASSERT_TRUE(WaitFor([&] { return field()->isEnabled(); }));
  Search("milk");
  EXPECT_EQ(ResultTitles(), std::vector<QString>{"Buy milk"});
}

// The field carries the window's keys: Control+2 selects a tab from it,
// behind the search view, which stays.
TEST_F(SearchTest, TheFieldCarriesTheWindowsShortcuts) {
  StartAndCreatePassword();
  Search("milk");
  ASSERT_EQ(FocusedWidget(), field());
  Shortcut(Qt::ControlModifier | Qt::Key_2);
  EXPECT_EQ(app().tabs()->currentIndex(), shell::kClarifyTab);
  EXPECT_EQ(ShownView(), "search");
}

// Screenshots of the search view for people to look at (written to
// build/screenshots, never compared): results of every phase, a search
// without hits and one that cannot run, in both themes.
class SearchScreenshotTest : public SearchTest {
 protected:
  void TearDown() override { widgets::ApplyTheme("light", 1.0); }
};

TEST_F(SearchScreenshotTest, TheSearchView) {
  StartAndCreatePassword();
  Captured("Renew the passport before the summer");
  NextAction("Book the passport photos");
  OrganizedAction("Call the passport office about the forms", "Calls");
  Clarified("Passport for the cat?", Decision::kMaybe);
  for (const char* theme : {"light", "dark"}) {
    widgets::ApplyTheme(theme, 1.0);
    Search("passport");
    ASSERT_EQ(results()->RowCount(), 4);
    SaveScreenshot(std::string("search-results-") + theme);
    Search("holiday");
    SaveScreenshot(std::string("search-nothing-found-") + theme);
    Search("\"passport");
    SaveScreenshot(std::string("search-invalid-query-") + theme);
    Key(Qt::Key_Escape);
  }
}

// The German counts: one hit, and several.
TEST_F(SearchScreenshotTest, TheGermanCounts) {
  set_language("de");
  StartAndCreatePassword();
  Captured("Reisepass verlängern");
  Captured("Passfotos machen");
  Captured("Passfotos abholen");
  for (const char* theme : {"light", "dark"}) {
    widgets::ApplyTheme(theme, 1.0);
    Search("reisepass");
    ASSERT_EQ(count(), "1 Eintrag gefunden");
    SaveScreenshot(std::string("search-one-hit-de-") + theme);
    Search("passfotos");
    ASSERT_EQ(count(), "2 Einträge gefunden");
    SaveScreenshot(std::string("search-two-hits-de-") + theme);
    Key(Qt::Key_Escape);
  }
}

}  // namespace
}  // namespace tarnwick::testing
