// User texts shown as Markdown: HTML stays text, only web links open.
#include "widgets/markdown.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

namespace tarnwick::widgets {
namespace {

TEST(MarkdownViewTest, HtmlIsShownAsTextAndLinksAreKept) {
  MarkdownView view;
  view.SetMarkdown("**Buy** <b>milk</b> at [shop](https://shop.example)");
  QString plain = view.toPlainText();
  EXPECT_TRUE(plain.contains("<b>milk</b>")) << plain.toStdString();
  EXPECT_FALSE(plain.contains("**")) << plain.toStdString();
  EXPECT_TRUE(view.toHtml().contains("https://shop.example"));
}

TEST(MarkdownViewTest, OnlyWebAddressesOpen) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a", true}, {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},   {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},  {"mailto:a@b.c", false},
      {"relative/path", false},
  };
  for (const auto& [url, openable] : cases) {
    EXPECT_EQ(MarkdownView::IsOpenable(QUrl(url)), openable) << url;
  }
}

// Tab and Shift+Tab leave the view at once, whatever links it holds;
// Control+Tab and Control+Shift+Tab go from link to link inside it, past
// the last one on to the next widget, and Return opens the link gone to.
TEST(MarkdownViewTest, TabLeavesAndControlTabGoesThroughTheLinks) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* before = new QPushButton("before");
  auto* view = new MarkdownView();
  auto* after = new QPushButton("after");
  column->addWidget(before);
  column->addWidget(view);
  column->addWidget(after);
  // Links that are not opened: the test opens no browser.
  view->SetMarkdown("See [one](mailto:a@b.c) and [two](relative/path).");
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QSignalSpy opened(view, &QTextBrowser::anchorClicked);

  view->setFocus(Qt::TabFocusReason);
  QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_TRUE(after->hasFocus());
  QTest::keyClick(after, Qt::Key_Backtab);
  ASSERT_TRUE(view->hasFocus());
  QTest::keyClick(view, Qt::Key_Backtab);
  EXPECT_TRUE(before->hasFocus());

  view->setFocus(Qt::TabFocusReason);
  QTest::keyClick(view, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(view->textCursor().selectedText(), "one");
  QTest::keyClick(view, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(view->textCursor().selectedText(), "two");
  QTest::keyClick(view, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(view->textCursor().selectedText(), "one");
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_EQ(opened.count(), 1);
  EXPECT_EQ(opened.at(0).at(0).toUrl(), QUrl("mailto:a@b.c"));
  QTest::keyClick(view, Qt::Key_Tab, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_TRUE(after->hasFocus());
}

}  // namespace
}  // namespace tarnwick::widgets
