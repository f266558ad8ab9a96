// Labels, buttons, the select with values, tap widgets, the header line,
// the list row widget and the flexible form.
#include "widgets/labels.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <string>
#include <vector>

#include "widgets/icons.h"
#include "widgets/layout.h"
#include "widgets/select.h"
#include "widgets/theme.h"
#include "widgets/widgets_fixture.h"

namespace tarnwick::widgets {
namespace {

using testing::TestWindow;

// ---- Forced widths ----

TEST(MinWidthTest, ForcedWidthReplacesTheWidthTheTextNeeds) {
  // Sixty wide letters need more than 120 pixels, which the assertion below checks, so the forced
  // width is really narrower than the natural one.
  CustomLabel label(QString(60, QChar('W')));
  const QSize natural = label.minimumSizeHint();
  ASSERT_GT(natural.width(), 120);
  label.SetMinWidth(120);
  // A forced width narrower than the text wins over it; only the width changes, not the height.
  EXPECT_EQ(label.MinSize(), QSize(120, natural.height()));
  EXPECT_EQ(label.sizeHint().width(), 120);
  // Zero means no forced width, and the natural size comes back.
  label.SetMinWidth(0);
  EXPECT_EQ(label.MinSize(), natural);

  CustomButton button("Lock");
  const QSize button_natural = button.MinSize();
  // A forced width wider than the natural one widens the button too.
  button.SetMinWidth(300);
  EXPECT_EQ(button.MinSize(), QSize(300, button_natural.height()));
}

TEST(MinWidthTest, AlignGivesEveryItemTheWidestWidth) {
  CustomLabel short_label("Theme");
  CustomLabel long_label("Weekly review weekday");
  CustomButton button("Lock");
  // The expected width is taken before aligning, from the natural minimum sizes, since aligning
  // changes them.
  const int widest = std::max(
      {short_label.MinSize().width(), long_label.MinSize().width(), button.MinSize().width()});
  AlignMinWidthOf({&short_label, &long_label, &button});
  EXPECT_EQ(short_label.MinWidth(), widest);
  EXPECT_EQ(long_label.MinWidth(), widest);
  EXPECT_EQ(button.MinWidth(), widest);
  // Aligning again changes nothing; an empty list is fine.
  AlignMinWidthOf({&short_label, &button});
  EXPECT_EQ(short_label.MinWidth(), widest);
  // An empty list has to be accepted without effect.
  AlignMinWidthOf(std::vector<MinWidthSettable*>{});
}

TEST(MinWidthTest, ForcedWidthFollowsTheThemeScale) {
  ApplyTheme("light", 1.0);
  CustomLabel label("Theme");
  label.SetMinWidth(100);
  // The forced width is kept in unscaled units: 100 at scale 1.0 shows as 140 at 1.4 and returns
  // to 100, rather than compounding.
  ApplyTheme("light", 1.4);
  EXPECT_EQ(label.MinWidth(), 140);
  ApplyTheme("light", 1.0);
  EXPECT_EQ(label.MinWidth(), 100);
}

TEST(CustomLabelTest, SetIntShowsTheDecimalForm) {
  CustomLabel label;
  // A negative number, zero and a positive number.
  for (auto [n, text] : std::vector<std::pair<int, QString>>{{-3, "-3"}, {0, "0"}, {42, "42"}}) {
    label.SetInt(n);
    EXPECT_EQ(label.text(), text);
  }
}

TEST(CustomLabelTest, ShowsUserTextsAsPlainText) {
  // Markup is not interpreted: the text format is plain.
  CustomLabel label("<b>not bold</b>");
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  CustomLabel styled("Title", Qt::AlignRight, kBold);
  EXPECT_TRUE(styled.font().bold());
  EXPECT_EQ(styled.alignment(), Qt::AlignRight);
}

TEST(CustomButtonTest, ClickRunsTheCurrentAction) {
  int first = 0, second = 0;
  CustomButton button("Save", [&] { ++first; });
  // The mouse click runs the first action, then click() runs the replacement; each counter ends at
  // 1, so SetAction replaces the action rather than adding one.
  QTest::mouseClick(&button, Qt::LeftButton);
  button.SetAction([&] { ++second; });
  button.click();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

// ---- CustomSelect ----

struct SelectFixture : ::testing::Test {
  std::vector<QString> reported;
  // Labels and values are paired by position; the empty string is a real value, the one for "Off".
  // Every report is recorded in order.
  CustomSelect select{
      {"Off", "Daily"}, {"", "24h"}, [this](const QString& v) { reported.push_back(v); }};
};

TEST_F(SelectFixture, ChoosingALabelReportsItsValue) {
  // Construction reports nothing: the recorded list below holds only the two changes made here.
  EXPECT_EQ(select.SelectedValue(), "");
  select.setCurrentIndex(1);
  select.setCurrentIndex(0);
  // Each index change reports exactly once, with the value at that index.
  EXPECT_EQ(reported, (std::vector<QString>{"24h", ""}));
  EXPECT_EQ(select.Selected(), "Off");
  EXPECT_EQ(select.SelectedValue(), "");
}

TEST_F(SelectFixture, SetSelectedValueSelectsItsLabelAndReports) {
  select.SetSelectedValue("24h");
  EXPECT_EQ(select.Selected(), "Daily");
  EXPECT_EQ(select.SelectedValue(), "24h");
  // Once more for the value already selected; nothing for an unknown value.
  select.SetSelectedValue("24h");
  select.SetSelectedValue("1h");
  EXPECT_EQ(reported, (std::vector<QString>{"24h", "24h"}));
  EXPECT_EQ(select.Selected(), "Daily");
}

TEST_F(SelectFixture, ClearingReportsTheEmptyValue) {
  select.SetSelectedValue("24h");
  select.ClearSelected();
  // Clearing leaves no label selected and reports the empty value.
  EXPECT_EQ(select.Selected(), "");
  EXPECT_EQ(reported, (std::vector<QString>{"24h", ""}));
}

TEST(CustomSelectTest, EqualLabelsReportTheFirstValue) {
  std::vector<QString> reported;
  CustomSelect select({"Same", "Same", "Other"}, {"one", "two", "three"},
                      [&](const QString& v) { reported.push_back(v); });
  // Two equal labels map to the first one's value: both the index change and setting "two" report
  // "one".
  select.setCurrentIndex(1);
  select.SetSelectedValue("two");
  EXPECT_EQ(reported, (std::vector<QString>{"one", "one"}));
  EXPECT_EQ(select.SelectedValue(), "one");
}

TEST(CustomSelectTest, KeyboardChoiceReportsTheValue) {
  std::vector<QString> reported;
  TestWindow window;
  auto* select = window.Add(new CustomSelect({"quick", "short"}, {"q", "s"},
                                             [&](const QString& v) { reported.push_back(v); }));
  window.ShowWithFocus(select);
  // Each Down reports the newly chosen value, one report per key press.
  QTest::keyClick(select, Qt::Key_Down);
  QTest::keyClick(select, Qt::Key_Down);
  EXPECT_EQ(reported, (std::vector<QString>{"q", "s"}));
}

// ---- CustomText ----

TEST(CustomTextTest, TitleKeepsItsSizeWhateverTheScale) {
  ApplyTheme("light", 1.4);
  CustomText text("Tarnwick");
  // The title's pixel size stays 30 at scale 1.4, and SetTextSize sets an exact pixel size.
  EXPECT_EQ(text.font().pixelSize(), 30);
  EXPECT_EQ(text.alignment(), Qt::AlignCenter);
  EXPECT_EQ(text.textFormat(), Qt::PlainText);
  text.SetTextSize(18);
  EXPECT_EQ(text.font().pixelSize(), 18);
  // The theme is reset so that tests run after this one start from scale 1.0.
  ApplyTheme("light", 1.0);
}

// ---- Tap widgets ----

template <typename W>
void ExpectPrimaryClickOnly(W* widget, const int& taps) {
  // Right and middle clicks must not tap; `taps` refers to the caller's counter.
  QTest::mouseClick(widget, Qt::RightButton);
  QTest::mouseClick(widget, Qt::MiddleButton);
  EXPECT_EQ(taps, 0);
  // Pressed over the widget, released elsewhere: no tap.
  QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(1, 1));
  // A press over the widget with a release outside it must not tap either.
  QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(-5, -5));
  EXPECT_EQ(taps, 0);
  // Only a full left click over the widget taps, once.
  QTest::mouseClick(widget, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
}

TEST(TapWidgetsTest, OnlyThePrimaryClickTaps) {
  // Registers the icons that Icon("back") looks up.
  testing::RegisterTestIcons();
  TestWindow window;
  int label_taps = 0, icon_taps = 0;
  auto* label = window.Add(new TapLabel("Back", [&] { ++label_taps; }));
  auto* icon = window.Add(new TapIcon(Icon("back"), [&] { ++icon_taps; }));
  // No widget is given the focus.
  window.ShowWithFocus(nullptr);
  ExpectPrimaryClickOnly(label, label_taps);
  ExpectPrimaryClickOnly(icon, icon_taps);

  // Without an action a click does nothing.
  label->SetOnTapped({});
  QTest::mouseClick(label, Qt::LeftButton);
  EXPECT_EQ(label_taps, 1);
}

// Tab reaches a tap widget only while it has an action and shows
// something; Space, Return and Enter then run the action, and Return does
// not travel on to the window.
TEST(TapWidgetsTest, TabReachesThemAndSpaceReturnAndEnterTap) {
  testing::RegisterTestIcons();
  TestWindow window;
  int label_taps = 0, icon_taps = 0;
  auto* entry = window.Add(new QLineEdit());
  auto* label = window.Add(new TapLabel("R&D", [&] { ++label_taps; }));
  auto* silent = window.Add(new TapLabel("No action"));
  auto* empty = window.Add(new TapLabel(QString(), [] {}));
  auto* icon = window.Add(new TapIcon(Icon("back"), [&] { ++icon_taps; }));
  icon->SetName("Back");
  window.ShowWithFocus(entry);

  // Tab goes from the entry straight to the label that has an action.
  QTest::keyClick(entry, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), label);
  QTest::keyClick(label, Qt::Key_Space);
  QTest::keyClick(label, Qt::Key_Return);
  EXPECT_EQ(label_taps, 2);
  // The label consumes Return, so the window never sees it.
  EXPECT_FALSE(window.Reached(Qt::Key_Return));
  // The next Tab skips the label without an action and the one without text.
  QTest::keyClick(label, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), icon);
  // The keypad's Enter arrives with the keypad modifier.
  QTest::keyClick(icon, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(icon_taps, 1);
  // The entry and the two tap widgets are the only stops, so Tab wraps round to the entry.
  QTest::keyClick(icon, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), entry);

