// The kit's text entries: Qt's entries with custom shortcuts and key hooks.
//
// Every entry runs its own shortcut bindings while it has the focus and
// claims every Control key from the window (see keys.h for the rules). They
// differ in what their key hook may do with a named key:
//
//   widget               named key (Escape, Return, arrows, ...)
//   CustomEntry          the hook, then always the entry's own handling
//   CustomTextArea       the hook, then always the entry's own handling
//   CustomSelectEntry    the hook, then always the entry's own handling
//   SearchEntry          the hook alone; it calls DefaultKey to pass a key on
//
// So a hook can add behaviour to a CustomEntry (Return still submits, the
// arrows still move the cursor) but cannot suppress it. A hook that handled
// a key accepts the event; Escape accepted so never also reaches the window.
//
// A screen's entry, with the screen's Save shortcut, the window's global
// shortcuts and the Escape back step:
//
//   auto* outcome = new widgets::CustomEntry(parent);
//   outcome->setPlaceholderText(widgets::Tr("outcome.placeholder", "Outcome"));
//   outcome->AddShortcut(Qt::ControlModifier | Qt::Key_S, save_action);
//   app.AddGlobalShortcuts({outcome});
//   app.AddEscapeHandler({outcome});   // its hook accepts the Escape it runs
//   connect(outcome, &QLineEdit::textChanged, ...);
//
// Putting in the text an entry already holds emits no change signal (Qt's
// QLineEdit and QComboBox behave so; CustomTextArea::SetText makes the
// multi-line entry behave alike). A text put in with SetText shows from its
// start, the cursor before its first character, however long it is (Qt
// leaves the cursor, and with it the view, at the text's end).
//
// Text limits. CustomEntry and CustomTextArea hold at most MaxChars()
// characters (Unicode code points) as far as pasting and dropping go: a
// paste or drop that would make the text longer is refused whole, at once
// (however large, it never reaches the text layout), and reported through
// the reporter set with SetTooLongReporter. Nothing is ever cut: typing
// may go past the limit, and a longer text put in by the program is shown
// whole; the command that saves it is refused by the core instead.
//
//   description->SetMaxChars(kMaxDescriptionChars);
//   SetTooLongReporter([&](QWidget*, const QString& message) { ShowError(message); });
#ifndef TARNWICK_WIDGETS_ENTRIES_H_
#define TARNWICK_WIDGETS_ENTRIES_H_

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QStringView>
#include <functional>

#include "widgets/input.h"
#include "widgets/keys.h"

namespace tarnwick::widgets {

// The default limits: a one-line entry and a multi-line one.
inline constexpr qsizetype kEntryMaxChars = 1000;
inline constexpr qsizetype kTextAreaMaxChars = 100000;

// Told when an entry refuses a paste or drop that would make its text longer
// than its limit; `message` says so in the user's language ("The text is too
// long: this field holds at most 1,000 characters."). Without a reporter the
// refusal is only logged. The one reporter of the program; an empty
// function removes it.
using TooLongReporter = std::function<void(QWidget* entry, const QString& message)>;
void SetTooLongReporter(TooLongReporter reporter);

// The number of characters (code points) of `text`; a lone surrogate counts
// as one.
qsizetype CharCount(QStringView text);

// A one-line text entry.
class CustomEntry : public HookedEntry<QLineEdit> {
  Q_OBJECT

 public:
  explicit CustomEntry(QWidget* parent = nullptr);

  // Replaces the text and shows it from its start.
  void SetText(const QString& text);

  qsizetype MaxChars() const { return max_chars_; }
  void SetMaxChars(qsizetype max_chars) { max_chars_ = max_chars; }

  // Pastes the clipboard's text in place of the selection, unless that makes
  // the text too long (what Control+V, Shift+Insert and the context menu's
  // Paste do).
  void PasteChecked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Whether `inserted` in place of the selection keeps the text within the
  // limit; reports it when not.
  bool Fits(const QString& inserted);

  qsizetype max_chars_ = kEntryMaxChars;
};

// A multi-line text entry with word wrapping, used for descriptions and
// actions. Tab moves the focus on (a tab character is rarely wanted there);
// Return starts a new line.
class CustomTextArea : public HookedEntry<QPlainTextEdit> {
  Q_OBJECT

 public:
  explicit CustomTextArea(QWidget* parent = nullptr);

  QString Text() const { return toPlainText(); }
  // Replaces the text (the same text emits nothing) and shows it from its
  // start: the cursor before the first character, scrolled to the top.
  void SetText(const QString& text);

  qsizetype MaxChars() const { return max_chars_; }
  void SetMaxChars(qsizetype max_chars) { max_chars_ = max_chars; }

 protected:
  // Every paste and drop comes through here.
  void insertFromMimeData(const QMimeData* source) override;

 private:
  qsizetype max_chars_ = kTextAreaMaxChars;
};

// An entry with a drop-down of suggested texts (an editable QComboBox): the
// user types any text or picks a suggestion (the arrow button, Alt+Down or
// F4 open the list; Up and Down step through it). Typed text is never
// completed behind the user's back, and Return never adds the text to the
// suggestions. Listen to QComboBox::editTextChanged for changes.
class CustomSelectEntry : public HookedEntry<QComboBox> {
  Q_OBJECT

 public:
  explicit CustomSelectEntry(const QStringList& options = {}, QWidget* parent = nullptr);

  // Replaces the suggestions; the text stays as it is and no change signal
  // is emitted.
  void SetOptions(const QStringList& options);
  QStringList Options() const;

  QString Text() const { return currentText(); }
  // Replaces the text and shows it from its start.
  void SetText(const QString& text);
  void SetPlaceholder(const QString& text);
};

// The toolbar's search field: its hook receives every named key and decides
// alone; DefaultKey hands a key to the field's own handling. Without a hook
// (before the toolbar sets one) the field handles its keys itself.
class SearchEntry : public RoutedEntry<QLineEdit> {
  Q_OBJECT

 public:
  explicit SearchEntry(QWidget* parent = nullptr);

  void SetOnTypedKey(KeyHook hook) { hook_ = std::move(hook); }
  // A named key: the hook alone.
  void TypedKey(QKeyEvent* event);
  // The field's own handling of a key (cursor movement, deletion, Return
  // submitting the field), for a hook that does not handle the key itself.
  void DefaultKey(QKeyEvent* event) { OwnKey(event); }

 protected:
  void RouteNamedKey(QKeyEvent* event) override { TypedKey(event); }

 private:
  KeyHook hook_;
};

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_ENTRIES_H_
