// A read-only view of a user's text as Markdown (the GitHub dialect, with
// HTML shown as plain text, never interpreted). A link opens in the system's
// web browser only for http and https addresses; anything else is ignored.
// Tab and Shift+Tab move the focus on to the next widget as from any other
// read-only field; Control+Tab and Control+Shift+Tab go from link to link
// inside the view (past the last link the focus moves on), Return opens the
// link gone to.
//
//   auto* view = new widgets::MarkdownView(parent);
//   view->SetMarkdown(QString::fromStdString(ConvertLinks(description)));
#ifndef TARNWICK_WIDGETS_MARKDOWN_H_
#define TARNWICK_WIDGETS_MARKDOWN_H_

#include <QTextBrowser>

namespace tarnwick::widgets {

class MarkdownView final : public QTextBrowser {
  Q_OBJECT
 public:
  explicit MarkdownView(QWidget* parent = nullptr);

  void SetMarkdown(const QString& markdown);
  const QString& markdown() const { return markdown_; }

  // Whether a link to `url` may be opened (http and https only).
  static bool IsOpenable(const QUrl& url);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool focusNextPrevChild(bool next) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString markdown_;
};

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_MARKDOWN_H_