  // A click runs the action and leaves the focus where it was.
  QTest::mouseClick(label, Qt::LeftButton);
  // A click taps without taking the focus, which stays on the entry.
  EXPECT_EQ(label_taps, 3);
  EXPECT_EQ(QApplication::focusWidget(), entry);

  // Alt and the letter after "&" is no shortcut of the label: its text is
  // the user's.
  QTest::keyClick(&window, Qt::Key_D, Qt::AltModifier);
  // Alt+D does not tap, so "&" is not read as a mnemonic.
  EXPECT_EQ(label_taps, 3);

  // Text widgets and icons become reachable once they show something with
  // an action.
  empty->setText("Now shown");
  silent->SetOnTapped([] {});
  // TabFocus rather than StrongFocus, which matches clicks leaving the focus where it was.
  EXPECT_EQ(empty->focusPolicy(), Qt::TabFocus);
  EXPECT_EQ(silent->focusPolicy(), Qt::TabFocus);
  icon->SetOnTapped({});
  // Losing the action takes the icon out of the Tab order.
  EXPECT_EQ(icon->focusPolicy(), Qt::NoFocus);
}

TEST(TapWidgetsTest, ScreenReadersReadTheTextOrTheIconsName) {
  testing::RegisterTestIcons();
  TestWindow window;
  auto* label = window.Add(new TapLabel("R&D", [] {}));
  auto* icon = window.Add(new TapIcon(Icon("back"), [] {}));
  icon->SetName("Back");
  window.ShowWithFocus(nullptr);
  auto name = [](QWidget* w) {
    // Returns the role and the accessible name together, so both can be compared in one
    // expectation.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return std::pair(iface->role(), iface->text(QAccessible::Name));
  };
  // The label's name keeps "&" as typed. The icon's name and tooltip come from SetName.
  EXPECT_EQ(name(label), std::pair(QAccessible::Button, QString("R&D")));
  EXPECT_EQ(name(icon), std::pair(QAccessible::Button, QString("Back")));
  EXPECT_EQ(icon->toolTip(), "Back");
  label->setText("Home");
  // The name follows later text changes.
  EXPECT_EQ(name(label).second, "Home");
}

