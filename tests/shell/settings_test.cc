// The settings view through the real window: its tabs, the General and the
// Visual page. Every control writes its preference as soon as it changes and
// shows the change at once.
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "app/core.h"
#include "gui_support/gui_fixture.h"
#include "shell/config.h"
#include "shell/login_widget.h"
#include "shell/settings_view.h"
#include "shell/toolbar.h"
#include "widgets/theme.h"

namespace tarnwick::shell {
namespace {

class SettingsTest : public testing::GuiTest {
 protected:
  SettingsView* view() { return static_cast<SettingsView*>(app().settings_view()); }

  QStringList TabTitles() {
    QStringList titles;
    for (int i = 0; i < view()->tabs()->count(); ++i) titles << view()->tabs()->tabText(i);
    return titles;
  }

  // Shows the settings view and clicks the tab with this title.
  void OpenPage(const QString& title) {
    if (app().settings_view()->isHidden()) app().toolbar()->ShowSettings();
    ProcessEvents();
    QTabBar* bar = view()->tabs()->tabBar();
    int index = TabTitles().indexOf(title);
    ASSERT_GE(index, 0) << "no settings tab " << title.toStdString();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
    ProcessEvents();
    ASSERT_EQ(view()->tabs()->currentIndex(), index);
  }

  template <typename T>
  T* Control(const char* name) {
    auto* control = view()->findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  // Picks the option as a person does in the open list.
  void Choose(const char* select, const QString& label) {
    auto* combo = Control<QComboBox>(select);
    int index = combo->findText(label);
    ASSERT_GE(index, 0) << label.toStdString();
    combo->setCurrentIndex(index);
    ProcessEvents();
  }

  QStringList PhaseTabTexts() {
    QStringList texts;
    for (int i = 0; i < app().tabs()->count(); ++i) texts << app().tabs()->tabText(i);
    return texts;
  }

  // A second view of the preference store, as the next run would read it.
  Preferences stored_;
};

// Every page fits the window it opens in, scrolling where it must: a small
// window keeps its size.
TEST_F(SettingsTest, EveryPageFitsTheWindowItOpensIn) {
  config().features.Set("synchronization", true);
  config().features.Set("rebuilding", true);
  StartAndCreatePassword();
  const QSize small(500, 400);
  app().window()->resize(small);
  ProcessEvents();
  ASSERT_EQ(app().window()->size(), small);
  for (const QString& title : TabTitles()) {
    OpenPage(title);
    EXPECT_EQ(app().window()->size(), small) << title.toStdString();
    EXPECT_LE(view()->tabs()->currentWidget()->height(), small.height()) << title.toStdString();
  }
  app().Unfocus();
  Key(Qt::Key_Escape);
  EXPECT_TRUE(app().settings_view()->isHidden());
  EXPECT_EQ(app().window()->size(), small);
}

TEST_F(SettingsTest, TheTabsFollowTheFeatureFlags) {
  struct Case {
    bool sync;
    bool rebuilding;
    QStringList tabs;
  };
  const Case cases[] = {
      {false, false, {"General", "Visual", "About"}},
      {true, false, {"General", "Visual", "Sync", "About"}},
      {false, true, {"General", "Visual", "Advanced", "About"}},
      {true, true, {"General", "Visual", "Sync", "Advanced", "About"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tabs.join(", ").toStdString());
    config().features.Set("synchronization", c.sync);
    config().features.Set("rebuilding", c.rebuilding);
    Start();
    EXPECT_EQ(TabTitles(), c.tabs);
    Stop();
  }
}

TEST_F(SettingsTest, RowLabelsOfAllPagesShareOneWidth) {
  Start();
  const auto& labels = view()->labels();
  ASSERT_GE(labels.size(), 5u);
  int width = labels.front()->MinSize().width();
  for (widgets::MinWidthSettable* label : labels) EXPECT_EQ(label->MinSize().width(), width);
  // The widest text sets the width: "Toolbar location" is wider than "Theme".
  EXPECT_GT(width, QFontMetrics(QApplication::font()).horizontalAdvance("Theme"));
}

TEST_F(SettingsTest, BuildingTheViewWritesBackTheThemeAndTabBarDefaults) {
  ASSERT_FALSE(stored_.Contains(kThemeName));
  Start();
  ASSERT_TRUE(stored_.Contains(kThemeName));
  ASSERT_TRUE(stored_.Contains(kToolbarLocation));
  ASSERT_TRUE(stored_.Contains(kWeeklyReviewWeekday));
  EXPECT_EQ(stored_.Get(kThemeName), "default");
  EXPECT_EQ(stored_.Get(kToolbarLocation), "top");
  EXPECT_EQ(stored_.Get(kWeeklyReviewWeekday), 5);
  // The scale is shown, not written.
  EXPECT_FALSE(stored_.Contains(kThemeScale));
}

TEST_F(SettingsTest, ThemeChangesAreWrittenAndAppliedAtOnce) {
  stored_.Set(kThemeScale, 1.2);
  StartAndCreatePassword();
  OpenPage("Visual");

  Click("dark");
  EXPECT_EQ(stored_.Get(kThemeName), "dark");
  EXPECT_EQ(widgets::CurrentTheme().variant, widgets::ThemeVariant::kDark);
  EXPECT_TRUE(widgets::CurrentTheme().fixed);
  // The stored scale is kept and applied with the new theme.
  EXPECT_DOUBLE_EQ(widgets::CurrentTheme().scale, 1.2);
  EXPECT_DOUBLE_EQ(stored_.Get(kThemeScale), 1.2);

  Click("light");
  EXPECT_EQ(stored_.Get(kThemeName), "light");
  EXPECT_EQ(widgets::CurrentTheme().variant, widgets::ThemeVariant::kLight);
  EXPECT_TRUE(widgets::CurrentTheme().fixed);

  Click("default");
  EXPECT_EQ(stored_.Get(kThemeName), "default");
  EXPECT_FALSE(widgets::CurrentTheme().fixed);
}

TEST_F(SettingsTest, ScaleChangesAreStoredInSinglePrecisionAndApplied) {
  stored_.Set(kThemeName, "light");
  StartAndCreatePassword();
  OpenPage("Visual");
  QFont before = QApplication::font();

  struct Case {
    QString label;
    float value;
  };
  for (const Case& c : {Case{"huge", 1.4f}, Case{"tiny", 0.6f}, Case{"normal", 1.0f}}) {
    SCOPED_TRACE(c.label.toStdString());
    Choose("themeScale", c.label);
    EXPECT_EQ(stored_.Get(kThemeScale), static_cast<double>(c.value));
    EXPECT_DOUBLE_EQ(widgets::CurrentTheme().scale, static_cast<double>(c.value));
    // The theme name is kept.
    EXPECT_EQ(stored_.Get(kThemeName), "light");
  }
  EXPECT_EQ(stored_.Get(kThemeScale), 1.0);
  EXPECT_EQ(QApplication::font().pointSizeF(), before.pointSizeF());

  // The default theme keeps its scale at 1; the chosen scale is stored and
  // shows as soon as a fixed theme is chosen.
  Click("default");
  Choose("themeScale", "large");
  EXPECT_DOUBLE_EQ(widgets::CurrentTheme().scale, 1.0);
  Click("dark");
  EXPECT_DOUBLE_EQ(widgets::CurrentTheme().scale, static_cast<double>(1.2f));
}

TEST_F(SettingsTest, AStoredScaleOfNoRowShowsNormalAndIsNotRewritten) {
  stored_.Set(kThemeScale, 0.7);
  Start();
  EXPECT_EQ(Control<QComboBox>("themeScale")->currentText(), "normal");
  EXPECT_EQ(stored_.Get(kThemeScale), 0.7);
}

TEST_F(SettingsTest, TabBarSideIsWrittenAndApplied) {
  StartAndCreatePassword();
  OpenPage("Visual");
  struct Case {
    QString side;
    QTabWidget::TabPosition position;
  };
  for (const Case& c : {Case{"left", QTabWidget::West}, Case{"bottom", QTabWidget::South},
                        Case{"right", QTabWidget::East}, Case{"top", QTabWidget::North}}) {
    SCOPED_TRACE(c.side.toStdString());
    Click(c.side);
    EXPECT_EQ(app().tabs()->tabPosition(), c.position);
    EXPECT_EQ(stored_.Get(kToolbarLocation), c.side);
  }
}

TEST_F(SettingsTest, StoredTabBarSideIsAppliedAtStartAndAnUnknownOneKeptAsItIs) {
  struct Case {
    QString stored;
    QTabWidget::TabPosition position;
    bool checked;
  };
  for (const Case& c :
       {Case{"right", QTabWidget::East, true}, Case{"middle", QTabWidget::North, false}}) {
    SCOPED_TRACE(c.stored.toStdString());
    stored_.Set(kToolbarLocation, c.stored);
    Start();
    EXPECT_EQ(app().tabs()->tabPosition(), c.position);
    EXPECT_EQ(stored_.Get(kToolbarLocation), c.stored);
    bool any_checked = false;
    for (auto* radio : Control<QWidget>("toolbarlocation")->findChildren<QRadioButton*>()) {
      any_checked = any_checked || radio->isChecked();
    }
    EXPECT_EQ(any_checked, c.checked);
    Stop();
  }
}

TEST_F(SettingsTest, TabLabelsOffLeavesIconsOnlyAndOnRestoresTheNames) {
  StartAndCreatePassword();
  OpenPage("Visual");
  const QStringList names = PhaseTabTexts();
  ASSERT_EQ(names.first(), "Capture");

  Click("show");
  EXPECT_FALSE(stored_.Get(kTabLabels));
  EXPECT_EQ(PhaseTabTexts(), QStringList(names.size(), QString()));
  for (int i = 0; i < app().tabs()->count(); ++i) EXPECT_FALSE(app().tabs()->tabIcon(i).isNull());

  Click("show");
  EXPECT_TRUE(stored_.Get(kTabLabels));
  EXPECT_EQ(PhaseTabTexts(), names);
}

TEST_F(SettingsTest, TabLabelsStoredOffStartWithIconsOnly) {
  stored_.Set(kTabLabels, false);
  Start();
  EXPECT_EQ(PhaseTabTexts(), QStringList(5, QString()));
  EXPECT_FALSE(Control<QCheckBox>("tablabels")->isChecked());
  EXPECT_FALSE(stored_.Get(kTabLabels));
}

TEST_F(SettingsTest, WeekdaySelectStartsOnTheStoredDay) {
  struct Case {
    int stored;
    QString shown;  // empty: the placeholder
  };
  const Case cases[] = {
      {0, "Sunday"}, {1, "Monday"}, {6, "Saturday"}, {7, QString()}, {-1, QString()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    stored_.Set(kWeeklyReviewWeekday, c.stored);
    Start();
    auto* select = Control<QComboBox>("weeklyReviewWeekday");
    if (c.shown.isEmpty()) {
      EXPECT_EQ(select->currentIndex(), -1);
      EXPECT_EQ(select->placeholderText(), "(Select one)");
    } else {
      EXPECT_EQ(select->currentText(), c.shown);
    }
    // Nothing is rewritten: a valid day is written back unchanged, an
    // invalid one stays until the user chooses.
    EXPECT_EQ(stored_.Get(kWeeklyReviewWeekday), c.stored);
    Stop();
  }
}

TEST_F(SettingsTest, ChoosingAWeekdayWritesItsNumber) {
  stored_.Set(kWeeklyReviewWeekday, 7);
  StartAndCreatePassword();
  OpenPage("General");
  struct Case {
    QString label;
    int stored;
  };
  for (const Case& c : {Case{"Wednesday", 3}, Case{"Sunday", 0}, Case{"Monday", 1}}) {
    Choose("weeklyReviewWeekday", c.label);
    EXPECT_EQ(stored_.Get(kWeeklyReviewWeekday), c.stored) << c.label.toStdString();
  }
}

TEST_F(SettingsTest, GermanSelectsStartOnTheTranslatedStoredValue) {
  set_language("de");
  stored_.Set(kWeeklyReviewWeekday, 3);
  stored_.Set(kThemeScale, static_cast<double>(1.4f));
  Start();
  EXPECT_EQ(TabTitles(), (QStringList{"Allgemein", "Darstellung", "Über"}));
  EXPECT_EQ(Control<QComboBox>("weeklyReviewWeekday")->currentText(), "Mittwoch");
  EXPECT_EQ(Control<QComboBox>("themeScale")->currentText(), "riesig");
  EXPECT_EQ(Control<QCheckBox>("tablabels")->text(), "anzeigen");
  // Named by its row, not by its word alone.
  EXPECT_EQ(Control<QCheckBox>("tablabels")->accessibleName(), "Tab-Beschriftungen");
  EXPECT_EQ(app().tabs()->tabText(0), "Erfassen");
}

// Locked from the General page, the window unlocks on the settings as they
// were, with the focus where the settings rest it (on their page tabs, as
// when they open), not on the Lock button it left from.
TEST_F(SettingsTest, LockFromTheGeneralPage) {
  StartAndCreatePassword();
  ASSERT_TRUE(WaitFor([&] { return app().toolbar()->SearchEnabled(); }));
  OpenPage("General");
  Click("Lock");
  EXPECT_TRUE(app().LoginShown());
  EXPECT_FALSE(app().toolbar()->SearchEnabled());
  EXPECT_FALSE(app().core().IsUnlocked());
  Unlock("secret");
  EXPECT_FALSE(app().LoginShown());
  ProcessEvents();
  EXPECT_EQ(FocusedWidget(), view()->tabs()->tabBar());
}

TEST_F(SettingsTest, ChangePasswordButtonOpensTheDialog) {
  StartAndCreatePassword();
  OpenPage("General");
  Click("Change password");
  ASSERT_EQ(app().dialog_stack().Size(), 1u);
  auto dialogs = app().window()->findChildren<ChangePasswordDialog*>();
  ASSERT_EQ(dialogs.size(), 1);
  EXPECT_TRUE(dialogs.first()->isVisible());
  // Escape closes the dialog first, the settings view stays.
  Key(Qt::Key_Escape);
  EXPECT_TRUE(app().dialog_stack().Empty());
  EXPECT_TRUE(app().settings_view()->isVisible());
}

}  // namespace
}  // namespace tarnwick::shell
