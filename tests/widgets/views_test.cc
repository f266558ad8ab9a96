// Lists and trees over callbacks: lazy rows, selecting by click and key,
// the key hook, the open branches across reloads, buttons drawn in rows.
#include "widgets/views.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "widgets/accessible.h"
#include "widgets/focus_pixels.h"
#include "widgets/focus_ring.h"
#include "widgets/reader_events.h"
#include "widgets/theme.h"
#include "widgets/widgets_fixture.h"

namespace tarnwick::widgets {
namespace {

using testing::TestWindow;
using Ids = std::vector<std::string>;

void Click(QAbstractItemView* view, const QModelIndex& index) {
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

// ---- CustomList ----

struct ListData {
  std::vector<QString> titles;
  int row_calls = 0;

  CustomList::Callbacks Callbacks() {
    return {.length = [this] { return static_cast<int>(titles.size()); },
            .row =
                [this](int row) {
                  ++row_calls;
                  return RowData{.title = titles[row], .value = QString::number(row)};
                }};
  }
};

ListData Rows(int count) {
  ListData data;
  for (int i = 0; i < count; ++i) data.titles.push_back(QStringLiteral("row %1").arg(i));
  return data;
}

TEST(CustomListTest, ReadsOnlyTheRowsItShows) {
  ListData data = Rows(10000);
  TestWindow window;
  auto* list = window.Add(new CustomList(data.Callbacks()));
  window.ShowWithFocus(list);
  QTest::qWait(1);
  EXPECT_EQ(list->RowCount(), 10000);
  EXPECT_GT(data.row_calls, 0);
  EXPECT_LT(data.row_calls, 200);
  EXPECT_EQ(list->Row(9999).title, "row 9999");
  // Read once, then served from the cache until the rows are refreshed.
  const int calls = data.row_calls;
  list->Row(9999);
  EXPECT_EQ(data.row_calls, calls);
  data.titles[9999] = "renamed";
  list->RefreshRows();
  EXPECT_EQ(list->Row(9999).title, "renamed");
}

TEST(CustomListTest, ClickAndSelectKeysSelectArrowsOnlyMove) {
  ListData data = Rows(10);
  TestWindow window;
  auto* list = window.Add(new CustomList(data.Callbacks()));
  QSignalSpy selected(list, &CustomList::RowSelected);
  window.ShowWithFocus(list);

  Click(list, list->model()->index(2, 0));
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected.takeFirst().at(0).toInt(), 2);

  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->currentIndex().row(), 3);
  EXPECT_EQ(selected.count(), 0);

  QTest::keyClick(list, Qt::Key_Return);
  QTest::keyClick(list, Qt::Key_Space);
  ASSERT_EQ(selected.count(), 2);
  EXPECT_EQ(selected.at(0).at(0).toInt(), 3);
  EXPECT_EQ(selected.at(1).at(0).toInt(), 3);
  EXPECT_EQ(list->SelectedRow(), 3);

  // A screen that clears the selection can select the same row again.
  list->clearSelection();
  Click(list, list->model()->index(3, 0));
  EXPECT_EQ(selected.count(), 3);
}

TEST(CustomListTest, SelectionHandlerMayReloadTheList) {
  ListData data = Rows(5);
  TestWindow window;
  auto* list = window.Add(new CustomList(data.Callbacks()));
  QObject::connect(list, &CustomList::RowSelected, [&](int row) {
    data.titles.erase(data.titles.begin() + row);
    list->Reload();
  });
  window.ShowWithFocus(list);
  Click(list, list->model()->index(4, 0));
  EXPECT_EQ(list->RowCount(), 4);
  EXPECT_EQ(list->SelectedRow(), -1);
}

TEST(CustomListTest, HookTakesNamedKeysInsteadOfTheNavigation) {
  ListData data = Rows(10);
  TestWindow window;
  auto* list = window.Add(new CustomList(data.Callbacks()));
  std::vector<int> seen;
  list->SetOnTypedKey([&](QKeyEvent* event) { seen.push_back(event->key()); });
  QSignalSpy selected(list, &CustomList::RowSelected);
  window.ShowWithFocus(list);
  list->SelectRow(0);

  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  QTest::keyClick(list, Qt::Key_Escape);
  EXPECT_EQ(seen, (std::vector<int>{Qt::Key_Down, Qt::Key_Return, Qt::Key_Escape}));
  EXPECT_EQ(list->currentIndex().row(), 0);
  EXPECT_EQ(selected.count(), 0);
  // The hook accepted nothing, so Escape went on to the window.
  EXPECT_TRUE(window.Reached(Qt::Key_Escape));
}

TEST(CustomListTest, EscapeWithoutHookReachesTheWindow) {
  ListData data = Rows(3);
  TestWindow window;
  auto* list = window.Add(new CustomList(data.Callbacks()));
  window.ShowWithFocus(list);
  QTest::keyClick(list, Qt::Key_Escape);
  EXPECT_TRUE(window.Reached(Qt::Key_Escape));
}

TEST(CustomListTest, ReloadKeepsTheSelectionWhereTheRowRemains) {
  ListData data = Rows(10);
  CustomList list(data.Callbacks());
  list.SelectRow(5);
  data.titles.resize(8);
  list.Reload();
  EXPECT_EQ(list.RowCount(), 8);
  EXPECT_EQ(list.SelectedRow(), 5);
  data.titles.resize(3);
  list.Reload();
  EXPECT_EQ(list.SelectedRow(), -1);
  data.titles.clear();
  list.Reload();
  EXPECT_EQ(list.RowCount(), 0);
}

TEST(ListItemDelegateTest, LongTitleGivesWayToTheValue) {
  ListData data;
  data.titles = {QString(200, QChar('x')), "short"};
  TestWindow window;
  auto* list = window.Add(new CustomList(data.Callbacks()));
  window.ShowWithFocus(list);
  QStyleOptionViewItem option;
  option.font = list->font();
  option.widget = list;
  option.rect = QRect(0, 0, 200, 20);
  const QModelIndex long_row = list->model()->index(0, 0);
  const QString shown = ListItemDelegate::ElidedTitle(option, long_row, 200);
  EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
  const QFontMetrics metrics(option.font);
  // The value "0" keeps its natural width at the trailing edge.
  EXPECT_LT(metrics.horizontalAdvance(shown), 200 - metrics.horizontalAdvance("0"));
  EXPECT_EQ(ListItemDelegate::ElidedTitle(option, list->model()->index(1, 0), 200), "short");
}

// ---- CustomTree ----

struct TreeData {
  std::map<std::string, Ids> children;
  std::set<std::string> branches;
  std::map<std::string, QString> titles;
  int row_calls = 0;
  std::vector<std::string> listed;  // the ids whose children were read