// ---- BackLine ----

TEST(BackLineTest, IconAndTitleBothRunTheBackActionOnce) {
  testing::RegisterTestIcons();
  TestWindow window;
  int backs = 0;
  auto* line = window.Add(new BackLine("Calendar", [&] { ++backs; }));
  window.ShowWithFocus(nullptr);
  // Without a trailing widget the line holds two items: the arrow and the title.
  EXPECT_EQ(line->layout()->count(), 2);
  EXPECT_EQ(line->Trailing(), nullptr);
  EXPECT_TRUE(line->Label()->font().bold());
  EXPECT_FALSE(line->BackIcon()->pixmap().isNull());
  // The arrow and the title each run the back action once per click.
  QTest::mouseClick(line->BackIcon(), Qt::LeftButton);
  EXPECT_EQ(backs, 1);
  QTest::mouseClick(line->Label(), Qt::LeftButton);
  EXPECT_EQ(backs, 2);
  line->SetTitle("Next Actions");
  EXPECT_EQ(line->Label()->text(), "Next Actions");
  // One stop for Tab: the title hands the focus to the arrow, named "Back".
  EXPECT_EQ(line->Label()->focusProxy(), line->BackIcon());
  EXPECT_EQ(line->BackIcon()->accessibleName(), "Back");
}

