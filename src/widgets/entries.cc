#include "widgets/entries.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <climits>

#include "base/log.h"
#include "widgets/accessible.h"
#include "widgets/i18n.h"

namespace tarnwick::widgets {
namespace {

TooLongReporter& Reporter() {
  static TooLongReporter reporter;
  return reporter;
}

// Whether a text of `kept` characters with `inserted` added holds at most
// `max_chars`. A UTF-16 text has at least half as many characters as units,
// so a huge insertion is refused without counting it.
bool WithinLimit(qsizetype kept, QStringView inserted, qsizetype max_chars) {
  if (kept + inserted.size() <= max_chars) return true;
  if (kept + inserted.size() / 2 > max_chars) return false;
  return kept + CharCount(inserted) <= max_chars;
}

void ReportTooLong(QWidget* entry, qsizetype max_chars) {
  Logf("refused an insertion that makes a text longer than {} characters", max_chars);
  if (!Reporter()) return;
  Reporter()(
      entry,
      Tr("entry.too-long", "The text is too long: this field holds at most {{.Count}} characters.",
         {{"Count", QLocale().toString(static_cast<qlonglong>(max_chars)).toStdString()}}));
}

}  // namespace

void SetTooLongReporter(TooLongReporter reporter) { Reporter() = std::move(reporter); }

qsizetype CharCount(QStringView text) {
  qsizetype count = text.size();
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) {
      --count;
      ++i;
    }
  }
  return count;
}

CustomEntry::CustomEntry(QWidget* parent) : HookedEntry<QLineEdit>(parent) {
  // QLineEdit would cut every text, typed, pasted or put in, at 32,767
  // units without a word; the limit is checked where text is pasted instead.
  setMaxLength(INT_MAX);
}

bool CustomEntry::Fits(const QString& inserted) {
  const qsizetype kept = CharCount(text()) - CharCount(selectedText());
  if (WithinLimit(kept, inserted, max_chars_)) return true;
  ReportTooLong(this, max_chars_);
  return false;
}

void CustomEntry::PasteChecked() {
  if (isReadOnly()) return;
  if (Fits(QGuiApplication::clipboard()->text())) paste();
}

void CustomEntry::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste)) {
    PasteChecked();
    event->accept();
    return;
  }
  HookedEntry<QLineEdit>::keyPressEvent(event);
}

void CustomEntry::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  // The menu's Paste goes through the same check as Control+V. Qt names
  // the action only in some versions; its text is QLineEdit's own.
  for (QAction* action : menu->actions()) {
    if (action->objectName() != QStringLiteral("edit-paste") &&
        action->text().section(QLatin1Char('\t'), 0, 0) != QLineEdit::tr("&Paste")) {
      continue;
    }
    action->disconnect(this);
    connect(action, &QAction::triggered, this, [this] { PasteChecked(); });
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void CustomEntry::dropEvent(QDropEvent* event) {
  if (event->mimeData() != nullptr && !Fits(event->mimeData()->text())) {
    event->ignore();
    return;
  }
  HookedEntry<QLineEdit>::dropEvent(event);
}

void CustomEntry::mouseReleaseEvent(QMouseEvent* event) {
  // The middle button pastes the selection where the system has one.
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (event->button() == Qt::MiddleButton && clipboard->supportsSelection() && !isReadOnly() &&
      !Fits(clipboard->text(QClipboard::Selection))) {
    event->accept();
    return;
  }
  HookedEntry<QLineEdit>::mouseReleaseEvent(event);
}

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

void CustomTextArea::insertFromMimeData(const QMimeData* source) {
  if (source != nullptr && !isReadOnly()) {
    // The text in place of the selection; counting a text this large is
    // cheap next to laying it out.
    const qsizetype kept = CharCount(toPlainText()) - CharCount(textCursor().selectedText());
    if (!WithinLimit(kept, source->text(), max_chars_)) {
      ReportTooLong(this, max_chars_);
      return;
    }
  }
  HookedEntry<QPlainTextEdit>::insertFromMimeData(source);
}

CustomSelectEntry::CustomSelectEntry(const QStringList& options, QWidget* parent)
    : HookedEntry<QComboBox>(parent) {
  EnsureAccessibleInterfaces();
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