  CustomTree::Callbacks Callbacks() {
    return {.child_ids =
                [this](const std::string& id) {
                  listed.push_back(id);
                  auto it = children.find(id);
                  return it == children.end() ? Ids{} : it->second;
                },
            .is_branch = [this](const std::string& id) { return branches.contains(id); },
            .row =
                [this](const std::string& id, bool branch) {
                  ++row_calls;
                  auto it = titles.find(id);
                  return RowData{
                      .title = it == titles.end() ? QString::fromStdString(id) : it->second,
                      .value = branch ? QString::number(children[id].size()) : QString()};
                }};
  }
};

// a (a1, a2 (a2x)), b (empty branch), leaf
TreeData SampleTree() {
  TreeData data;
  data.children = {{"", {"a", "b", "leaf"}}, {"a", {"a1", "a2"}}, {"a2", {"a2x"}}};
  data.branches = {"a", "a2", "b"};
  return data;
}

TEST(CustomTreeTest, ShowsTheOpenBranchesChildren) {
  TreeData data = SampleTree();
  CustomTree tree(data.Callbacks());
  EXPECT_EQ(tree.ShownIds(), (Ids{"a", "b", "leaf"}));
  tree.OpenBranch("a");
  EXPECT_EQ(tree.ShownIds(), (Ids{"a", "a1", "a2", "b", "leaf"}));
  tree.OpenBranch("a2");
  EXPECT_EQ(tree.ShownIds(), (Ids{"a", "a1", "a2", "a2x", "b", "leaf"}));
  EXPECT_EQ(tree.Row("a").value, "2");
  EXPECT_EQ(tree.Row("leaf").value, "");
  // A leaf does not open.
  tree.OpenBranch("leaf");
  EXPECT_FALSE(tree.IsBranchOpen("leaf"));
}

TEST(CustomTreeTest, IsAnyBranchOpenLooksAtTheRootsChildrenOnly) {
  TreeData data = SampleTree();
  CustomTree tree(data.Callbacks());
  EXPECT_FALSE(tree.IsAnyBranchOpen());
  tree.OpenBranch("a2");  // below the closed branch a
  EXPECT_TRUE(tree.IsBranchOpen("a2"));
  EXPECT_FALSE(tree.IsAnyBranchOpen());
  tree.OpenBranch("b");  // an empty branch opens too
  EXPECT_TRUE(tree.IsAnyBranchOpen());
  tree.ToggleBranch("b");
  EXPECT_FALSE(tree.IsAnyBranchOpen());

  TreeData empty;
  CustomTree bare(empty.Callbacks());
  EXPECT_FALSE(bare.IsAnyBranchOpen());
  EXPECT_TRUE(bare.ShownIds().empty());
}

TEST(CustomTreeTest, OpenAndCloseAllReportEachBranchThatChanged) {
  TreeData data = SampleTree();
  CustomTree tree(data.Callbacks());
  tree.OpenBranch("a");
  QSignalSpy opened(&tree, &CustomTree::BranchOpened);
  QSignalSpy closed(&tree, &CustomTree::BranchClosed);
  tree.OpenAllBranches();
  EXPECT_EQ(tree.ShownIds(), (Ids{"a", "a1", "a2", "a2x", "b", "leaf"}));
  ASSERT_EQ(opened.count(), 2);
  EXPECT_EQ(opened.at(0).at(0).value<std::string>(), "a2");
  EXPECT_EQ(opened.at(1).at(0).value<std::string>(), "b");
  EXPECT_TRUE(tree.IsAnyBranchOpen());
  tree.CloseAllBranches();
  EXPECT_EQ(closed.count(), 3);
  EXPECT_FALSE(tree.IsAnyBranchOpen());
  EXPECT_EQ(tree.ShownIds(), (Ids{"a", "b", "leaf"}));
}

TEST(CustomTreeTest, ReloadKeepsOpenBranchesAndSelectionThatRemain) {
  TreeData data = SampleTree();
  CustomTree tree(data.Callbacks());
  tree.OpenBranch("a");
  tree.OpenBranch("b");
  ASSERT_TRUE(tree.SelectNode("a1"));
  QSignalSpy opened(&tree, &CustomTree::BranchOpened);

  data.children[""] = {"c", "a", "leaf"};  // b is gone, c is new
  data.children["a"] = {"a0", "a1", "a2"};
  data.branches = {"a", "a2", "c"};
  data.titles["a1"] = "renamed";
  tree.Reload();

  EXPECT_EQ(tree.ShownIds(), (Ids{"c", "a", "a0", "a1", "a2", "leaf"}));
  EXPECT_EQ(tree.SelectedId(), "a1");
  EXPECT_EQ(tree.Row("a1").title, "renamed");
  EXPECT_EQ(tree.Row("a").value, "3");
  EXPECT_EQ(opened.count(), 0);  // restoring is not opening

  data.children["a"] = {"a0", "a2"};
  tree.Reload();
  EXPECT_EQ(tree.SelectedId(), "");
  EXPECT_FALSE(tree.Contains("a1"));
}

TEST(CustomTreeTest, IdsListedTwiceOrInACycleAreShownOnce) {
  TreeData data;
  data.children = {{"", {"x", "x", "y"}}, {"x", {"x", "y", "z"}}, {"z", {"x"}}};
  data.branches = {"x", "z"};
  CustomTree tree(data.Callbacks());
  tree.OpenAllBranches();
  EXPECT_EQ(tree.ShownIds(), (Ids{"x", "z", "y"}));
}

TEST(CustomTreeTest, ReadsABranchWhenNeededAndPlacesARepeatedIdAsAWholeWalkWould) {
  // y is listed under a and under b; a comes first, so y is a's.
  TreeData data;
  data.children = {{"", {"a", "b"}}, {"a", {"y", "a1"}}, {"b", {"y", "b1"}}};
  data.branches = {"a", "b"};
  CustomTree tree(data.Callbacks());
  EXPECT_EQ(tree.ShownIds(), (Ids{"a", "b"}));
  EXPECT_EQ(data.listed, (Ids{""}));  // the closed groups' children are not read

  tree.OpenBranch("b");  // b before a
  EXPECT_EQ(tree.ShownIds(), (Ids{"a", "b", "b1"}));
  tree.OpenBranch("a");
  EXPECT_EQ(tree.ShownIds(), (Ids{"a", "y", "a1", "b", "b1"}));

  // Asking for an id reads the branches up to the one that holds it.
  tree.CloseAllBranches();
  data.children["b"] = {"b1", "b2"};
  data.listed.clear();
  tree.Reload();
  EXPECT_TRUE(tree.Contains("a1"));
  EXPECT_EQ(data.listed, (Ids{"", "a"}));
  EXPECT_TRUE(tree.SelectNode("b2"));
  EXPECT_EQ(tree.ShownIds(), (Ids{"a", "b", "b1", "b2"}));
  EXPECT_FALSE(tree.Contains("nowhere"));
  EXPECT_EQ(data.listed, (Ids{"", "a", "b"}));
}

TEST(CustomTreeTest, ReadsOnlyTheRowsItShows) {
  TreeData data;
  for (int i = 0; i < 10000; ++i) data.children[""].push_back("leaf" + std::to_string(i));
  TestWindow window;
  auto* tree = window.Add(new CustomTree(data.Callbacks()));
  window.ShowWithFocus(tree);
  QTest::qWait(1);
  EXPECT_EQ(tree->ShownIds().size(), 10000u);
  EXPECT_GT(data.row_calls, 0);
  EXPECT_LT(data.row_calls, 200);
}

TEST(CustomTreeTest, ClickOrReturnSelectsTheArrowTogglesWithoutSelecting) {
  TreeData data = SampleTree();
  TestWindow window;
  auto* tree = window.Add(new CustomTree(data.Callbacks()));
  QSignalSpy selected(tree, &CustomTree::NodeSelected);
  window.ShowWithFocus(tree);

  Click(tree, tree->IndexOf("a"));
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected.at(0).at(0).value<std::string>(), "a");
  EXPECT_TRUE(selected.at(0).at(1).toBool());
  EXPECT_FALSE(tree->IsBranchOpen("a"));  // the screen decides

