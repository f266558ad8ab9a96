// The calendar bucket through the real main window: start and end typed as
// "YYYY/MM/DD HH:MM", texts that do not read, an end before the start, the
// unplanned and planned groups, and the End entry's calendar opening one
// hour after a start picked in the Start entry's calendar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "screens/organize_item_buckets.h"
#include "screens/organize_tab.h"
#include "screens/tree_clicks.h"
#include "screens_support.h"
#include "shell/toolbar.h"
#include "widgets/datetime.h"
#include "widgets/datetime_entry.h"
#include "widgets/entries.h"
#include "widgets/views.h"

namespace tarnwick::screens {
namespace {

using testing::Decision;

using ::tarnwick::testing::Ctrl;

// A local wall-clock time to the minute, with seconds and the sub-second part at zero.
Time Local(int y, int mo, int d, int h, int mi) {
  return Time::FromDate(y, mo, d, h, mi, 0, 0, Zone::Local());
}

// Monday 3 March 2025, 09:00.
const Time kNow = Local(2025, 3, 3, 9, 0);

// The group node ids as strings, for looking nodes up in the tree and in the model's calendar
// tree.
const std::string kUnplanned(views::OrganizeCalendarUnplannedNode.Id);
const std::string kPlanned(views::OrganizeCalendarPlannedNode.Id);

class CalendarTest : public testing::ScreensTest {
 protected:
  void SetUp() override {
    // The clock is fixed before the app starts, so which items count as planned, and the default
    // times, depend only on kNow.
    SetNow(kNow);
    StartAndCreatePassword();
  }

  // The tab and bucket are looked up again on each call through the tab widget, so the pointer
  // stays current after a Stop and Start.
  OrganizeCalendarBucket* calendar() {
    auto* tab = dynamic_cast<OrganizeTab*>(app().tabs()->widget(shell::kOrganizeTab));
    return dynamic_cast<OrganizeCalendarBucket*>(tab->bucket("calendar"));
  }

  // The organize tab with the calendar's list shown and read.
  void ShowCalendar() {
    // If the organize tab is already current, Control+1 leaves it first, so Control+3 always
    // switches to it.
    if (app().tabs()->currentIndex() == shell::kOrganizeTab) Shortcut(Ctrl(Qt::Key_1));
    Shortcut(Ctrl(Qt::Key_3));
    auto* tab = dynamic_cast<OrganizeTab*>(app().tabs()->widget(shell::kOrganizeTab));
    // Row 0 of the bucket list is the calendar bucket. It is clicked only when some other bucket
    // is shown.
    if (tab->shown_bucket() != calendar()) testing::ClickRow(tab->list(), 0);
    ASSERT_FALSE(calendar()->list_view()->isHidden());
  }

  // The item's form, opened as search opens it.
  void Open(const std::string& id) {
    app().OpenItemInTab(shell::kOrganizeTab, id);
    ProcessEvents();
    ASSERT_FALSE(calendar()->form()->isHidden());
  }

  std::vector<std::string> Group(const std::string& group) {
    // The tree is computed for kNow, the moment the fixture set, so its groups match what the
    // window shows.
    auto tree = model().GetOrganizeCalendarTree({kNow});
    // A failed read or a missing group gives an empty list, so a caller's search for an id simply
    // fails.
    if (!tree || !tree->contains(group)) return {};
    return tree->at(group).ChildIds.value_or(std::vector<std::string>{});
  }

  int64_t VersionOf(const std::string& id) {
    auto item = model().GetOrganizeCalendarItem(id);
    // A failed read gives -2, so comparing a version before and after a save needs no separate
    // check.
    return item ? item->Version : -2;
  }

  QString ErrorText() {
    QMessageBox* box = app().error_dialog();
    // Gives empty text when no dialog exists or it is hidden, so tests can compare against the
    // expected message or test for emptiness.
    return box != nullptr && box->isVisible() ? box->text() : QString();
  }

