// The focus ring: where it stands for each kind of control, that it is seen
// beside a button filled with the ring's own colour, and that it follows
// the focus through hiding and deleted widgets.
#include "widgets/focus_ring.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <string>
#include <vector>

#include "widgets/importance.h"
#include "widgets/theme.h"
#include "widgets/widgets_fixture.h"

namespace tarnwick::widgets {
namespace {

using testing::TestWindow;

constexpr int kOut = kFocusRingGap + kFocusRingWidth;

QRect GeometryIn(QWidget* w, QWidget* window) {
  return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

class FocusRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplyTheme("light", 1.0);
    InstallFocusRing();
  }
  void TearDown() override { ApplyTheme("light", 1.0); }

  static QWidget* Focus(QWidget* w) {
    w->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    return ShownFocusRing();
  }
};

TEST_F(FocusRingTest, StandsRoundEveryControlOrInsideTheEdgeItReaches) {
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ApplyTheme(theme, 1.0);
    TestWindow window;
    auto* entry = window.Add(new QLineEdit());
    auto* text = window.Add(new QPlainTextEdit());
    auto* select = window.Add(new QComboBox());
    select->setEditable(true);
    auto* button = window.Add(new QPushButton("Trash"));
    SetImportance(button, Importance::kHigh);
    auto* tabs = window.Add(new QTabBar());
    tabs->addTab("One");
    tabs->addTab("Two");
    tabs->setCurrentIndex(1);
    // A list that fills a frame without margins: no room outside it.
    auto* frame = window.Add(new QWidget());
    auto* frame_layout = new QHBoxLayout(frame);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    auto* list = new QListView();
    frame_layout->addWidget(list);
    window.resize(400, 600);
    window.ShowWithFocus(entry);

    struct Case {
      const char* name;
      QWidget* focus;
      QRect expected;  // in the window's coordinates
    };
    const QRect tab = tabs->tabRect(1).translated(tabs->mapTo(&window, QPoint(0, 0)));
    const std::vector<Case> cases = {
        {"entry", entry, GeometryIn(entry, &window).adjusted(-kOut, -kOut, kOut, kOut)},
        {"text area", text, GeometryIn(text, &window).adjusted(-kOut, -kOut, kOut, kOut)},
        {"editable select", select->lineEdit(),
         GeometryIn(select, &window).adjusted(-kOut, -kOut, kOut, kOut)},
        {"button", button, GeometryIn(button, &window).adjusted(-kOut, -kOut, kOut, kOut)},
        {"tab bar", tabs, tab.adjusted(-kOut, -kOut, kOut, kOut)},
        {"list", list, GeometryIn(frame, &window)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      QWidget* ring = Focus(c.focus);
      ASSERT_NE(ring, nullptr);
      EXPECT_EQ(GeometryIn(ring, &window), c.expected);
      EXPECT_FALSE(ring->focusPolicy() & Qt::TabFocus);
    }

    // Seen beside a button in the ring's own colour: the ring, then a gap
    // of the window's colour, then the button.
    Focus(button);
    const QImage shot = window.grab().toImage();
    const QRect b = GeometryIn(button, &window);
    const QColor highlight = window.palette().color(QPalette::Active, QPalette::Highlight);
    const int y = b.center().y();
    EXPECT_EQ(shot.pixelColor(b.left() - kOut, y), highlight);
    EXPECT_NE(shot.pixelColor(b.left() - kFocusRingGap, y), highlight);
    EXPECT_EQ(shot.pixelColor(b.right() + kOut, y), highlight);
  }
}

TEST_F(FocusRingTest, FollowsTheFocusAndOutlivesWhatItStoodIn) {
  TestWindow window;
  auto* first = window.Add(new QLineEdit());
  auto* box = window.Add(new QWidget());
  auto* inner = new QLineEdit(box);
  (new QHBoxLayout(box))->addWidget(inner);
  auto* last = window.Add(new QLineEdit());
  window.ShowWithFocus(first);
  ASSERT_NE(ShownFocusRing(), nullptr);

  // The window itself with the focus (the canvas): no ring.
  window.setFocusPolicy(Qt::StrongFocus);
  window.setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();
  EXPECT_EQ(ShownFocusRing(), nullptr);

  // Hiding the focused widget: the window passes the focus on and the ring
  // goes with it.
  QWidget* ring = Focus(inner);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->parentWidget(), box);
  inner->hide();
  QApplication::processEvents();
  ASSERT_NE(ShownFocusRing(), nullptr);
  EXPECT_EQ(ShownFocusRing()->parentWidget(), QApplication::focusWidget()->parentWidget());

  // The widget that held the ring goes away: a new ring follows the next
  // focus.
  inner->show();
  Focus(inner);
  delete box;
  QApplication::processEvents();
  ring = Focus(last);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->parentWidget(), &window);
  EXPECT_TRUE(ring->geometry().contains(last->geometry()));
  // A resized control takes its ring along.
  last->setFixedWidth(last->width() / 2);
  QApplication::processEvents();
  EXPECT_TRUE(ring->geometry().contains(last->geometry()));
  EXPECT_LE(ring->width(), last->width() + 2 * kOut);
}

}  // namespace
}  // namespace tarnwick::widgets