  const QRect row = tree->visualRect(tree->IndexOf("b"));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    QPoint(row.left() - tree->indentation() / 2, row.center().y()));
  EXPECT_TRUE(tree->IsBranchOpen("b"));
  EXPECT_EQ(selected.count(), 1);

  tree->SelectNode("leaf");
  QTest::keyClick(tree, Qt::Key_Return);
  ASSERT_EQ(selected.count(), 2);
  EXPECT_EQ(selected.at(1).at(0).value<std::string>(), "leaf");
  EXPECT_FALSE(selected.at(1).at(1).toBool());
}

TEST(CustomTreeTest, SelectionHandlerMayReloadTheTree) {
  TreeData data = SampleTree();
  TestWindow window;
  auto* tree = window.Add(new CustomTree(data.Callbacks()));
  int handled = 0;
  QObject::connect(tree, &CustomTree::NodeSelected, [&](const std::string& id, bool branch) {
    ++handled;
    tree->clearSelection();
    data.children[""].push_back("new" + std::to_string(handled));
    tree->Reload();
    if (branch) tree->ToggleBranch(id);
  });
  window.ShowWithFocus(tree);
  Click(tree, tree->IndexOf("a"));
  Click(tree, tree->IndexOf("leaf"));
  EXPECT_EQ(handled, 2);
  EXPECT_TRUE(tree->IsBranchOpen("a"));
  EXPECT_EQ(tree->ShownIds().back(), "new2");
  EXPECT_EQ(tree->SelectedId(), "");
}

TEST(CustomTreeTest, HookTakesNamedKeysInsteadOfTheNavigation) {
  TreeData data = SampleTree();
  TestWindow window;
  auto* tree = window.Add(new CustomTree(data.Callbacks()));
  std::vector<int> seen;
  tree->SetOnTypedKey([&](QKeyEvent* event) {
    seen.push_back(event->key());
    event->accept();
  });
  window.ShowWithFocus(tree);
  tree->SelectNode("a");
  QTest::keyClick(tree, Qt::Key_Right);
  QTest::keyClick(tree, Qt::Key_Escape);
  EXPECT_EQ(seen, (std::vector<int>{Qt::Key_Right, Qt::Key_Escape}));
  EXPECT_FALSE(tree->IsBranchOpen("a"));
  EXPECT_FALSE(window.Reached(Qt::Key_Escape));

  tree->SetOnTypedKey({});
  QTest::keyClick(tree, Qt::Key_Right);
  EXPECT_TRUE(tree->IsBranchOpen("a"));
}

// ---- The current row ----

// A list or a tree with the keyboard focus frames its current row at 3:1 or
// more against the row, in both themes (a tree's row from its left edge,
// the branch arrow's room included); one that gets the focus without a
// current row (a first Tab, a reload that dropped the row it had) makes its
// first row current, and Return acts on that row.
TEST(CurrentRowTest, AViewWithTheFocusShowsTheRowReturnActsOn) {
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ApplyTheme(theme, 1.0);
    ListData list_data = Rows(3);
    TreeData tree_data = SampleTree();
    TestWindow window;
    auto* entry = window.Add(new QLineEdit());
    auto* list = window.Add(new CustomList(list_data.Callbacks()));
    auto* tree = window.Add(new CustomTree(tree_data.Callbacks()));
    QSignalSpy rows(list, &CustomList::RowSelected);
    QSignalSpy nodes(tree, &CustomTree::NodeSelected);
    window.ShowWithFocus(entry);
    for (QAbstractItemView* view : std::vector<QAbstractItemView*>{list, tree}) {
      SCOPED_TRACE(view->metaObject()->className());
      entry->setFocus(Qt::OtherFocusReason);
      const QImage before = view->viewport()->grab().toImage();
      view->setFocus(Qt::TabFocusReason);
      const QImage after = view->viewport()->grab().toImage();
      ASSERT_EQ(view->currentIndex().row(), 0);
      // A tree's row reaches across the branch arrow's room to its left edge.
      QRect row = view->visualRect(view->currentIndex());
      if (view == tree) row.setLeft(0);
      EXPECT_EQ(testing::CurrentRowFaults(before, after, row), std::vector<std::string>{});
    }
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(tree, Qt::Key_Return);
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.takeFirst().at(0).toInt(), 0);
    ASSERT_EQ(nodes.count(), 1);
    EXPECT_EQ(nodes.takeFirst().at(0).value<std::string>(), "a");

    // The current row goes away while the view has the focus.
    list->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(list, Qt::Key_End);
    ASSERT_EQ(list->currentIndex().row(), 2);
    list_data.titles.resize(2);
    list->Reload();
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.takeFirst().at(0).toInt(), 0);
    tree->setFocus(Qt::OtherFocusReason);
    tree->setCurrentIndex(tree->IndexOf("leaf"));
    tree_data.children[""] = {"a", "b"};
    tree->Reload();
    QTest::keyClick(tree, Qt::Key_Return);
    ASSERT_EQ(nodes.count(), 1);
    EXPECT_EQ(nodes.takeFirst().at(0).value<std::string>(), "a");
    // A view emptied and filled again while it has the focus.
    list_data.titles.clear();
    list->Reload();
    list_data.titles = {"again"};
    list->setFocus(Qt::OtherFocusReason);
    list->Reload();
    EXPECT_EQ(list->currentIndex().row(), 0);
  }
  ApplyTheme("light", 1.0);
}

