// The entries' shortcuts and key hooks, driven by real key events through a
// window that has QShortcuts of its own.
#include "widgets/entries.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>
#include <string>

#include "widgets/datetime_entry.h"
#include "widgets/widgets_fixture.h"

namespace tarnwick::widgets {
namespace {

using testing::TestWindow;

// ---- Shortcuts: the same rules for every entry ----

struct Made {
  // The widget that is focused and receives the key presses.
  QWidget* widget;
  // The same entry seen through Shortcuttable; every kind below passes one pointer as both fields.
  Shortcuttable* shortcuts;
  // Reads the entry's text, since the kinds name that getter either text() or Text().
  std::function<QString()> text;
};

// One parameter of EntryShortcutTest: a name for the test and a way to build that entry in a
// window.
struct EntryKind {
  std::string name;
  std::function<Made(TestWindow&)> make;
};

// Makes googletest print a parameter as its name instead of its raw bytes.
void PrintTo(const EntryKind& kind, std::ostream* out) { *out << kind.name; }

std::vector<EntryKind> EntryKinds() {
  return {
      {"CustomEntry",
       [](TestWindow& w) {
         // Add returns the pointer with its own type, so it serves both as the widget and as the
         // Shortcuttable.
         auto* e = w.Add(new CustomEntry());
         return Made{e, e, [e] { return e->text(); }};
       }},
      {"CustomTextArea",
       [](TestWindow& w) {
         auto* e = w.Add(new CustomTextArea());
         return Made{e, e, [e] { return e->Text(); }};
       }},
      {"CustomSelectEntry",
       [](TestWindow& w) {
         auto* e = w.Add(new CustomSelectEntry({"Home", "Work"}));
         return Made{e, e, [e] { return e->Text(); }};
       }},
      {"SearchEntry",
       [](TestWindow& w) {
         auto* e = w.Add(new SearchEntry());
         return Made{e, e, [e] { return e->text(); }};
       }},
      {"DateTimeEntry",
       [](TestWindow& w) {
         auto* e = w.Add(new DateTimeEntry(1, &w));
         return Made{e, e, [e] { return e->text(); }};
       }},
  };
}

class EntryShortcutTest : public ::testing::TestWithParam<EntryKind> {
 protected:
  // Every parameterized test starts with the entry focused; the assertion stops a test whose focus
  // did not land, since Press sends to the focused widget.
  void SetUp() override {
    made_ = GetParam().make(window_);
    window_.ShowWithFocus(made_.widget);
    ASSERT_EQ(QApplication::focusWidget(), made_.widget);
  }

  // Sends the key to whatever has the focus at that moment, so a shortcut is tested through real
  // focus routing rather than by calling the entry directly.
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
  }

