// User texts shown as Markdown: HTML stays text, only web links open.
#include "widgets/markdown.h"

#include <gtest/gtest.h>

#include <QUrl>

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

}  // namespace
}  // namespace tarnwick::widgets
