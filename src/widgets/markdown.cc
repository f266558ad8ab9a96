#include "widgets/markdown.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

namespace tarnwick::widgets {

MarkdownView::MarkdownView(QWidget* parent) : QTextBrowser(parent) {
  setReadOnly(true);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  setTextInteractionFlags(Qt::TextBrowserInteraction);
  setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  viewport()->setAutoFillBackground(false);
  connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
    if (IsOpenable(url)) QDesktopServices::openUrl(url);
  });
}

void MarkdownView::SetMarkdown(const QString& markdown) {
  markdown_ = markdown;
  document()->setMarkdown(markdown,
                          QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                          QTextDocument::MarkdownNoHTML));
  // A new text shows from its top, wherever the last one was scrolled to:
  // the view follows the cursor when it is laid out again.
  moveCursor(QTextCursor::Start);
  verticalScrollBar()->setValue(verticalScrollBar()->minimum());
  horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
  updateGeometry();
}

bool MarkdownView::IsOpenable(const QUrl& url) {
  QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https");
}

bool MarkdownView::focusNextPrevChild(bool next) {
  // A text browser's Tab goes through the links first: a long text full of
  // links would hold a keyboard user. Tab leaves at once instead.
  return QTextEdit::focusNextPrevChild(next);
}

void MarkdownView::keyPressEvent(QKeyEvent* event) {
  const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
  if (tab && (event->modifiers() & Qt::ControlModifier) != 0) {
    const bool next = event->key() == Qt::Key_Tab && (event->modifiers() & Qt::ShiftModifier) == 0;
    QTextBrowser::focusNextPrevChild(next);
    event->accept();
    return;
  }
  QTextBrowser::keyPressEvent(event);
}

QSize MarkdownView::sizeHint() const {
  QSize size = QTextBrowser::sizeHint();
  int height = static_cast<int>(document()->size().height()) + 2 * frameWidth() + 4;
  size.setHeight(std::max(height, fontMetrics().height() + 8));
  return size;
}

QSize MarkdownView::minimumSizeHint() const {
  return QSize(QTextBrowser::minimumSizeHint().width(), fontMetrics().height() + 8);
}

}  // namespace tarnwick::widgets
