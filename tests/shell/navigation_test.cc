// Back stacks, the dialog stack, the shortcut map and the window's keys.
#include "shell/navigation.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <map>
#include <string>
#include <vector>

#include "gui_support/gui_fixture.h"
#include "shell/login_widget.h"
#include "shell/toolbar.h"
#include "support/log_capture.h"
#include "widgets/datetime_entry.h"
#include "widgets/entries.h"
#include "widgets/views.h"

namespace tarnwick::shell {
namespace {

using testing::GuiTest;

TEST(BackstackTest, PopAndTopOfAnEmptyStackDoNothing) {
  Backstack stack;
  stack.Pop()();
  stack.Top()();
  std::vector<int> ran;
  stack.Push([&] { ran.push_back(1); });
  stack.Push([&] { ran.push_back(2); });
  stack.Top()();
  EXPECT_EQ(stack.Size(), 2u);
  stack.Pop()();
  stack.Pop()();
  EXPECT_EQ(stack.Size(), 0u);
  EXPECT_EQ(ran, (std::vector<int>{2, 2, 1}));
}

TEST(DialogStackTest, RemoveHidesAndDropsEveryEntryOfTheDialog) {
  QWidget a, b;
  a.show();
  b.show();
  DialogStack stack;
  stack.Push(&a);
  stack.Push(&b);
  stack.Push(&a);
  stack.Remove(&a);
  EXPECT_FALSE(a.isVisible());
  EXPECT_TRUE(b.isVisible());
  EXPECT_EQ(stack.Size(), 1u);
  EXPECT_EQ(stack.Pop(), &b);
  EXPECT_EQ(stack.Pop(), nullptr);
  // A dialog that is gone leaves the stack by itself.
  auto* gone = new QWidget();
  stack.Push(gone);
  delete gone;
  EXPECT_TRUE(stack.Empty());
}

TEST(DialogStackTest, ADialogClosedByItsOwnButtonLeavesTheStack) {
  QDialog dialog;
  DialogStack stack;
  for (int round = 0; round < 2; ++round) {
    dialog.show();
    stack.Push(&dialog);
    stack.Push(&dialog);
    dialog.accept();
    EXPECT_TRUE(stack.Empty()) << "round " << round;
  }
}

TEST(ShortcutMapTest, SetInstallsTheMapItselfAndClearEmptiesIt) {
  QWidget screen;
  screen.show();
  ShortcutMap shortcuts;
  auto map = std::make_shared<ShortcutActions>();
  shortcuts.Set(map, &screen);
  EXPECT_FALSE(shortcuts.Get("Ctrl+S"));
  int saved = 0;
  (*map)["Ctrl+S"] = [&] { ++saved; };
  ASSERT_TRUE(shortcuts.Get("Ctrl+S"));
  shortcuts.Get("Ctrl+S")();
  EXPECT_EQ(saved, 1);
  shortcuts.Clear();
  EXPECT_FALSE(shortcuts.Get("Ctrl+S"));
}

// A map acts only while the widget of its screen shows.
TEST(ShortcutMapTest, TheMapActsOnlyWhileItsOwnerShows) {
  QWidget tab;
  auto* view = new QWidget(&tab);
  auto* other_view = new QWidget(&tab);
  tab.show();
  ShortcutMap shortcuts;
  auto map = std::make_shared<ShortcutActions>();
  (*map)["Ctrl+D"] = [] {};
  shortcuts.Set(map, view);
  EXPECT_TRUE(shortcuts.Get("Ctrl+D"));
  // Another view of the same tab in its place.
  view->hide();
  other_view->show();
  EXPECT_FALSE(shortcuts.Get("Ctrl+D"));
  view->show();
  EXPECT_TRUE(shortcuts.Get("Ctrl+D"));
  // The whole tab hidden (behind the search or settings view).
  tab.hide();
  EXPECT_FALSE(shortcuts.Get("Ctrl+D"));
  tab.show();
  delete view;
  EXPECT_FALSE(shortcuts.Get("Ctrl+D"));
}

TEST(GenButtonCallTest, ADisabledButtonDoesNothing) {
  QPushButton button("Save");
  int taps = 0;
  QObject::connect(&button, &QPushButton::clicked, [&] { ++taps; });
  Action tap = GenButtonCall(&button);
  tap();
  EXPECT_EQ(taps, 1);
  button.setEnabled(false);
  tap();
  EXPECT_EQ(taps, 1);
  // The action follows the button's current connections.
  button.setEnabled(true);
  button.disconnect();
  QObject::connect(&button, &QPushButton::clicked, [&] { taps += 10; });
  tap();
  EXPECT_EQ(taps, 11);
}

class NavigationTest : public GuiTest {
 protected:
  // A back stack whose single action counts its runs.
  void InstallBackstack() {
    stack_.Push([this] { ++back_steps_; });
    app().set_backstack(&stack_);
  }
  Backstack stack_;
  int back_steps_ = 0;

