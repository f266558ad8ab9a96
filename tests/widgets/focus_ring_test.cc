// The focus ring: where it stands for each kind of control, that it stands
// out on every importance colour in both themes and marks one of two
// neighbours alone, and that it follows the focus through hiding and
// deleted widgets.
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
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <string>
#include <vector>

#include "widgets/focus_pixels.h"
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
    // A button in a row of its own height: the ring stands in the window.
    auto* row = window.Add(new QWidget());
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    auto* row_button = new QPushButton("Maybe");
    row_layout->addWidget(row_button);
    row_layout->addStretch();
    // A list that fills the page of a stack without margins: no room
    // outside it.
    auto* pages = window.Add(new QStackedWidget());
    auto* frame = new QWidget();
    pages->addWidget(frame);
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
        {"button in a row of its height", row_button,
         GeometryIn(row_button, &window).adjusted(-kOut, -kOut, kOut, kOut)},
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
  }
}

// On a button of every importance colour, in both themes, the ring stands
// at 3:1 or more against the button and against the window around it, and
// it marks the focused button alone: every pixel it changes is nearer to
// that button than to the next one in the row.
TEST_F(FocusRingTest, StandsOutOnEveryImportanceAndMarksOneNeighbourAlone) {
  const std::pair<Importance, const char*> importances[] = {
      {Importance::kHigh, "high"},       {Importance::kHigh, "high"},
      {Importance::kSuccess, "success"}, {Importance::kWarning, "warning"},
      {Importance::kDanger, "danger"},   {Importance::kMedium, "medium"},
      {Importance::kLow, "low"},
  };
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ApplyTheme(theme, 1.0);
    TestWindow window;
    auto* entry = window.Add(new QLineEdit());
    auto* row = window.Add(new QWidget());
    auto* line = new QHBoxLayout(row);
    std::vector<QPushButton*> buttons;
    for (const auto& [importance, name] : importances) {
      auto* button = new QPushButton(QString::fromLatin1(name));
      SetImportance(button, importance);
      line->addWidget(button);
      buttons.push_back(button);
    }
    window.resize(700, 200);
    window.ShowWithFocus(entry);
    for (size_t i = 0; i < buttons.size(); ++i) {
      SCOPED_TRACE(std::string(importances[i].second) + " at " + std::to_string(i));
      Focus(entry);
      const QImage before = window.grab().toImage();
      Focus(buttons[i]);
      const QImage after = window.grab().toImage();
      std::vector<QRect> neighbours;
      if (i > 0) neighbours.push_back(GeometryIn(buttons[i - 1], &window));
      if (i + 1 < buttons.size()) neighbours.push_back(GeometryIn(buttons[i + 1], &window));
      EXPECT_EQ(testing::FocusFaults(before, after, GeometryIn(buttons[i], &window), neighbours),
                std::vector<std::string>{});
    }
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