// In a list that fills its page the focus ring runs inside the list's edge;
// the current row's frame stays clear of it and shows on every side.
TEST(CurrentRowTest, TheFrameStaysClearOfTheRingInsideAFullPageList) {
  InstallFocusRing();
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ApplyTheme(theme, 1.0);
    ListData data = Rows(3);
    TestWindow window;
    auto* entry = window.Add(new QLineEdit());
    auto* pages = window.Add(new QStackedWidget());
    auto* list = new CustomList(data.Callbacks());
    pages->addWidget(list);
    window.ShowWithFocus(entry);
    list->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_NE(ShownFocusRing(), nullptr);
    ASSERT_FALSE(FocusRingInside(list).isNull());
    const QImage shot = window.grab().toImage();
    const QRect row = list->visualRect(list->currentIndex())
                          .translated(list->viewport()->mapTo(&window, QPoint(0, 0)));
    // The frame: 3:1 or more against the rows, and not the ring's colour.
    const QColor base = list->palette().color(QPalette::Active, QPalette::Base);
    const QColor ring = list->palette().color(QPalette::Active, QPalette::WindowText);
    const auto is_frame = [&](const QColor& at) {
      return at != ring && testing::ContrastRatio(at, base) >= 3.0;
    };
    const QPoint centre = row.center();
    // From the middle of each side inwards.
    struct Side {
      const char* name;
      QPoint edge;
      QPoint inwards;
    };
    for (const Side& side : {Side{"left", {row.left(), centre.y()}, {1, 0}},
                             Side{"right", {row.right(), centre.y()}, {-1, 0}},
                             Side{"top", {centre.x(), row.top()}, {0, 1}},
                             Side{"bottom", {centre.x(), row.bottom()}, {0, -1}}}) {
      bool seen = false;
      for (int d = 0; d < 8 && !seen; ++d)
        seen = is_frame(shot.pixelColor(side.edge + d * side.inwards));
      EXPECT_TRUE(seen) << side.name;
    }
  }
  ApplyTheme("light", 1.0);
}

// What the window shows of `widget` now, read back from what was painted
// on screen (the window's backing store): parts not painted again since
// they last changed stay as they were.
QImage OnScreen(QWidget* widget) {
  QApplication::processEvents();
  QWidget* window = widget->window();
  const QPoint at = widget->mapTo(window, QPoint(0, 0));
  return window->screen()
      ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// The rows of `view` whose pixels on screen differ from the view drawn
// anew, as "row <title> at y <pixel line>", each once; empty when none do.
std::vector<std::string> StalePixels(QAbstractItemView* view) {
  const QImage shown = OnScreen(view->viewport());
  view->viewport()->repaint();
  const QImage fresh = OnScreen(view->viewport());
  std::vector<std::string> stale;
  if (shown.size() != fresh.size() || shown.isNull()) return {"the view could not be read"};
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      if (shown.pixel(x, y) == fresh.pixel(x, y)) continue;
      const QModelIndex row = view->indexAt(QPoint(view->viewport()->width() / 2, y));
      std::string name = row.isValid() ? row.data().toString().toStdString() : "no row";
      stale.push_back("row " + name + " at y " + std::to_string(y) + " from x " +
                      std::to_string(x));
      // The next row's lines.
      const QRect rect = view->visualRect(row);
      y = row.isValid() ? std::max(y, rect.bottom()) : shown.height();
      break;
    }
  }
  return stale;
}

// Wherever the current row moves (arrow keys, Home and End, a branch
// closed with Left, the screen, a click, a reload that drops the row), the
// row it leaves is painted again whole, the indent and branch arrow's room
// of a tree included, in both themes: what the screen shows matches the view
// drawn anew.
TEST(CurrentRowTest, TheRowItLeavesIsRepaintedWhole) {
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ApplyTheme(theme, 1.0);
    ListData list_data = Rows(6);
    TreeData tree_data = SampleTree();
    tree_data.children["b"] = {"b1", "b2"};
    TestWindow window;
    auto* list = window.Add(new CustomList(list_data.Callbacks()));
    auto* tree = window.Add(new CustomTree(tree_data.Callbacks()));
    window.resize(400, 500);
    window.ShowWithFocus(tree);
    tree->OpenAllBranches();
    struct Move {
      const char* name;
      QAbstractItemView* view;
      std::function<void()> step;
    };
    auto key = [](QAbstractItemView* view, Qt::Key k) {
      return [view, k] { QTest::keyClick(view, k); };
    };
    const std::vector<Move> moves = {
        {"Home", tree, key(tree, Qt::Key_Home)},
        {"Down onto a child", tree, key(tree, Qt::Key_Down)},
        {"Down", tree, key(tree, Qt::Key_Down)},
        {"Down onto a grandchild", tree, key(tree, Qt::Key_Down)},
        {"Up", tree, key(tree, Qt::Key_Up)},
        {"Left closes the branch", tree, key(tree, Qt::Key_Left)},
        {"Down past the closed branch", tree, key(tree, Qt::Key_Down)},
        {"Down into the second branch", tree, key(tree, Qt::Key_Down)},
        {"End", tree, key(tree, Qt::Key_End)},
        {"the screen makes a child current", tree,
         [tree] {
           tree->selectionModel()->setCurrentIndex(tree->IndexOf("a1"),
                                                   QItemSelectionModel::NoUpdate);
         }},
        {"and another", tree,
         [tree] {
           tree->selectionModel()->setCurrentIndex(tree->IndexOf("b2"),
                                                   QItemSelectionModel::NoUpdate);
         }},
        {"a click on a child", tree,
         [tree] {
           QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                             tree->visualRect(tree->IndexOf("a1")).center());
         }},
        {"a reload without the current row", tree,
         [tree, &tree_data] {
           tree_data.children["a"] = {"a2"};
           tree->Reload();
         }},
        {"Down in the list", list, key(list, Qt::Key_Down)},
        {"Down", list, key(list, Qt::Key_Down)},
        {"a click", list,
         [list] {
           QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                             list->visualRect(list->model()->index(4, 0)).center());
         }},
        {"End", list, key(list, Qt::Key_End)},
        {"a reload without the current row", list,
         [list, &list_data] {
           list_data.titles.resize(3);
           list->Reload();
         }},
    };
    std::vector<std::string> faults;
    for (const Move& move : moves) {
      if (!move.view->hasFocus()) move.view->setFocus(Qt::OtherFocusReason);
      // Painted whole before the step.
      (void)StalePixels(move.view);
      move.step();
      for (const std::string& stale : StalePixels(move.view)) {
        faults.push_back(std::string(move.view->metaObject()->className()) + ", " + move.name +
                         ": " + stale);
      }
    }
    EXPECT_EQ(faults, std::vector<std::string>{});
  }
  ApplyTheme("light", 1.0);
}