TEST(BackLineTest, TrailingWidgetSitsAtTheEnd) {
  TestWindow window;
  auto* button = new CustomButton("fold");
  // An empty back action and a trailing button, which the layout puts third, at index 2.
  auto* line = window.Add(new BackLine("Calendar", {}, button));
  window.ShowWithFocus(nullptr);
  ASSERT_EQ(line->layout()->count(), 3);
  EXPECT_EQ(line->layout()->itemAt(2)->widget(), button);
  EXPECT_GT(button->geometry().left(), line->Label()->geometry().left());
  // The button sits flush against the right end of the line's contents.
  EXPECT_EQ(button->geometry().right(), line->contentsRect().right());
}

// ---- ListItem ----

TEST(ListItemTest, ValueKeepsItsWidthAndTheTitleIsCut) {
  TestWindow window;
  // A 100-character title and a short value in a window 200 pixels wide, so the title cannot fit.
  auto* item = window.Add(new ListItem(QString(100, QChar('x')), "12"));
  window.setFixedWidth(200);
  window.ShowWithFocus(nullptr);
  // The value keeps its size-hint width and is not squeezed.
  EXPECT_EQ(item->Value()->width(), item->Value()->sizeHint().width());
  EXPECT_TRUE(item->Title()->ShownText().endsWith(QStringLiteral("…")));
  // The cut title ends before the value begins.
  EXPECT_LE(item->Title()->geometry().right(), item->Value()->geometry().left());
}

// ---- FlexibleForm ----

struct FormCase {
  std::string name;
  bool split;
  std::vector<std::string> items;  // "-" is a separator
  std::vector<int> rows_per_column;
};

// Makes gtest print a case by its name instead of its bytes.
void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

class FlexibleFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(FlexibleFormTest, SeparatorsStartColumnsOnlyWhenSplit) {
  const FormCase& c = GetParam();
  std::vector<FlexibleForm::Item> items;
  for (const std::string& name : c.items) {
    items.push_back(name == "-" ? FlexibleForm::Separator()
                                : FlexibleForm::Row(QString::fromStdString(name),
                                                    new CustomLabel(QString::fromStdString(name))));
  }
  // In split mode a separator starts a new column; otherwise separators are ignored.
  FlexibleForm form(c.split, items);
  std::vector<int> rows;
  // One rowCount per container, in container order.
  for (size_t i = 0; i < form.Containers().size(); ++i) rows.push_back(form.Form(i)->rowCount());
  EXPECT_EQ(rows, c.rows_per_column);
}