  void CloseError() {
    // Escape is sent only while a dialog exists. ActivateWindow gives the main window the focus
    // back, so later shortcuts reach the form.
    if (app().error_dialog() != nullptr) Key(Qt::Key_Escape);
    ActivateWindow();
  }
};

// The form's own words for times it cannot take, in each language: why a
// text does not read, and an end before the start.
TEST_F(CalendarTest, TimesItCannotTakeAreToldInTheLanguage) {
  struct Words {
    std::string language;
    QString unreadable_start;
    QString end_before_start;
  };
  // One item serves every language. Both saves fail, so its record never changes between rounds.
  const std::string id = Clarified("Dentist", Decision::kCalendar);
  for (const Words& w : std::vector<Words>{
           {"de",
            "Ungültiger Beginn: Datum und Uhrzeit lassen sich nicht lesen: erwartet wird die Form "
            "JJJJ/MM/TT HH:MM",
            "Das Ende 2025/03/07 09:59 liegt vor dem Beginn 2025/03/07 10:00"},
           {"nl",
            "Ongeldig begin: datum en tijd zijn niet te lezen: verwacht wordt de vorm JJJJ/MM/DD "
            "UU:MM",
            "Het einde 2025/03/07 09:59 ligt vóór het begin 2025/03/07 10:00"}}) {
    SCOPED_TRACE(w.language);
    // The app is stopped before the language changes and started after, and the form is opened
    // again in the new language.
    Stop();
    set_language(w.language);
    Start();
    Unlock("secret");
    Open(id);
    // Dashes instead of slashes do not read, so the start is refused before the end is looked at.
    Retype(calendar()->starts(), "2025-03-07 10:00");
    Shortcut(Ctrl(Qt::Key_S));
    EXPECT_EQ(ErrorText(), w.unreadable_start);
    CloseError();
    Retype(calendar()->starts(), "2025/03/07 10:00");
    // With a start that reads, an end one minute earlier is refused with the two times echoed in
    // the message.
    Retype(calendar()->ends(), "2025/03/07 09:59");
    Shortcut(Ctrl(Qt::Key_S));
    EXPECT_EQ(ErrorText(), w.end_before_start);
    CloseError();
    // Escape leaves the form, so the next round starts from a restart with no form open.
    Key(Qt::Key_Escape);
  }
}

TEST_F(CalendarTest, StartAndEndTexts) {
  struct Case {
    const char* name;
    QString start, end;
    // Empty: saved; else the text of the error dialog.
    QString error;
    // A case that saves with no start or end expects a zero Time in the record.
    std::optional<Time> starts, ends;  // saved times (none: zero)
  };
  // Blanks around a time are accepted, both fields may be empty, and an end equal to the start is
  // accepted. "2025/02/30" has the right form, but its day does not exist.
  const std::vector<Case> cases = {
      {"both typed", "2025/03/07 09:30", "2025/03/07 10:15", "", Local(2025, 3, 7, 9, 30),
       Local(2025, 3, 7, 10, 15)},
      {"blanks around", "  2025/03/07 09:30 ", "", "", Local(2025, 3, 7, 9, 30), std::nullopt},
      {"both empty", "", "", "", std::nullopt, std::nullopt},
      {"end equals start", "2025/03/07 09:30", "2025/03/07 09:30", "", Local(2025, 3, 7, 9, 30),
       Local(2025, 3, 7, 9, 30)},
      {"dashes",
       "2025-03-07 09:30",
       "",
       "Invalid start: failed to read date and time: expected the form YYYY/MM/DD HH:MM",
       {},
       {}},
      {"no leading zeros",
       "7/3/2025",
       "",
       "Invalid start: failed to read date and time: expected the form YYYY/MM/DD HH:MM",
       {},
       {}},
      {"unreadable end",
       "2025/03/07 09:30",
       "tomorrow",
       "Invalid end: failed to read date and time: expected the form YYYY/MM/DD HH:MM",
       {},
       {}},
      {"no such day",
       "2025/02/30 09:30",
       "",
       "Invalid start: failed to read date and time: day out of range",
       {},
       {}},
      {"end before start",
       "2025/03/07 10:00",
       "2025/03/07 09:59",
       "The end 2025/03/07 09:59 lies before the start 2025/03/07 10:00",
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own new item, so a saved case cannot change what a later case finds.
    std::string id = Clarified(c.name, Decision::kCalendar);
    // The version from before the save lets a refused save be shown to have changed nothing in the
    // records.
    int64_t version = VersionOf(id);
    Open(id);
    // The location is typed every time, to check that a refused save keeps it in the form and a
    // good save stores it.
    Retype(calendar()->location(), "Room 4");
    Retype(calendar()->starts(), c.start);
    Retype(calendar()->ends(), c.end);
    Shortcut(Ctrl(Qt::Key_S));

    if (!c.error.isEmpty()) {
      // Shown in the error dialog; nothing sent; the form as typed.
      EXPECT_EQ(ErrorText(), c.error);
      EXPECT_EQ(VersionOf(id), version);
      EXPECT_FALSE(calendar()->form()->isHidden());
      EXPECT_EQ(calendar()->starts()->text(), c.start);
      EXPECT_EQ(calendar()->ends()->text(), c.end);
      EXPECT_EQ(calendar()->location()->text(), "Room 4");
      CloseError();
      // A refused save leaves the form open, so Escape closes it here. A good save closes the form
      // by itself.
      Key(Qt::Key_Escape);  // leaves the form
      continue;
    }
    EXPECT_TRUE(ErrorText().isEmpty()) << ErrorText().toStdString();
    EXPECT_TRUE(calendar()->form()->isHidden());
    auto item = model().GetOrganizeCalendarItem(id);
    ASSERT_TRUE(item);
    // value_or(Time()) turns an absent expected time into the zero Time the record holds.
    EXPECT_TRUE(item->StartsAt.Equal(c.starts.value_or(Time())));
    EXPECT_TRUE(item->EndsAt.Equal(c.ends.value_or(Time())));
    EXPECT_EQ(item->Location, "Room 4");
    // The planned group holds items with a start. Every case with an end also has a start, so the
    // end never decides the group.
    std::vector<std::string> group = Group(c.starts ? kPlanned : kUnplanned);
    EXPECT_NE(std::ranges::find(group, id), group.end());
    // Opened again, the entries show the saved times.
    Open(id);
    // Reopened entries show the trimmed text: "  2025/03/07 09:30 " comes back as "2025/03/07
    // 09:30", and an empty field stays empty.
    EXPECT_EQ(calendar()->starts()->text(), c.starts ? c.start.trimmed() : "");
    EXPECT_EQ(calendar()->ends()->text(), c.ends ? c.end.trimmed() : "");
    Key(Qt::Key_Escape);
  }
}

TEST_F(CalendarTest, PlannedItemsEarliestFirstWithTheirStart) {
  struct Planned {
    const char* outcome;
    QString start;
    QString shown;  // the row's value
  };
  // The items are made out of order so the tree must sort them. The Concert falls in the next
  // year, so its row also shows the year.
  const std::vector<Planned> planned = {
      {"Dentist", "2025/03/09 08:00", "Sun 9 Mar 08:00"},
      {"Concert", "2026/01/02 20:00", "Fri 2 Jan 2026 20:00"},
      {"Meeting", "2025/03/05 14:30", "Wed 5 Mar 14:30"},
      {"Today early", "2025/03/03 07:00", "Mon 3 Mar 07:00"},
  };
  std::vector<std::string> ids;
  for (const Planned& p : planned) {
    ids.push_back(Clarified(p.outcome, Decision::kCalendar));
    Open(ids.back());
    Retype(calendar()->starts(), p.start);
    Shortcut(Ctrl(Qt::Key_S));
    // ASSERT stops the test, because a refused save here would leave the form open for the next
    // item.
    ASSERT_TRUE(calendar()->form()->isHidden());
  }
  // Its start falls a week before kNow, before today.
  std::string past = Clarified("Last week", Decision::kCalendar);
  Open(past);
  Retype(calendar()->starts(), "2025/02/24 10:00");
  Shortcut(Ctrl(Qt::Key_S));
  std::string unplanned = Clarified("Some day", Decision::kCalendar);

  ShowCalendar();
  widgets::CustomTree* tree = calendar()->tree();
  // Clicking both group nodes opens them, so their children appear in ShownIds.
  testing::ClickNode(tree, kUnplanned);
  testing::ClickNode(tree, kPlanned);
  // Planned items are shown earliest start first: today 07:00 (ids[3]), Wed 5 Mar (ids[2]), Sun 9
  // Mar (ids[0]), then Jan 2026 (ids[1]). "Today early" is kept even though 07:00 is before kNow,
  // while the past item is left out.
  EXPECT_EQ(tree->ShownIds(), (std::vector<std::string>{kUnplanned, unplanned, kPlanned, ids[3],
                                                        ids[2], ids[0], ids[1]}));
  for (size_t i = 0; i < planned.size(); ++i) {
    EXPECT_EQ(tree->Row(ids[i]).value, planned[i].shown) << planned[i].outcome;
  }
  // The planned group's value counts its four items and leaves out the past one.
  EXPECT_EQ(tree->Row(kPlanned).value, "4");
  // An item with no start shows an empty value in its row.
  EXPECT_EQ(tree->Row(unplanned).value, "");

  // An item that started before today is in no group, but opens by its
  // identifier with its start and takes a new one.
  EXPECT_FALSE(tree->Contains(past));
  Open(past);
  EXPECT_EQ(calendar()->starts()->text(), "2025/02/24 10:00");
  // A start on Tuesday, after today, puts the item back in the tree at once after the save, with
  // no reopening.
  Retype(calendar()->starts(), "2025/03/04 10:00");
  Shortcut(Ctrl(Qt::Key_S));
  EXPECT_TRUE(tree->Contains(past));
  EXPECT_EQ(tree->Row(past).value, "Tue 4 Mar 10:00");
}

TEST_F(CalendarTest, EndCalendarOpensOneHourAfterThePickedStart) {
  std::string id = Clarified("Dentist", Decision::kCalendar);
  Open(id);
  widgets::DateTimeEntry* starts = calendar()->starts();
  widgets::DateTimeEntry* ends = calendar()->ends();

  // The picker is opened by method here. The key test further down opens it with F4 and Alt+Down.
  starts->OpenPicker();
  ProcessEvents();
  widgets::DateTimePicker* picker = starts->Picker();
  ASSERT_NE(picker, nullptr);
  QPushButton* day = nullptr;
  // This keeps the last cell button whose text is "12". Only the day number is checked afterwards.
  for (QWidget* cell : picker->Cells()) {
    auto* button = qobject_cast<QPushButton*>(cell);
    if (button != nullptr && button->text() == "12") day = button;
  }
  ASSERT_NE(day, nullptr);
  QTest::mouseClick(day, Qt::LeftButton);
  ProcessEvents();
  // The picker pointer is read again after the day click rather than reusing the earlier one.
  picker = starts->Picker();
  picker->HourField()->SetText("14");
  picker->MinuteField()->SetText("30");
  QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
  ProcessEvents();
  // OK closes the picker, so Picker() gives null afterwards.
  ASSERT_EQ(starts->Picker(), nullptr);

  Time picked = starts->time();
  ASSERT_FALSE(picked.IsZero());
  EXPECT_EQ(picked.Day(), 12);
  EXPECT_EQ(picked.Hour(), 14);
  EXPECT_EQ(picked.Minute(), 30);
  EXPECT_EQ(starts->text(), widgets::FormatDateTimeText(picked));
  // Picking a start sets the End entry's default to one hour later: 14:30 on the 12th gives 15:30.
  EXPECT_TRUE(ends->default_time().Equal(picked.Add(kHour)));

  // With no end typed, the End calendar starts there.
  ends->OpenPicker();
  ProcessEvents();
  ASSERT_NE(ends->Picker(), nullptr);
  EXPECT_TRUE(ends->Picker()->time().Equal(picked.Add(kHour)));
  // Pressing OK without changing anything accepts the default time the picker opened at, and the
  // End entry shows it as text.
  QTest::mouseClick(ends->Picker()->OkButton(), Qt::LeftButton);
  ProcessEvents();
  EXPECT_EQ(ends->text(), widgets::FormatDateTimeText(picked.Add(kHour)));

  // Focus goes back to the window and to an entry of the form, so Control+S reaches the form after
  // the picker dialogs.
  ActivateWindow();
  calendar()->location()->setFocus();
  Shortcut(Ctrl(Qt::Key_S));
  auto item = model().GetOrganizeCalendarItem(id);
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->StartsAt.Equal(picked));
  EXPECT_TRUE(item->EndsAt.Equal(picked.Add(kHour)));
}

// The Start and End entries pass the window's keys on as the form's other
// entries do (Escape walks back, Control+1 to 5 choose a tab, Control+F goes
// to the search field, Control+Q closes the window) and keep their own:
// typing, F4 and Alt+Down.
TEST_F(CalendarTest, StartAndEndPassTheWindowsKeysOnAndKeepTheirOwn) {
  std::string id = Clarified("Dentist", Decision::kCalendar);
  widgets::SearchEntry* search = app().toolbar()->search_field();
  // The same checks run for each entry, with the item reopened at the start of each round.
  for (widgets::DateTimeEntry* entry : {calendar()->starts(), calendar()->ends()}) {
    SCOPED_TRACE(entry == calendar()->starts() ? "Start" : "End");
    Open(id);
    Retype(entry, "2025/03/07 09:30");
    EXPECT_EQ(entry->text(), "2025/03/07 09:30");
    // F4 and Alt+Down each open the picker dialog. Rejecting it closes only the dialog, and the
    // form stays open.
    for (QKeyCombination opens : {QKeyCombination(Qt::Key_F4), Qt::AltModifier | Qt::Key_Down}) {
      Key(opens.key(), opens.keyboardModifiers());
      ASSERT_NE(entry->PickerDialog(), nullptr);
      entry->PickerDialog()->reject();
      ProcessEvents();
      ActivateWindow();
      EXPECT_FALSE(calendar()->form()->isHidden());
    }

    // Control+1 to Control+kTabCount each select their tab, even with focus in the entry. After
    // another tab, Control+3 goes back to organize, and the form is still open there.
    for (int tab = 0; tab < shell::kTabCount; ++tab) {
      entry->setFocus();
      Shortcut(Ctrl(Qt::Key(Qt::Key_1 + tab)));
      EXPECT_EQ(app().tabs()->currentIndex(), tab);
      if (tab != shell::kOrganizeTab) Shortcut(Ctrl(Qt::Key_3));
    }
    ASSERT_FALSE(calendar()->form()->isHidden());

    entry->setFocus();
    Shortcut(Ctrl(Qt::Key_F));
    // Control+F moves the focus to the search field, so the typed text lands there and the entry
    // keeps its time.
    EXPECT_EQ(FocusedWidget(), search);
    Type("dentist");
    EXPECT_EQ(search->text(), "dentist");
    EXPECT_EQ(entry->text(), "2025/03/07 09:30");
    search->clear();

    entry->setFocus();
    // Escape from inside the entry leaves the form for the calendar's list, as it does from the
    // other entries.
    Key(Qt::Key_Escape);
    EXPECT_TRUE(calendar()->form()->isHidden());
    EXPECT_FALSE(calendar()->list_view()->isHidden());
  }
  Open(id);
  calendar()->ends()->setFocus();
  // Control+Q from the End entry closes the main window.
  Shortcut(Ctrl(Qt::Key_Q));
  EXPECT_FALSE(app().window()->isVisible());
}

TEST_F(CalendarTest, SaveLabelAndTitles) {
  std::string id = Clarified("Dentist", Decision::kCalendar);
  ShowCalendar();
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize Calendar");
  Open(id);
  // The mark follows the S that Control+S uses.
  EXPECT_EQ(calendar()->form()->save_button()->text(), QString("S\u0332ave"));
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize Calendar: Dentist");
  // Back on the list, the title is the list's own, in every language.
  Key(Qt::Key_Escape);
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize Calendar");
}

}  // namespace
}  // namespace tarnwick::screens