// ---- What screen readers hear ----

// The row shown below `index`, as a person sees the rows.
QModelIndex RowBelow(const QAbstractItemView* view, const QModelIndex& index) {
  if (const auto* tree = qobject_cast<const QTreeView*>(view)) return tree->indexBelow(index);
  return view->model()->index(index.row() + 1, 0);
}

// The events the views send to screen readers, each read as a screen
// reader's bridge reads it (the object the event names), against the view
// as it stands when the event is sent: a focus event names the current row,
// a selection event the row selected or deselected. Qt's complaints about
// events that name no object are kept too.
class Ear {
 public:
  explicit Ear(QAbstractItemView* view) : view_(view) {
    complaints_ = &complaints;
    previous_handler_ = qInstallMessageHandler(&KeepComplaint);
    SetViewEventObserver([this](QAccessibleEvent* event) { Hear(event); });
  }
  ~Ear() {
    SetViewEventObserver({});
    qInstallMessageHandler(previous_handler_);
    complaints_ = nullptr;
  }

  // A step begins: what follows is headed by its name.
  void Step(const std::string& name) {
    step = name;
    selected_before_ = Shown(view_->selectionModel()->selectedIndexes().value(0));
  }

  // What went wrong so far, each fault headed by the step it came with.
  std::vector<std::string> faults;
  std::vector<std::string> complaints;
  int focus_events = 0;
  int selection_events = 0;
  std::string step;

 private:
  static void KeepComplaint(QtMsgType /*type*/, const QMessageLogContext& /*context*/,
                            const QString& message) {
    if (complaints_ != nullptr) complaints_->push_back(message.toStdString());
  }

  // A row as "name at position", its position counted among the rows as
  // the view shows them (walked with indexBelow, as a person sees them).
  std::string Shown(const QModelIndex& index) const {
    if (!index.isValid()) return "no row";
    int position = 0;
    for (QModelIndex at = view_->model()->index(0, 0); at.isValid() && at != index;
         at = RowBelow(view_, at)) {
      ++position;
    }
    QString name = index.data(Qt::DisplayRole).toString();
    if (const QString value = index.data(kValueRole).toString(); !value.isEmpty()) {
      name += ", " + value;
    }
    return name.toStdString() + " at " + std::to_string(position);
  }

  // The object an event names, in the same form.
  std::string Named(QAccessibleInterface* named) const {
    if (named == nullptr) return "nothing";
    QAccessibleInterface* parent = named->parent();
    if (parent != QAccessible::queryAccessibleInterface(view_)) {
      return named->text(QAccessible::Name).toStdString() + " outside the view";
    }
    return named->text(QAccessible::Name).toStdString() + " at " +
           std::to_string(parent->indexOfChild(named));
  }

  void Hear(QAccessibleEvent* event) {
    QAccessibleInterface* named = event->accessibleInterface();
    const std::string heard = Named(named);
    std::string expected;
    std::string kind;
    switch (event->type()) {
      case QAccessible::Focus:
        ++focus_events;
        kind = "focus";
        expected = Shown(view_->currentIndex());
        if (named != nullptr && !named->state().focused) faults.push_back(step + ": not focused");
        break;
      case QAccessible::SelectionAdd:
        ++selection_events;
        kind = "selected";
        expected = Shown(view_->selectionModel()->selectedIndexes().value(0));
        break;
      case QAccessible::SelectionRemove:
        ++selection_events;
        kind = "deselected";
        expected = selected_before_;
        if (named != nullptr && named->state().selected) {
          faults.push_back(step + ": deselected row still selected");
        }
        break;
      default:
        return;
    }
    if (heard != expected) {
      faults.push_back(step + ": " + kind + " event names " + heard + ", not " + expected);
    }
  }

  static inline std::vector<std::string>* complaints_ = nullptr;
  QAbstractItemView* view_;
  QtMessageHandler previous_handler_ = nullptr;
  std::string selected_before_;  // the row selected when the step began
};

// Arrow keys, Home and End through a list and a tree, its branches closed
// and open (the last row too a child of an open branch), Space and Return
// on a middle row, and Tab into the view: each focus event names the row
// that is current, each selection event the row whose selection changed
// (the arrows select too); every step that moves the current row sends a
// focus event, and so does the view when it gets the focus (after Qt's
// event for the view itself, which screen readers would otherwise keep).
TEST(ScreenReaderEventsTest, FocusAndSelectionEventsNameTheRowItself) {
  ListData list_data = Rows(5);
  // a (a1, a2 (a2x)), b (empty branch), c (c1, c2)
  TreeData tree_data;
  tree_data.children = {
      {"", {"a", "b", "c"}}, {"a", {"a1", "a2"}}, {"a2", {"a2x"}}, {"c", {"c1", "c2"}}};
  tree_data.branches = {"a", "a2", "b", "c"};
  struct Case {
    std::string name;
    bool tree;
    Ids open;
  };
  for (const Case& c : {Case{"list", false, {}}, Case{"tree, branches closed", true, {}},
                        Case{"tree, first and last branch open", true, {"a", "c"}},
                        Case{"tree, every branch open", true, {"a", "a2", "b", "c"}}}) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    auto* entry = window.Add(new QLineEdit());
    QAbstractItemView* view = nullptr;
    if (c.tree) {
      auto* tree = window.Add(new CustomTree(tree_data.Callbacks()));
      for (const std::string& id : c.open) tree->OpenBranch(id);
      view = tree;
    } else {
      view = window.Add(new CustomList(list_data.Callbacks()));
    }
    window.ShowWithFocus(entry);
    Ear ear(view);
    int rows = 0;
    for (QModelIndex at = view->model()->index(0, 0); at.isValid(); at = RowBelow(view, at)) {
      ++rows;
    }
    ASSERT_GE(rows, 3);

    // A step must send a focus event when it moves the current row, or
    // when it gives the view the focus.
    auto press = [&](const std::string& name, auto&& act, bool focus_given = false) {
      ear.Step(name);
      const QModelIndex before = view->currentIndex();
      const int events = ear.focus_events;
      act();
      QCoreApplication::processEvents();
      if ((focus_given || view->currentIndex() != before) && ear.focus_events == events) {
        ear.faults.push_back(name + ": no focus event");
      }
    };
    auto key = [&](Qt::Key k, const std::string& name) {
      press(name, [&] { QTest::keyClick(view, k); });
    };
    auto tab_in = [&](const std::string& name) {
      entry->setFocus(Qt::OtherFocusReason);
      const auto give_focus = [&] { view->setFocus(Qt::TabFocusReason); };
      press(name, give_focus, /*focus_given=*/true);
    };
    tab_in("Tab into the view");
    for (int i = 1; i < rows; ++i) key(Qt::Key_Down, "Down to row " + std::to_string(i));
    key(Qt::Key_Home, "Home");
    key(Qt::Key_End, "End");
    key(Qt::Key_Left, "Left on the last row");
    tab_in("Tab out and back in");
    key(Qt::Key_Home, "Home again");
    for (int i = 1; i <= rows / 2; ++i) key(Qt::Key_Down, "Down to the middle");
    key(Qt::Key_Space, "Space on the middle row");
    key(Qt::Key_Up, "Up");
    key(Qt::Key_Return, "Return");
    for (int i = rows - 2; i >= 0; --i) key(Qt::Key_Up, "Up to row " + std::to_string(i));
    EXPECT_EQ(ear.faults, std::vector<std::string>{});
    EXPECT_EQ(ear.complaints, std::vector<std::string>{});
    EXPECT_GE(ear.focus_events, rows);
    EXPECT_GT(ear.selection_events, 0);
  }
}