// Leading separator: the first column is empty, giving {0, 2}. No items at all: a single form with
// no rows.
INSTANTIATE_TEST_SUITE_P(
    Forms, FlexibleFormTest,
    ::testing::Values(FormCase{"DesktopTwoGroups", true, {"a", "b", "-", "c", "d"}, {2, 2}},
                      FormCase{"MobileOneForm", false, {"a", "b", "-", "c", "d"}, {4}},
                      FormCase{"DesktopLeadingSeparator", true, {"-", "a", "b"}, {0, 2}},
                      FormCase{"Empty", true, {}, {0}}),
    [](const auto& info) { return info.param.name; });

TEST(FlexibleFormLayoutTest, ColumnsStandSideBySideWithBoldLabels) {
  TestWindow window;
  auto* c = new CustomLabel("c");
  auto* form = window.Add(
      new FlexibleForm(true, {FlexibleForm::Row("Project", new CustomLabel("a")),
                              FlexibleForm::Separator(), FlexibleForm::Row("Start", c)}));
  window.ShowWithFocus(nullptr);
  ASSERT_EQ(form->Containers().size(), 2u);
  // The first column ends left of where the second begins: the columns stand side by side, not
  // stacked.
  EXPECT_LT(form->Containers()[0]->geometry().right(), form->Containers()[1]->geometry().left());
  // The label for `c` is looked up in the second form, the column after the separator.
  auto* label = qobject_cast<QLabel*>(form->Form(1)->labelForField(c));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Start");
  EXPECT_TRUE(label->font().bold());
}

// A form's labels name their fields for screen readers: an entry or a
// select by itself, a group (an entry with its button, radio buttons) as a
// whole and its entries, never its buttons, which keep their own texts; a
// text to read keeps its own text.
TEST(FlexibleFormLayoutTest, LabelsNameTheirFields) {
  TestWindow window;
  auto* entry = new QLineEdit();
  // A select built without a callback.
  auto* select = new CustomSelect({"quick"}, {"q"});
  auto* group = new QWidget();
  auto* group_entry = new QLineEdit(group);
  auto* group_button = new QCheckBox("show", group);
  auto* line = new QHBoxLayout(group);
  line->addWidget(group_entry);
  line->addWidget(group_button);
  auto* value = new CustomLabel("Garden");
  auto* form = window.Add(new FlexibleForm(
      false, {FlexibleForm::Row("Context", entry), FlexibleForm::Row("Duration", select),
              FlexibleForm::Row("Labels", group), FlexibleForm::Row("Project", value)}));
  window.ShowWithFocus(nullptr);
  auto name = [](QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
  };
  auto label_of = [&](QWidget* field) {
    return qobject_cast<QLabel*>(form->Form(0)->labelForField(field));
  };
  // The entry's name comes from its row label, and the label's buddy is the entry.
  EXPECT_EQ(name(entry), "Context");
  EXPECT_EQ(label_of(entry)->buddy(), entry);
  EXPECT_EQ(select->accessibleName(), "Duration");
  EXPECT_EQ(group->accessibleName(), "Labels");
  // The group's label names the group and its entry and takes the entry as buddy, while the check
  // box keeps its own text.
  EXPECT_EQ(name(group_entry), "Labels");
  EXPECT_EQ(label_of(group)->buddy(), group_entry);
  EXPECT_EQ(name(group_button), "show");
  EXPECT_EQ(name(value), "Garden");
  // A plain text field keeps its own text as its name and gets no buddy.
  EXPECT_EQ(label_of(value)->buddy(), nullptr);
}

TEST(SpokenTextTest, DropsShortcutMarksAndMnemonics) {
  // The combining mark after "S" is dropped, as is a single "&".
  EXPECT_EQ(SpokenText(QString("S") + QChar(0x0332) + "ave"), "Save");
  EXPECT_EQ(SpokenText("&Open"), "Open");
  // A doubled "&" reads as one literal "&".
  EXPECT_EQ(SpokenText("R&&D"), "R&D");
  EXPECT_EQ(SpokenText("Plain"), "Plain");
  const CustomButton button(QString("S") + QChar(0x0332) + "ave");
  // A button's accessible name gets the same cleanup as SpokenText.
  EXPECT_EQ(button.accessibleName(), "Save");
}

}  // namespace
}  // namespace tarnwick::widgets