  TestWindow window_;
  // Points into the widgets added to window_.
  Made made_;
};

TEST_P(EntryShortcutTest, FocusedEntryRunsItsBindingInsteadOfTheWindowShortcut) {
  int saved = 0;
  made_.shortcuts->AddShortcut(Qt::ControlModifier | Qt::Key_S, [&] { ++saved; });
  Press(Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(saved, 1);
  // Fired counts how often the window's own shortcut with that key text went off.
  EXPECT_EQ(window_.Fired("Ctrl+S"), 0);
}

TEST_P(EntryShortcutTest, UnboundControlKeysStayWithTheEntry) {
  // The window's shortcuts act only while no entry has the focus.
  Press(Qt::Key_Q, Qt::ControlModifier);
  Press(Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(window_.Fired("Ctrl+Q"), 0);
  EXPECT_EQ(window_.Fired("Ctrl+R"), 0);
  // The control keys also left no characters in the entry.
  EXPECT_EQ(made_.text(), "");
}

// Binding the same key twice does not replace the first callback; only the first one runs.
TEST_P(EntryShortcutTest, FirstBindingOfAShortcutWins) {
  int first = 0, second = 0;
  made_.shortcuts->AddShortcut(Qt::ControlModifier | Qt::Key_S, [&] { ++first; });
  made_.shortcuts->AddShortcut(Qt::ControlModifier | Qt::Key_S, [&] { ++second; });
  Press(Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

// A Ctrl+Alt+F binding ignores Ctrl+F, and a Ctrl+F binding ignores Ctrl+Alt+F: extra or missing
// modifiers never match.
TEST_P(EntryShortcutTest, ModifiersMustMatchExactly) {
  int with_alt = 0, plain = 0;
  made_.shortcuts->AddShortcut(Qt::ControlModifier | Qt::AltModifier | Qt::Key_F,
                               [&] { ++with_alt; });
  Press(Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(with_alt, 0);
  made_.shortcuts->AddShortcut(Qt::ControlModifier | Qt::Key_F, [&] { ++plain; });
  Press(Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(with_alt, 1);
  EXPECT_EQ(plain, 0);
  Press(Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(plain, 1);
}

TEST_P(EntryShortcutTest, StandardEditShortcutsStayTheEntrysOwn) {
  int bound = 0;
  made_.shortcuts->AddShortcut(Qt::ControlModifier | Qt::Key_A, [&] { ++bound; });
  made_.shortcuts->AddShortcut(Qt::ControlModifier | Qt::Key_C, [&] { ++bound; });
  QApplication::clipboard()->clear();
  // A date-time text, so that every kind, the date-time entry included, takes the typed
  // characters.
  QTest::keyClicks(QApplication::focusWidget(), "2025/03/07 09:30");
  Press(Qt::Key_A, Qt::ControlModifier);
  Press(Qt::Key_C, Qt::ControlModifier);
  // Select-all and copy were bound, yet the entry's own editing ran and neither binding did.
  EXPECT_EQ(bound, 0);
  // The clipboard holds the whole text, so select-all and copy both acted.
  EXPECT_EQ(QApplication::clipboard()->text(), "2025/03/07 09:30");
  // Cut empties the entry, paste puts the text back.
  Press(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(made_.text(), "");
  Press(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(made_.text(), "2025/03/07 09:30");
}

TEST_P(EntryShortcutTest, KeypadDigitMatchesTheDigit) {
  int tab = 0;
  made_.shortcuts->AddShortcut(Qt::ControlModifier | Qt::Key_1, [&] { ++tab; });
  // The keypad modifier is ignored when matching, so the keypad 1 fires the Ctrl+1 binding.
  Press(Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(tab, 1);
}

// Each instance is named after its kind, so failures read as
// Entries/EntryShortcutTest.Test/CustomEntry and so on.
INSTANTIATE_TEST_SUITE_P(Entries, EntryShortcutTest, ::testing::ValuesIn(EntryKinds()),
                         [](const auto& info) { return info.param.name; });

TEST(EntryShortcutTest, WindowShortcutsActWhileNoEntryHasTheFocus) {
  TestWindow window;
  auto* entry = window.Add(new CustomEntry());
  int saved = 0;
  entry->AddShortcut(Qt::ControlModifier | Qt::Key_S, [&] { ++saved; });
  auto* button = window.Add(new QPushButton("button"));
  window.ShowWithFocus(button);
  // With the button focused, the window's Ctrl+S fires once and the entry's own Ctrl+S binding
  // does not run.
  QTest::keyClick(button, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(window.Fired("Ctrl+S"), 1);
  EXPECT_EQ(saved, 0);
}

// ---- Key hooks ----

// Records the named keys a hook saw; accepts Escape, as a back step does.
struct Hook {
  // The key codes in the order the hook received them.
  std::vector<int> keys;
  // Set to false to leave Escape unaccepted, as a hook that does not handle it would.
  bool accept_escape = true;
  KeyHook Make() {
    // The callback captures this, so the Hook must stay alive for as long as the entry can still
    // deliver keys to it.
    return [this](QKeyEvent* event) {
      keys.push_back(event->key());
      // Every other key is left unaccepted, so the entry goes on with its own handling.
      if (event->key() == Qt::Key_Escape && accept_escape) event->accept();
    };
  }
};

TEST(CustomEntryHookTest, HookAddsToTheEntrysOwnHandling) {
  TestWindow window;
  auto* entry = window.Add(new CustomEntry());
  Hook hook;
  entry->SetOnTypedKey(hook.Make());
  QSignalSpy returned(entry, &QLineEdit::returnPressed);
  window.ShowWithFocus(entry);

  // Typed characters are not reported to the hook, which is why only Left and Return appear below.
  QTest::keyClicks(entry, "ab");
  QTest::keyClick(entry, Qt::Key_Left);
  QTest::keyClick(entry, Qt::Key_Return);

  // Typed characters go to the text only; named keys to the hook and then
  // to the entry: the cursor moved and Return still submitted.
  EXPECT_EQ(hook.keys, (std::vector<int>{Qt::Key_Left, Qt::Key_Return}));
  EXPECT_EQ(entry->text(), "ab");
  // Left moved the cursor from after "b" (position 2) to 1.
  EXPECT_EQ(entry->cursorPosition(), 1);
  EXPECT_EQ(returned.count(), 1);
}

TEST(CustomEntryHookTest, EscapeHandledByTheHookNeverReachesTheWindow) {
  TestWindow window;
  auto* entry = window.Add(new CustomEntry());
  Hook hook;
  entry->SetOnTypedKey(hook.Make());
  window.ShowWithFocus(entry);
  QTest::keyClick(entry, Qt::Key_Escape);
  EXPECT_EQ(hook.keys, std::vector<int>{Qt::Key_Escape});
  // Reached tells whether a key got through to the window's own handling.
  EXPECT_FALSE(window.Reached(Qt::Key_Escape));
}

// An Escape that neither a hook nor the entry handled stays unaccepted, for
// the widgets around the entry: a dialog closes on it. It is no back step:
// the main window takes Escape as one only while no widget has the focus
// (shell/tarnwick.h), and here neither entry nor date-time entry has a
// hook.
TEST(CustomEntryHookTest, EscapeNobodyHandledIsLeftToTheWidgetsAround) {
  TestWindow window;
  auto* with_hook = window.Add(new CustomEntry());
  auto* without_hook = window.Add(new CustomEntry());
  auto* date_time = window.Add(new DateTimeEntry(1, &window));
  Hook hook;
  // This hook sees Escape but leaves it unaccepted.
  hook.accept_escape = false;
  with_hook->SetOnTypedKey(hook.Make());
  window.ShowWithFocus(with_hook);
  QTest::keyClick(with_hook, Qt::Key_Escape);
  EXPECT_EQ(hook.keys, std::vector<int>{Qt::Key_Escape});
  // KeysReached lists, in order, the keys that got through to the window.
  EXPECT_EQ(window.KeysReached(), std::vector<int>{Qt::Key_Escape});
  // The entry without a hook and the date-time entry pass Escape on too, which makes three in all.
  for (QWidget* entry : std::vector<QWidget*>{without_hook, date_time}) {
    entry->setFocus();
    QTest::keyClick(entry, Qt::Key_Escape);
  }
  EXPECT_EQ(window.KeysReached(),
            (std::vector<int>{Qt::Key_Escape, Qt::Key_Escape, Qt::Key_Escape}));
}

TEST(CustomEntryHookTest, SecondHookReplacesTheFirst) {
  TestWindow window;
  auto* entry = window.Add(new CustomEntry());
  Hook first, second;
  // The setter is called through the Inputable interface, and the second call replaces the first
  // hook.
  Inputable* input = entry;
  input->SetOnTypedKey(first.Make());
  input->SetOnTypedKey(second.Make());
  window.ShowWithFocus(entry);
  QTest::keyClick(entry, Qt::Key_Escape);
  EXPECT_TRUE(first.keys.empty());
  EXPECT_EQ(second.keys.size(), 1u);
}

TEST(CustomTextAreaHookTest, ReturnReachesHookAndStillStartsANewLine) {
  TestWindow window;
  auto* area = window.Add(new CustomTextArea());
  Hook hook;
  area->SetOnTypedKey(hook.Make());
  window.ShowWithFocus(area);
  QTest::keyClicks(area, "a");
  QTest::keyClick(area, Qt::Key_Return);
  QTest::keyClicks(area, "b");
  QTest::keyClick(area, Qt::Key_Escape);
  EXPECT_EQ(hook.keys, (std::vector<int>{Qt::Key_Return, Qt::Key_Escape}));
  // The hook saw Return, yet the text area still started a new line.
  EXPECT_EQ(area->Text(), "a\nb");
  EXPECT_FALSE(window.Reached(Qt::Key_Escape));
}

// The spy is attached after the first SetText, so only the later calls are counted: the identical
// text emits no textChanged and a different one emits exactly one.
TEST(CustomTextAreaTest, SettingTheSameTextChangesNothing) {
  CustomTextArea area;
  area.SetText("first line\nsecond");
  QSignalSpy changed(&area, &QPlainTextEdit::textChanged);
  area.SetText("first line\nsecond");
  EXPECT_EQ(changed.count(), 0);
  area.SetText("other");
  EXPECT_EQ(changed.count(), 1);
}

// ---- Text limits: pastes and drops that would make a text too long ----

// Records what the kit reports as too long.
struct TooLongReports {
  TooLongReports() {
    // Entry and message are pushed together, so the same index in both vectors describes one
    // report.
    SetTooLongReporter([this](QWidget* entry, const QString& message) {
      entries.push_back(entry);
      messages.push_back(message);
    });
  }
  // Puts back an empty reporter so that reports after this object is gone have nowhere to land.
  ~TooLongReports() { SetTooLongReporter({}); }
  std::vector<QWidget*> entries;
  std::vector<QString> messages;
};

// Ways to put a text into the focused entry: the paste keys, the context
// menu's Paste and a drop.
struct Insertion {
  const char* name;
  std::function<void(QWidget*, const QString&)> insert;
};

std::vector<Insertion> Insertions() {
  // Every way but the drop goes through the system clipboard, so each one sets it first.
  auto clip = [](const QString& text) { QApplication::clipboard()->setText(text); };
  return {
      {"Control+V",
       [clip](QWidget* w, const QString& text) {
         clip(text);
         QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
       }},
      {"Shift+Insert",
       [clip](QWidget* w, const QString& text) {
         clip(text);
         QTest::keyClick(w, Qt::Key_Insert, Qt::ShiftModifier);
       }},
      {"context menu",
       [clip](QWidget* w, const QString& text) {
         clip(text);
         // A keyboard-triggered context-menu event at (2, 2) opens the widget's standard menu.
         QContextMenuEvent menu_event(QContextMenuEvent::Keyboard, QPoint(2, 2),
                                      w->mapToGlobal(QPoint(2, 2)));
         QApplication::sendEvent(w, &menu_event);
         QAction* paste = nullptr;
         // The menu that opened is found among the visible top-level widgets; its action whose
         // text starts with "&Paste" is triggered and the menu closed.
         for (QWidget* top : QApplication::topLevelWidgets()) {
           auto* menu = qobject_cast<QMenu*>(top);
           if (menu == nullptr || !menu->isVisible()) continue;
           for (QAction* action : menu->actions()) {
             if (action->text().startsWith("&Paste")) paste = action;
           }
           if (paste != nullptr) paste->trigger();
           menu->close();
         }
         // Fails the case if no visible menu offered a Paste action.
         ASSERT_NE(paste, nullptr);
       }},
      {"drop",
       [](QWidget* entry, const QString& text) {
         // A scroll area takes drops on its viewport.
         QWidget* w = entry;
         // CustomTextArea is a scroll area (it is cast to QPlainTextEdit further down), so its
         // drop events are sent to the viewport instead.
         if (auto* area = qobject_cast<QAbstractScrollArea*>(entry)) w = area->viewport();
         QMimeData data;
         data.setText(text);
         QPoint at(2, 2);
         // Enter, move and drop are sent in the order a real drag delivers them.
         QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(w, &enter);
         QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(w, &move);
         QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(w, &drop);
       }},
  };
}

struct LimitedEntry {
  std::string name;
  // Makes the entry with a limit of 10 characters and gives its text.
  std::function<std::pair<QWidget*, std::function<QString()>>(TestWindow&)> make;
};

std::vector<LimitedEntry> LimitedEntries() {
  return {
      {"CustomEntry",
       [](TestWindow& w) {
         auto* e = w.Add(new CustomEntry());
         e->SetMaxChars(10);
         // The explicit template arguments turn the lambda into the std::function the pair holds.
         return std::make_pair<QWidget*, std::function<QString()>>(e, [e] { return e->text(); });
       }},
      {"CustomTextArea",
       [](TestWindow& w) {
         auto* e = w.Add(new CustomTextArea());
         e->SetMaxChars(10);
         return std::make_pair<QWidget*, std::function<QString()>>(e, [e] { return e->Text(); });
       }},
  };
}

// A paste or drop that fits goes in; one that would pass the limit is
// refused whole and reported, never cut. Characters are code points: ten
// emoji (twenty UTF-16 units) fit a limit of ten.
TEST(EntryTextLimitTest, InsertionsPastTheLimitAreRefusedWholeAndReported) {
  // One code point that takes two UTF-16 units, so ten of them are twenty units.
  const QString emoji = QString::fromUtf8("\U0001F600");
  for (const LimitedEntry& kind : LimitedEntries()) {
    for (const Insertion& way : Insertions()) {
      SCOPED_TRACE(kind.name + " " + way.name);
      // A fresh window and entry for each pairing, so no text or report carries over.
      TestWindow window;
      auto [entry, text] = kind.make(window);
      window.ShowWithFocus(entry);
      TooLongReports reports;
      QTest::keyClicks(entry, "abcd");
      // 4 typed plus 7 inserted is 11, one past the limit of 10.
      way.insert(entry, "efghijk");  // 11 characters
      EXPECT_EQ(text(), "abcd");
      // The refusal is reported exactly once and names the entry it happened in.
      ASSERT_EQ(reports.messages.size(), 1u);
      EXPECT_EQ(reports.entries[0], entry);
      EXPECT_EQ(reports.messages[0],
                "The text is too long: this field holds at most 10 characters.");
      // 4 plus 6 is exactly 10, which is accepted without a new report.
      way.insert(entry, "efghij");  // 10
      EXPECT_EQ(text().size(), 10);
      EXPECT_EQ(reports.messages.size(), 1u);

      // Clears through the base widget class: a CustomEntry is a QLineEdit and a CustomTextArea is
      // a QPlainTextEdit.
      if (auto* line = qobject_cast<QLineEdit*>(entry)) {
        line->clear();
      } else {
        qobject_cast<QPlainTextEdit*>(entry)->clear();
      }
      // Twenty UTF-16 units go in, so the limit counts code points and not units.
      way.insert(entry, emoji.repeated(10));
      EXPECT_EQ(text(), emoji.repeated(10));
      EXPECT_EQ(reports.messages.size(), 1u);
    }
  }
}

// A selection is replaced, so its characters make room.
TEST(EntryTextLimitTest, ASelectionMakesRoomAndHugePastesAreRefusedAtOnce) {
  TestWindow window;
  auto* entry = window.Add(new CustomEntry());
  auto* area = window.Add(new CustomTextArea());
  window.ShowWithFocus(entry);
  TooLongReports reports;
  entry->SetMaxChars(5);
  entry->setText("12345");
  // Selects "234"; pasting three characters over three selected ones leaves 5, which fits.
  entry->setSelection(1, 3);
  QApplication::clipboard()->setText("abc");
  QTest::keyClick(entry, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(entry->text(), "1abc5");

  // Fifty million characters into a description: refused, nothing laid out.
  area->setFocus();
  QApplication::clipboard()->setText(QString(50'000'000, QChar('x')));
  QTest::keyClick(area, Qt::Key_V, Qt::ControlModifier);
  // Emptying the clipboard keeps the fifty million characters from staying around for the tests
  // that follow.
  QApplication::clipboard()->clear();
  EXPECT_TRUE(area->Text().isEmpty());
  ASSERT_EQ(reports.messages.size(), 1u);
  EXPECT_EQ(reports.messages[0],
            "The text is too long: this field holds at most 100,000 characters.");
}

// Nothing is cut: the one-line entry shows a long text put in whole (a
// QLineEdit cuts at 32,767 units by itself), and typing past the limit goes
// on (the command that saves the text refuses it instead).
TEST(EntryTextLimitTest, TextsPutInOrTypedAreNeverCut) {
  CustomEntry entry;
  const QString long_text(40000, QChar('y'));
  // 40,000 characters is past the 32,767-unit cut the comment above mentions.
  entry.setText(long_text);
  EXPECT_EQ(entry.text(), long_text);
  // Without SetMaxChars the limits are kEntryMaxChars for a one-line entry and kTextAreaMaxChars
  // for a text area.
  EXPECT_EQ(entry.MaxChars(), kEntryMaxChars);
  EXPECT_EQ(CustomTextArea().MaxChars(), kTextAreaMaxChars);

  TestWindow window;
  auto* typed = window.Add(new CustomEntry());
  typed->SetMaxChars(3);
  window.ShowWithFocus(typed);
  // Typing six characters with a limit of three keeps all six: the limit acts only on pastes and
  // drops.
  QTest::keyClicks(typed, "abcdef");
  EXPECT_EQ(typed->text(), "abcdef");
}

TEST(CustomSelectEntryHookTest, HookSeesArrowsAndTheEntryStillSteps) {
  TestWindow window;
  auto* select = window.Add(new CustomSelectEntry({"Home", "Work"}));
  Hook hook;
  select->SetOnTypedKey(hook.Make());
  window.ShowWithFocus(select);
  QTest::keyClick(select, Qt::Key_Down);
  QTest::keyClick(select, Qt::Key_Escape);
  EXPECT_EQ(hook.keys, (std::vector<int>{Qt::Key_Down, Qt::Key_Escape}));
  // The hook saw Down, yet the entry still stepped to the first option, Home.
  EXPECT_EQ(select->Text(), "Home");
  EXPECT_FALSE(window.Reached(Qt::Key_Escape));
}

TEST(CustomSelectEntryTest, TypedTextIsKeptAsTyped) {
  TestWindow window;
  auto* select = window.Add(new CustomSelectEntry({"Home", "Homework"}));
  window.ShowWithFocus(select);
  QTest::keyClicks(select, "Ho");
  QTest::keyClick(select, Qt::Key_Return);
  // No completion behind the user's back, and no new suggestion.
  EXPECT_EQ(select->Text(), "Ho");
  EXPECT_EQ(select->Options(), (QStringList{"Home", "Homework"}));
}

TEST(CustomSelectEntryTest, NewOptionsKeepTheTextSilently) {
  CustomSelectEntry select;
  EXPECT_EQ(select.Text(), "");
  select.SetText("typed");
  // The spy is attached after the first SetText; new options and the same text set again emit no
  // editTextChanged.
  QSignalSpy changed(&select, &QComboBox::editTextChanged);
  select.SetOptions({"Alpha", "Beta"});
  select.SetText("typed");
  EXPECT_EQ(select.Text(), "typed");
  EXPECT_EQ(select.Options(), (QStringList{"Alpha", "Beta"}));
  EXPECT_EQ(changed.count(), 0);
  // An empty list of options clears them and still keeps the text.
  select.SetOptions({});
  EXPECT_TRUE(select.Options().isEmpty());
  EXPECT_EQ(select.Text(), "typed");
}

// On a SearchEntry the hook takes the place of the entry's own handling: keys it neither handles
// nor passes on have no effect.
TEST(SearchEntryHookTest, KeyTheHookIgnoresChangesNothing) {
  TestWindow window;
  auto* search = window.Add(new SearchEntry());
  std::vector<int> seen;
  search->SetOnTypedKey([&](QKeyEvent* event) { seen.push_back(event->key()); });
  QSignalSpy returned(search, &QLineEdit::returnPressed);
  window.ShowWithFocus(search);
  QTest::keyClicks(search, "milk");
  QTest::keyClick(search, Qt::Key_Left);
  QTest::keyClick(search, Qt::Key_Backspace);
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_EQ(seen, (std::vector<int>{Qt::Key_Left, Qt::Key_Backspace, Qt::Key_Return}));
  EXPECT_EQ(search->text(), "milk");
  // The cursor is still at 4, after "milk": neither Left nor Backspace acted, and Return emitted
  // nothing.
  EXPECT_EQ(search->cursorPosition(), 4);
  EXPECT_EQ(returned.count(), 0);
}

TEST(SearchEntryHookTest, HookPassesKeysOnThroughDefaultKey) {
  TestWindow window;
  auto* search = window.Add(new SearchEntry());
  // The hook handles Escape itself and hands every other key to DefaultKey, the entry's own
  // handling.
  search->SetOnTypedKey([&](QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
      search->clear();
      event->accept();
    } else {
      search->DefaultKey(event);
    }
  });
  window.ShowWithFocus(search);
  QTest::keyClicks(search, "milk");
  QTest::keyClick(search, Qt::Key_Left);
  QTest::keyClick(search, Qt::Key_Backspace);
  // Left moved the cursor from 4 to 3, and Backspace removed the "l" before it, leaving "mik" with
  // the cursor at 2.
  EXPECT_EQ(search->text(), "mik");
  EXPECT_EQ(search->cursorPosition(), 2);
  QTest::keyClick(search, Qt::Key_Escape);
  EXPECT_EQ(search->text(), "");
  EXPECT_FALSE(window.Reached(Qt::Key_Escape));
}

}  // namespace
}  // namespace tarnwick::widgets