// A branch opened or closed, by the arrow keys on its row or by the
// screen, tells screen readers of that row's new expanded state, which is
// the one the row reports; moving between rows, a Right on a leaf or on an
// open branch, and a Reload that opens again what was open tell nothing.
TEST(ScreenReaderEventsTest, OpeningOrClosingABranchTellsItsExpandedState) {
  TreeData data = SampleTree();
  TestWindow window;
  auto* tree = window.Add(new CustomTree(data.Callbacks()));
  window.ShowWithFocus(tree);
  testing::ReaderEvents ear;
  struct Step {
    std::string name;
    std::string row;  // made current first
    std::function<void()> act;
    std::optional<bool> expanded;  // the state heard for the row; none: nothing heard
  };
  auto key = [tree](Qt::Key k) { return [tree, k] { QTest::keyClick(tree, k); }; };
  const std::vector<Step> steps = {
      {"Right on a closed branch", "a", key(Qt::Key_Right), true},
      {"Right on an open branch", "a", key(Qt::Key_Right), std::nullopt},
      {"Right on a closed branch below", "a2", key(Qt::Key_Right), true},
      {"Left on a leaf", "a2x", key(Qt::Key_Left), std::nullopt},
      {"Left on an open branch", "a2", key(Qt::Key_Left), false},
      {"Right on a leaf", "leaf", key(Qt::Key_Right), std::nullopt},
      {"a Reload", "a", [tree] { tree->Reload(); }, std::nullopt},
      {"the screen closes it", "a1", [tree] { tree->ToggleBranch("a"); }, false},
      {"the screen opens it", "leaf", [tree] { tree->ToggleBranch("a"); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    tree->selectionModel()->setCurrentIndex(tree->IndexOf(step.row), QItemSelectionModel::NoUpdate);
    ear.Take();
    const std::string branch = step.row == "a2x" || step.row == "a2" ? "a2" : "a";
    step.act();
    std::vector<std::string> heard;
    for (const testing::ReaderEvents::Heard& event : ear.Take()) {
      if (event.type != QAccessible::StateChanged || !event.changed.expanded) continue;
      heard.push_back(event.name.toStdString() +
                      (event.state.expanded ? " expanded" : " collapsed"));
      EXPECT_EQ(event.role, QAccessible::TreeItem);
      EXPECT_EQ(event.widget, tree);
      EXPECT_EQ(event.state.expanded, tree->IsBranchOpen(branch));
      EXPECT_EQ(event.state.collapsed, !tree->IsBranchOpen(branch));
    }
    std::vector<std::string> want;
    if (step.expanded) {
      // The row's name is its title and its value (the count of children).
      want.push_back(branch + ", " + std::to_string(data.children[branch].size()) +
                     (*step.expanded ? " expanded" : " collapsed"));
    }
    EXPECT_EQ(heard, want);
  }
}

// ---- Row controls ----

// Row "a" holds a sort button (an icon), a hidden button and a Finish
// button (a text), each counting its taps; row "leaf" a hidden Finish
// button; every other row none.
struct ControlledTree {
  TreeData data = SampleTree();
  int sorted = 0;
  int finished = 0;
  int control_calls = 0;

  CustomTree::Callbacks Callbacks() {
    CustomTree::Callbacks callbacks = data.Callbacks();
    callbacks.row_controls = [this](const std::string& id, bool) -> std::vector<RowControl> {
      ++control_calls;
      const RowControl finish{.id = "finish",
                              .text = QStringLiteral("Finish"),
                              .importance = Importance::kHigh,
                              .action = [this] { ++finished; }};
      if (id == "leaf") {
        RowControl hidden = finish;
        hidden.hidden = true;
        return {hidden};
      }
      if (id != "a") return {};
      return {{.id = "sort",
               .icon = "calendar",
               .tooltip = QStringLiteral("Sort"),
               .action = [this] { ++sorted; }},
              {.id = "spare", .text = QStringLiteral("Spare"), .hidden = true},
              finish};
    };
    return callbacks;
  }
};

// A click on a button runs its action and selects nothing; a press that is
// released off the button runs nothing; the rest of the row selects it.
TEST(RowControlsTest, AClickRunsTheButtonAndTheRestOfTheRowSelects) {
  testing::RegisterTestIcons();
  ControlledTree t;
  TestWindow window;
  auto* tree = window.Add(new CustomTree(t.Callbacks()));
  QSignalSpy selected(tree, &CustomTree::NodeSelected);
  window.ShowWithFocus(tree);
  QTest::qWait(1);

  // At the trailing edge, in order, as tall as the row less the room of the
  // focus ring above and below.
  const QRect row = tree->visualRect(tree->IndexOf("a"));
  const QRect sort = tree->ControlRect("a", "sort");
  const QRect finish = tree->ControlRect("a", "finish");
  ASSERT_TRUE(sort.isValid());
  ASSERT_TRUE(finish.isValid());
  EXPECT_TRUE(row.contains(sort));
  EXPECT_TRUE(row.contains(finish));
  EXPECT_LT(sort.right(), finish.left());
  EXPECT_GT(finish.right(), row.right() - 12);
  EXPECT_GE(row.height(), finish.height() + 2 * FocusRingReach());
  EXPECT_FALSE(tree->ControlRect("b", "sort").isValid());
  EXPECT_FALSE(tree->ControlRect("a", "nothing").isValid());
  // A hidden button takes no room and no click, but gives its height.
  EXPECT_FALSE(tree->ControlRect("a", "spare").isValid());
  EXPECT_FALSE(tree->ControlRect("leaf", "finish").isValid());
  const int plain = tree->visualRect(tree->IndexOf("b")).height();
  ASSERT_GT(finish.height(), plain);
  EXPECT_EQ(tree->visualRect(tree->IndexOf("leaf")).height(),
            finish.height() + 2 * FocusRingReach());

  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, finish.center());
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, sort.center());
  EXPECT_EQ(t.finished, 1);
  EXPECT_EQ(t.sorted, 1);
  EXPECT_EQ(selected.count(), 0);
  EXPECT_EQ(tree->SelectedId(), "");

  // Pressed on the button, released on the title.
  const QPoint title(row.left() + 6, row.center().y());
  QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, sort.center());
  QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, title);
  EXPECT_EQ(t.sorted, 1);
  EXPECT_EQ(selected.count(), 0);

  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, title);
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected.at(0).at(0).value<std::string>(), "a");
}

