#include "widgets/entries.h"

#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>

namespace tarnwick::widgets {

CustomEntry::CustomEntry(QWidget* parent) : HookedEntry<QLineEdit>(parent) {}

void CustomEntry::SetText(const QString& text) {
  setText(text);
  setCursorPosition(0);
}

CustomTextArea::CustomTextArea(QWidget* parent) : HookedEntry<QPlainTextEdit>(parent) {
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void CustomTextArea::SetText(const QString& text) {
  if (toPlainText() != text) setPlainText(text);
  moveCursor(QTextCursor::Start);
  verticalScrollBar()->setValue(verticalScrollBar()->minimum());
  horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
}

CustomSelectEntry::CustomSelectEntry(const QStringList& options, QWidget* parent)
    : HookedEntry<QComboBox>(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // The built-in completer fills in a matching suggestion as the user types,
  // which would turn a typed "Ho" into "Home" on Return or save.
  setCompleter(nullptr);
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(12);
  SetOptions(options);
}

void CustomSelectEntry::SetOptions(const QStringList& options) {
  const QString text = currentText();
  QSignalBlocker block(this);
  clear();
  addItems(options);
  setCurrentIndex(-1);
  setEditText(text);
}

void CustomSelectEntry::SetText(const QString& text) {
  setEditText(text);
  if (QLineEdit* line = lineEdit()) line->setCursorPosition(0);
}

QStringList CustomSelectEntry::Options() const {
  QStringList out;
  for (int i = 0; i < count(); ++i) out.push_back(itemText(i));
  return out;
}

void CustomSelectEntry::SetPlaceholder(const QString& text) {
  lineEdit()->setPlaceholderText(text);
}

SearchEntry::SearchEntry(QWidget* parent) : RoutedEntry<QLineEdit>(parent) {}

void SearchEntry::TypedKey(QKeyEvent* event) {
  if (hook_) {
    RunHookOnly(event, hook_);
  } else {
    OwnKey(event);
  }
}

}  // namespace tarnwick::widgets