  // Opens the settings or the search view with its toolbar button, as a
  // person does; the title names the view.
  QWidget* OpenView(bool settings) {
    QWidget* view = settings ? app().settings_view() : app().search_view();
    QTest::mouseClick(settings ? static_cast<QWidget*>(app().toolbar()->settings_button())
                               : app().toolbar()->search_button(),
                      Qt::LeftButton);
    ProcessEvents();
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(WindowTitle(), settings ? "Tarnwick: Settings: General" : "Tarnwick: Search results");
    return view;
  }
};

TEST_F(NavigationTest, SetTitleJoinsTheNonEmptyTexts) {
  StartAndCreatePassword();
  struct Case {
    QStringList texts;
    QString title;
  };
  const Case cases[] = {
      {{"Clarify", "Buy milk"}, "Tarnwick: Clarify: Buy milk"},
      {{"", "Engage"}, "Tarnwick: Engage"},
      {{}, "Tarnwick"},
  };
  for (const Case& c : cases) {
    app().SetTitle(c.texts);
    EXPECT_EQ(WindowTitle(), c.title);
  }
  // The password screen keeps its own title in front of the screens.
  app().LockApp();
  const QString locked = WindowTitle();
  EXPECT_EQ(locked, "Tarnwick: Unlock");
  app().SetTitle({"Clarify", "Buy milk"});
  EXPECT_EQ(WindowTitle(), locked);
}

TEST_F(NavigationTest, BehindThePasswordScreenOnlyCloseAndScreenshotAct) {
  Start();
  testing::LogCapture log;
  Key(Qt::Key_Escape);
  Shortcut(Qt::ControlModifier | Qt::Key_2);
  EXPECT_EQ(app().tabs()->currentIndex(), 0);
  Shortcut(Qt::ControlModifier | Qt::Key_W);
  EXPECT_FALSE(log.Has("shortcut pressed")) << log.All();
  EXPECT_TRUE(app().LoginShown());

  // After Lock the screens keep their back stack; Escape still does nothing.
  CreatePassword("secret");
  InstallBackstack();
  app().LockApp();
  Key(Qt::Key_Escape);
  EXPECT_EQ(back_steps_, 0);

  Shortcut(Qt::ControlModifier | Qt::Key_Q);
  EXPECT_FALSE(app().window()->isVisible());
  EXPECT_TRUE(log.Has("closing...")) << log.All();
}

TEST_F(NavigationTest, ControlDigitsSelectTabsAndLettersGoToTheScreensMap) {
  StartAndCreatePassword();
  app().Unfocus();
  for (int i : {2, 4, 0, 3, 1}) {
    Shortcut(QKeyCombination(Qt::ControlModifier, Qt::Key(Qt::Key_1 + i)));
    EXPECT_EQ(app().tabs()->currentIndex(), i);
  }

  testing::LogCapture log;
  app().Unfocus();
  Shortcut(Qt::ControlModifier | Qt::Key_W);
  EXPECT_TRUE(log.Has("shortcut pressed: Ctrl+W")) << log.All();
  EXPECT_TRUE(log.Has("failed to find callback in shortcutmap")) << log.All();

  int saves = 0;
  auto map = std::make_shared<ShortcutActions>();
  (*map)["Ctrl+S"] = [&] { ++saves; };
  app().shortcut_map().Set(map, app().tabs());
  Shortcut(Qt::ControlModifier | Qt::Key_S);
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(log.Has("found callback in shortcutmap"));
  // Control+G is not a window shortcut: only entries that carry it act.
  (*map)["Ctrl+G"] = [&] { ++saves; };
  Shortcut(Qt::ControlModifier | Qt::Key_G);
  EXPECT_EQ(saves, 1);
  // A tab change clears the map until the new tab installs its own.
  Shortcut(Qt::ControlModifier | Qt::Key_3);
  Shortcut(Qt::ControlModifier | Qt::Key_S);
  EXPECT_EQ(saves, 1);
}

TEST_F(NavigationTest, EscapeClosesADialogThenTheSettingsViewThenRunsTheBackAction) {
  StartAndCreatePassword();
  InstallBackstack();
  app().toolbar()->ShowSettings();
  app().ShowChangePasswordDialog();
  ASSERT_EQ(app().dialog_stack().Size(), 1u);

  app().Unfocus();
  app().GoBack();
  EXPECT_TRUE(app().dialog_stack().Empty());
  EXPECT_TRUE(app().settings_view()->isVisible());
  EXPECT_EQ(back_steps_, 0);

  Key(Qt::Key_Escape);
  EXPECT_FALSE(app().settings_view()->isVisible());
  EXPECT_TRUE(app().tabs()->isVisible());
  EXPECT_EQ(back_steps_, 0);

  Key(Qt::Key_Escape);
  EXPECT_EQ(back_steps_, 1);
  // The action decides what to pop; Escape itself never pops.
  Key(Qt::Key_Escape);
  EXPECT_EQ(back_steps_, 2);
}

TEST_F(NavigationTest, TheErrorDialogIsOnTheDialogStack) {
  StartAndCreatePassword();
  app().ShowError(Error("failed to find aggregate: abc"));
  ASSERT_NE(app().error_dialog(), nullptr);
  EXPECT_EQ(app().error_dialog()->text(), "Failed to find aggregate: abc");
  EXPECT_EQ(app().dialog_stack().Size(), 1u);
  app().GoBack();
  EXPECT_TRUE(WaitFor([&] { return app().error_dialog() == nullptr; }));
  EXPECT_TRUE(app().dialog_stack().Empty());
}

TEST_F(NavigationTest, AnEntryCarriesTheGlobalShortcutsItsLettersAndOneBackStep) {
  StartAndCreatePassword();
  InstallBackstack();
  // An entry on the capture tab, as a screen would make it.
  auto* entry = new widgets::CustomEntry(app().tabs()->widget(0));
  entry->show();
  int archived = 0;
  entry->AddShortcut(Qt::ControlModifier | Qt::Key_R, [&] { ++archived; });
  app().AddGlobalShortcuts({entry});
  app().AddEscapeHandler({entry});
  TypeInto(entry, "Buy milk");

  // Control+R acts only through the focused entry that carries it.
  Shortcut(Qt::ControlModifier | Qt::Key_R);
  EXPECT_EQ(archived, 1);
  app().Unfocus();
  Shortcut(Qt::ControlModifier | Qt::Key_R);
  EXPECT_EQ(archived, 1);

  // Escape in the entry runs one back step, not two.
  entry->setFocus();
  Key(Qt::Key_Escape);
  EXPECT_EQ(back_steps_, 1);
  EXPECT_EQ(entry->text(), "Buy milk");

  // The global shortcuts work from inside the entry.
  entry->setFocus();
  Shortcut(Qt::ControlModifier | Qt::Key_4);
  EXPECT_EQ(app().tabs()->currentIndex(), 3);
}

// The window steps back on Escape only while no widget that takes keys has
// the keyboard focus: a focused entry, date-time entry or select without an
// Escape hook of its own keeps the key, on a tab and on the settings view
// alike; a list or a button (which keeps the focus after a click) passes it
// on.
TEST_F(NavigationTest, EscapeStepsBackOnlyWhileNoWidgetHasTheFocus) {
  StartAndCreatePassword();
  InstallBackstack();
  QWidget* tab = app().tabs()->widget(0);
  auto* entry = new widgets::CustomEntry(tab);
  auto* date_time = new widgets::DateTimeEntry(1, app().window(), tab);
  auto* select = new QComboBox(tab);
  select->addItems({"Monday", "Friday"});
  for (QWidget* widget : std::vector<QWidget*>{entry, date_time, select}) {
    widget->show();
    widget->setFocus();
    Key(Qt::Key_Escape);
    EXPECT_EQ(back_steps_, 0) << widget->metaObject()->className();
  }
  auto* list = new widgets::CustomList(
      {.length = [] { return 1; }, .row = [](int) { return widgets::RowData{.title = "a"}; }}, tab);
  auto* button = new QPushButton("Save", tab);
  for (QWidget* widget : std::vector<QWidget*>{list, button}) {
    widget->show();
    widget->setFocus();
    Key(Qt::Key_Escape);
  }
  EXPECT_EQ(back_steps_, 2);
  app().Unfocus();
  Key(Qt::Key_Escape);
  EXPECT_EQ(back_steps_, 3);

  // A focused control of the settings view keeps the key too.
  app().toolbar()->ShowSettings();
  QComboBox* weekday = nullptr;
  for (auto* combo : app().settings_view()->findChildren<QComboBox*>()) {
    if (combo->isVisible()) weekday = combo;
  }
  ASSERT_NE(weekday, nullptr);
  weekday->setFocus();
  Key(Qt::Key_Escape);
  EXPECT_TRUE(app().settings_view()->isVisible());
  app().Unfocus();
  Key(Qt::Key_Escape);
  EXPECT_FALSE(app().settings_view()->isVisible());
  EXPECT_EQ(back_steps_, 3);
}

// What the window holds that typing changes: the text of every entry and
// text area and the choice of every select, by widget.
std::map<QWidget*, QString> TypedValues(QWidget* window) {
  std::map<QWidget*, QString> values;
  for (auto* entry : window->findChildren<QLineEdit*>()) values[entry] = entry->text();
  for (auto* text : window->findChildren<QPlainTextEdit*>()) values[text] = text->toPlainText();
  for (auto* text : window->findChildren<QTextEdit*>()) values[text] = text->toPlainText();
  for (auto* select : window->findChildren<QComboBox*>()) values[select] = select->currentText();
  return values;
}

// The widgets whose value changed since `before` while they could not be
// seen, by class and value.
std::vector<std::string> HiddenChanges(QWidget* window, const std::map<QWidget*, QString>& before) {
  std::vector<std::string> changed;
  for (const auto& [widget, value] : TypedValues(window)) {
    auto it = before.find(widget);
    if (it != before.end() && it->second != value && !widget->isVisible()) {
      changed.push_back(std::string(widget->metaObject()->className()) + " \"" +
                        value.toStdString() + "\"");
    }
  }
  return changed;
}

// Control+1 to Control+5 select a tab behind the search or settings view,
// from the window or from a focused entry alike; the view stays in front
// until it is closed. The tab that loads behind it takes no key: what is
// typed next changes no hidden field, and the title names the view.
TEST_F(NavigationTest, ControlDigitsSelectTheTabBehindTheOpenViewWhichKeepsTheKeys) {
  StartAndCreatePassword();
  struct Case {
    const char* view;
    bool from_search_field;
    Qt::Key behind;  // the tab behind the view: Control+2 or Control+1
  };
  for (const Case& c : {Case{"settings", false, Qt::Key_2}, Case{"search", false, Qt::Key_2},
                        Case{"search", true, Qt::Key_2}, Case{"settings", true, Qt::Key_2},
                        Case{"settings", false, Qt::Key_1}, Case{"search", true, Qt::Key_1}}) {
    SCOPED_TRACE(std::string(c.view) + (c.from_search_field ? " from the search field" : "") +
                 (c.behind == Qt::Key_1 ? ", the capture tab behind it" : ""));
    Shortcut(Qt::ControlModifier | c.behind);
    app().Unfocus();
    QWidget* view = OpenView(std::string(c.view) == "settings");
    const QString title = WindowTitle();
    if (c.from_search_field) app().toolbar()->search_field()->setFocus();
    const auto before = TypedValues(app().window());

    Shortcut(Qt::ControlModifier | Qt::Key_1);
    EXPECT_EQ(app().tabs()->currentIndex(), kCaptureTab);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(app().tabs()->isVisible());
    EXPECT_EQ(WindowTitle(), title);
    if (QWidget* focused = FocusedWidget()) {
      EXPECT_TRUE(focused->isVisible()) << focused->metaObject()->className();
    }
    // Keys that would change a select or fill an entry.
    Type("Paint the shed door");
    Key(Qt::Key_Down);
    EXPECT_EQ(HiddenChanges(app().window(), before), std::vector<std::string>{});
    EXPECT_EQ(WindowTitle(), title);

    // Closed, the view leaves the tab chosen, which names itself.
    app().Unfocus();
    Key(Qt::Key_Escape);
    EXPECT_TRUE(app().tabs()->isVisible());
    EXPECT_EQ(WindowTitle(), "Tarnwick: Capture");
    if (c.from_search_field) {
      app().toolbar()->search_field()->clear();
    }
  }
}

// A tab that loads behind the open search or settings view (the selected tab
// loads again at an unlock) cannot take the keyboard focus: it stays in the
// view in front, or with no widget, and the title names the view in front
// until the tabs show again.
TEST_F(NavigationTest, ATabLoadingBehindTheOpenViewTakesNeitherTheFocusNorTheTitle) {
  StartAndCreatePassword();
  for (const char* shown : {"settings", "search"}) {
    SCOPED_TRACE(shown);
    QWidget* view = OpenView(std::string(shown) == "settings");
    const QString title = WindowTitle();

    app().LockApp();
    Unlock("secret");
    ASSERT_FALSE(app().LoginShown());
    ASSERT_TRUE(view->isVisible());
    EXPECT_EQ(WindowTitle(), title);
    const auto before = TypedValues(app().window());
    ASSERT_NE(FocusedWidget(), nullptr);
    EXPECT_TRUE(FocusedWidget()->isVisible()) << FocusedWidget()->metaObject()->className();
    Type("Paint");
    EXPECT_EQ(HiddenChanges(app().window(), before), std::vector<std::string>{});
    // A screen's title waits behind the view.
    app().SetTitle({"Capture"});
    EXPECT_EQ(WindowTitle(), title);

    app().Unfocus();
    Key(Qt::Key_Escape);
    EXPECT_TRUE(app().tabs()->isVisible());
    EXPECT_EQ(WindowTitle(), "Tarnwick: Capture");
  }
  // The settings pages name themselves.
  app().toolbar()->ShowSettings();
  auto* pages = app().settings_view()->findChild<QTabWidget*>();
  ASSERT_NE(pages, nullptr);
  pages->setCurrentIndex(1);
  EXPECT_EQ(WindowTitle(), "Tarnwick: Settings: Visual");
}

TEST_F(NavigationTest, TheMobileBackKeyIsEscape) {
  config().form = FormFactor::kMobile;
  StartAndCreatePassword();
  InstallBackstack();
  app().Unfocus();
  Key(Qt::Key_Escape);
  EXPECT_EQ(back_steps_, 0);
  Key(Qt::Key_Back);
  EXPECT_EQ(back_steps_, 1);
  // No window shortcuts on a mobile.
  Shortcut(Qt::ControlModifier | Qt::Key_3);
  EXPECT_EQ(app().tabs()->currentIndex(), 0);
}

}  // namespace
}  // namespace tarnwick::shell