// The buttons are read with the row and cached with it: RefreshRows and
// Reload read them again, and an action may Reload the tree under its own
// click.
TEST(RowControlsTest, ButtonsAreReadWithTheRowsAndAnActionMayReload) {
  testing::RegisterTestIcons();
  ControlledTree t;
  TestWindow window;
  auto* tree = window.Add(new CustomTree(t.Callbacks()));
  window.ShowWithFocus(tree);
  QTest::qWait(1);
  ASSERT_EQ(tree->Controls("a").size(), 3u);
  const int calls = t.control_calls;
  tree->Controls("a");
  tree->viewport()->repaint();
  EXPECT_EQ(t.control_calls, calls);

  int reloads = 0;
  CustomTree::Callbacks callbacks = t.Callbacks();
  callbacks.row_controls = [&](const std::string& id, bool) -> std::vector<RowControl> {
    if (id != "a") return {};
    return {{.id = "again", .text = QString::number(reloads), .action = [&] {
               ++reloads;
               tree->Reload();
             }}};
  };
  auto* reloading = window.Add(new CustomTree(callbacks));
  reloading->show();
  QTest::qWait(1);
  QTest::mouseClick(reloading->viewport(), Qt::LeftButton, {},
                    reloading->ControlRect("a", "again").center());
  ASSERT_EQ(reloads, 1);
  reloading->RefreshRows();
  EXPECT_EQ(reloading->Controls("a").at(0).text, "1");
}

// The buttons are no widgets, so a screen reader hears them with the row:
// the names of the shown ones, an icon's by its tooltip.
TEST(RowControlsTest, TheRowDescribesItsShownButtonsToScreenReaders) {
  testing::RegisterTestIcons();
  ControlledTree t;
  CustomTree tree(t.Callbacks());
  EXPECT_EQ(tree.IndexOf("a").data(Qt::AccessibleDescriptionRole).toString(), "Sort, Finish");
  EXPECT_FALSE(tree.IndexOf("leaf").data(Qt::AccessibleDescriptionRole).isValid());
  EXPECT_FALSE(tree.IndexOf("b").data(Qt::AccessibleDescriptionRole).isValid());
}

// Screen readers meet the rows as the tree shows them, numbered top to
// bottom as shown, and the shown buttons as the rows' children; the
// interfaces of rows that are gone are dropped.
TEST(RowControlsTest, ScreenReadersFindTheShownRowsAndTheirButtons) {
  testing::RegisterTestIcons();
  ControlledTree t;
  TestWindow window;
  auto* tree = window.Add(new CustomTree(t.Callbacks()));
  window.ShowWithFocus(tree);
  QAccessibleInterface* view = QAccessible::queryAccessibleInterface(tree);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->role(), QAccessible::Tree);
  auto heard = [&] {
    std::vector<std::string> rows;
    for (QModelIndex index = tree->model()->index(0, 0); index.isValid();
         index = tree->indexBelow(index)) {
      const int i = static_cast<int>(rows.size());
      QAccessibleInterface* row = view->child(i);
      if (row == nullptr) return Ids{"no row " + std::to_string(i)};
      EXPECT_EQ(row->parent(), view);
      EXPECT_EQ(view->indexOfChild(row), i);
      EXPECT_EQ(view->tableInterface()->cellAt(i, 0), row);
      EXPECT_EQ(row->tableCellInterface()->rowIndex(), i);
      std::string line = row->text(QAccessible::Name).toStdString();
      for (int k = 0; k < row->childCount(); ++k) {
        EXPECT_EQ(row->child(k)->parent(), row);
        line += " [" + row->child(k)->text(QAccessible::Name).toStdString() + "]";
      }
      rows.push_back(line);
    }
    EXPECT_EQ(view->childCount(), static_cast<int>(rows.size()));
    return rows;
  };
  EXPECT_EQ(heard(), (Ids{"a, 2 [Sort] [Finish]", "b, 0", "leaf"}));
  tree->OpenBranch("a");
  tree->OpenBranch("a2");
  EXPECT_EQ(heard(), (Ids{"a, 2 [Sort] [Finish]", "a1", "a2, 1", "a2x", "b, 0", "leaf"}));
  EXPECT_TRUE(view->child(0)->state().expanded);
  EXPECT_FALSE(view->child(4)->state().expanded);
  EXPECT_TRUE(view->child(4)->state().expandable);

  // The press action runs the button, as a click does, once events run.
  QAccessibleInterface* finish = view->child(0)->child(1);
  EXPECT_EQ(finish->role(), QAccessible::Button);
  finish->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QTest::qWait(1);
  EXPECT_EQ(t.finished, 1);

  const QAccessible::Id old_row = QAccessible::uniqueId(view->child(0));
  t.data.children[""] = {"b", "leaf"};
  tree->Reload();
  EXPECT_EQ(heard(), (Ids{"b, 0", "leaf"}));
  EXPECT_EQ(QAccessible::accessibleInterface(old_row), nullptr);
}

