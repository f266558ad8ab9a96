// Clicking rows of the kit's lists and trees as a person does: a click of
// the left button on the row (or on a button drawn in it), then the events
// it caused are processed. And choosing an option of a drop-down: open it,
// move to the option, Return.
#ifndef TARNWICK_TESTS_SCREENS_TREE_CLICKS_H_
#define TARNWICK_TESTS_SCREENS_TREE_CLICKS_H_

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <optional>
#include <string>

#include "widgets/views.h"

namespace tarnwick::testing {

inline void ProcessAll() {
  QApplication::processEvents();
  QApplication::sendPostedEvents();
  QApplication::processEvents();
}

// Clicks the row of `id` near its leading edge (on its title).
inline void ClickNode(widgets::CustomTree* tree, const std::string& id) {
  QModelIndex index = tree->IndexOf(id);
  ASSERT_TRUE(index.isValid()) << "no row " << id;
  tree->scrollTo(index);
  ProcessAll();
  QRect rect = tree->visualRect(index);
  ASSERT_TRUE(rect.isValid()) << "row not shown " << id;
  QPoint at(rect.left() + std::min(40, rect.width() / 2), rect.center().y());
  QWidget* target = tree->viewport()->childAt(at);
  if (target == nullptr) target = tree->viewport();
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(tree->viewport(), at));
  ProcessAll();
}

inline void ClickRow(widgets::CustomList* list, int row) {
  QModelIndex index = list->model()->index(row, 0);
  ASSERT_TRUE(index.isValid()) << "no row " << row;
  list->scrollTo(index);
  ProcessAll();
  QRect rect = list->visualRect(index);
  QPoint at(rect.left() + std::min(40, rect.width() / 2), rect.center().y());
  QWidget* target = list->viewport()->childAt(at);
  if (target == nullptr) target = list->viewport();
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(list->viewport(), at));
  ProcessAll();
}

// The button of that id in the row of `id`, as the tree draws it; none while
// the row does not show it.
inline std::optional<widgets::RowControl> ControlOf(widgets::CustomTree* tree,
                                                    const std::string& id,
                                                    const std::string& control) {
  for (const widgets::RowControl& c : tree->Controls(id)) {
    if (c.id == control && !c.hidden) return c;
  }
  return std::nullopt;
}

// Clicks the button `control` drawn in the row of `id` (or in row `row`).
inline void ClickControl(QAbstractItemView* view, const QModelIndex& index, const QRect& button) {
  ASSERT_TRUE(index.isValid()) << "no row";
  ASSERT_TRUE(button.isValid()) << "the row shows no such button";
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
  ProcessAll();
}

inline void ClickControl(widgets::CustomTree* tree, const std::string& id,
                         const std::string& control) {
  QModelIndex index = tree->IndexOf(id);
  ASSERT_TRUE(index.isValid()) << "no row " << id;
  tree->scrollTo(index);
  ProcessAll();
  ClickControl(tree, index, tree->ControlRect(id, control));
}

inline void ClickControl(widgets::CustomList* list, int row, const std::string& control) {
  QModelIndex index = list->model()->index(row, 0);
  ASSERT_TRUE(index.isValid()) << "no row " << row;
  list->scrollTo(index);
  ProcessAll();
  ClickControl(list, index, list->ControlRect(row, control));
}

inline void ChooseOption(QComboBox* box, const QString& text) {
  int index = box->findText(text);
  ASSERT_GE(index, 0) << "no option " << text.toStdString();
  box->setFocus(Qt::OtherFocusReason);
  box->showPopup();
  ProcessAll();
  QAbstractItemView* view = box->view();
  view->setCurrentIndex(box->model()->index(index, box->modelColumn()));
  QTest::keyClick(view, Qt::Key_Return);
  ProcessAll();
}

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SCREENS_TREE_CLICKS_H_