// From the keyboard: Tab walks through the current row's buttons, Backtab
// walks back to the row, Space, Return or Enter taps the button with the
// focus (before any key hook), any other key is the row's again, Tab
// past the last button leaves the view and Shift+Tab comes back into it on
// the last button.
TEST(RowControlsTest, TabReachesTheButtonsOfTheCurrentRow) {
  testing::RegisterTestIcons();
  ControlledTree t;
  TestWindow window;
  auto* tree = window.Add(new CustomTree(t.Callbacks()));
  auto* next = window.Add(new QLineEdit());
  std::vector<int> hooked;
  tree->SetOnTypedKey([&](QKeyEvent* event) {
    hooked.push_back(event->key());
    if (event->key() == Qt::Key_Down) {
      tree->setCurrentIndex(tree->indexBelow(tree->currentIndex()));
      event->accept();
    }
  });
  QSignalSpy selected(tree, &CustomTree::NodeSelected);
  window.ShowWithFocus(tree);
  tree->setCurrentIndex(tree->IndexOf("a"));

  QTest::keyClick(tree, Qt::Key_Tab);
  QTest::keyClick(tree, Qt::Key_Space);
  EXPECT_EQ(t.sorted, 1);
  QTest::keyClick(tree, Qt::Key_Tab);
  QTest::keyClick(tree, Qt::Key_Return);
  EXPECT_EQ(t.finished, 1);
  QTest::keyClick(tree, Qt::Key_Backtab);
  QTest::keyClick(tree, Qt::Key_Enter);
  EXPECT_EQ(t.sorted, 2);
  EXPECT_EQ(selected.count(), 0);
  EXPECT_TRUE(hooked.empty());

  // Back on the row, the keys are the row's (here: the hook's).
  QTest::keyClick(tree, Qt::Key_Backtab);
  QTest::keyClick(tree, Qt::Key_Return);
  EXPECT_EQ(hooked, (std::vector<int>{Qt::Key_Return}));
  QTest::keyClick(tree, Qt::Key_Tab);
  QTest::keyClick(tree, Qt::Key_Down);
  QTest::keyClick(tree, Qt::Key_Space);  // no named key: the view's own
  EXPECT_EQ(hooked, (std::vector<int>{Qt::Key_Return, Qt::Key_Down}));
  EXPECT_EQ(t.sorted, 2);
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected.at(0).at(0).value<std::string>(), "b");

  // A row without buttons, and past the last button: the next widget.
  QTest::keyClick(tree, Qt::Key_Tab);
  EXPECT_TRUE(next->hasFocus());
  tree->setFocus(Qt::OtherFocusReason);
  tree->setCurrentIndex(tree->IndexOf("a"));
  QTest::keyClick(tree, Qt::Key_Tab);
  QTest::keyClick(tree, Qt::Key_Tab);
  EXPECT_TRUE(tree->hasFocus());
  QTest::keyClick(tree, Qt::Key_Tab);
  EXPECT_TRUE(next->hasFocus());

  // Shift+Tab comes back the same way: the last button, then the row.
  QTest::keyClick(next, Qt::Key_Backtab);
  ASSERT_TRUE(tree->hasFocus());
  QTest::keyClick(tree, Qt::Key_Return);
  EXPECT_EQ(t.finished, 2);
  QTest::keyClick(tree, Qt::Key_Backtab);
  QTest::keyClick(tree, Qt::Key_Backtab);
  QTest::keyClick(tree, Qt::Key_Return);
  EXPECT_EQ(hooked, (std::vector<int>{Qt::Key_Return, Qt::Key_Down, Qt::Key_Return}));
}

// A list's button before the title: the title moves past it; the button
// acts on its own row.
TEST(RowControlsTest, ALeadingButtonStandsBeforeTheTitle) {
  testing::RegisterTestIcons();
  ListData data = Rows(3);
  std::vector<int> removed;
  CustomList::Callbacks callbacks = data.Callbacks();
  callbacks.row_controls = [&](int row) -> std::vector<RowControl> {
    return {{.id = "remove", .icon = "back", .leading = true, .action = [&removed, row] {
               removed.push_back(row);
             }}};
  };
  TestWindow window;
  auto* list = window.Add(new CustomList(callbacks));
  QSignalSpy selected(list, &CustomList::RowSelected);
  window.ShowWithFocus(list);
  QTest::qWait(1);
  const QRect row = list->visualRect(list->model()->index(2, 0));
  const QRect remove = list->ControlRect(2, "remove");
  ASSERT_TRUE(remove.isValid());
  EXPECT_LT(remove.left(), row.left() + 12);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, remove.center());
  EXPECT_EQ(removed, std::vector<int>{2});
  EXPECT_EQ(selected.count(), 0);
}

// The button of a row that has the keyboard focus wears the focus ring, in
// both themes and every importance colour: at 3:1 or more against the
// button and the row, and nearer to it than to the next button.
TEST(RowControlsTest, TheButtonWithTheFocusWearsTheRingInBothThemes) {
  const std::vector<RowControl> controls = {
      {.id = "time", .text = QStringLiteral("Time"), .importance = Importance::kSuccess},
      {.id = "energy", .text = QStringLiteral("Energy"), .importance = Importance::kMedium},
      {.id = "finish", .text = QStringLiteral("Finish"), .importance = Importance::kWarning},
      {.id = "revise", .text = QStringLiteral("Revise"), .importance = Importance::kHigh},
      {.id = "trash", .text = QStringLiteral("Trash"), .importance = Importance::kDanger},
  };
  TreeData data = SampleTree();
  CustomTree::Callbacks callbacks = data.Callbacks();
  callbacks.row_controls = [&](const std::string& id, bool) {
    return id == "a" ? controls : std::vector<RowControl>{};
  };
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ApplyTheme(theme, 1.0);
    TestWindow window;
    auto* entry = window.Add(new QLineEdit());
    auto* tree = window.Add(new CustomTree(callbacks));
    window.resize(600, 300);
    window.ShowWithFocus(entry);
    for (size_t i = 0; i < controls.size(); ++i) {
      SCOPED_TRACE(controls[i].id);
      entry->setFocus(Qt::OtherFocusReason);
      const QImage before = tree->viewport()->grab().toImage();
      tree->setFocus(Qt::TabFocusReason);
      ASSERT_EQ(tree->currentIndex(), tree->IndexOf("a"));
      for (size_t tab = 0; tab <= i; ++tab) QTest::keyClick(tree, Qt::Key_Tab);
      ASSERT_EQ(tree->FocusedControl(), static_cast<int>(i));
      const QImage after = tree->viewport()->grab().toImage();
      std::vector<QRect> neighbours;
      for (size_t j = 0; j < controls.size(); ++j) {
        if (j + 1 == i || j == i + 1) neighbours.push_back(tree->ControlRect("a", controls[j].id));
      }
      EXPECT_EQ(
          testing::FocusFaults(before, after, tree->ControlRect("a", controls[i].id), neighbours),
          std::vector<std::string>{});
    }
  }
  ApplyTheme("light", 1.0);
}

}  // namespace
}  // namespace tarnwick::widgets
