// Lists and trees over callbacks: the rows of every screen.
//
// A screen describes its rows with callbacks that read its own data (a
// vector of records, a map of tree nodes); the list or tree asks them for
// what it shows and draws each row as a list item: an optional icon, the
// title cut with an ellipsis where it does not fit, and at the trailing edge
// the value text at its natural width, then optional small icons. The views
// are Qt model/views with uniform row heights, so ten thousand rows scroll
// and reload quickly; rows are read lazily as they are drawn and cached
// until the next Reload or RefreshRows.
//
// Call Reload() right after the data behind the callbacks changed (it reads
// the rows, and for a tree the structure, again), before control returns to
// the event loop: until then the view may still ask for rows of the old
// length. RefreshRows() when only the texts of the rows changed. A tree's Reload keeps the open branches, the
// selection and the scroll position of the nodes that are still there.
//
// Selecting: a click on a row, or Return, Enter or Space on the current row,
// emits RowSelected / NodeSelected. The arrow keys only move the current
// row, so walking through a list with the keyboard opens nothing. The row
// stays selected; screens that act on a selection at once call
// clearSelection() so that the same row can be selected again (a click on a
// selected row emits again anyway). A tree's branch toggles with its arrow
// (mouse, Left/Right keys) or through the screen (ToggleBranch); a screen
// that must act when a branch opens or closes, whichever way, listens to
// BranchOpened and BranchClosed. A handler may Reload the view.
//
// Key hook: when set, named keys go to the hook instead of the view's own
// handling (navigation, selecting); without one the view keeps Qt's
// navigation. A key the hook does not accept travels on to the window.
//
// Row widgets: a screen whose rows hold buttons (a group row with a sort or
// finish button) gives the optional row_widget callback; a widget it returns
// replaces the drawn row (title included) and is made again at each Reload
// and RefreshRows. Clicks on the widget's labels still select the row. Keep
// such rows few: views with row widgets give up uniform row heights.
//
// A list of search results:
//
//   auto* list = new widgets::CustomList({
//       .length = [this] { return int(results_.size()); },
//       .row = [this](int i) {
//         return widgets::RowData{.title = QString::fromStdString(results_[i].outcome),
//                                 .icon = widgets::Icon(results_[i].phase)};
//       },
//   });
//   connect(list, &widgets::CustomList::RowSelected, this, [=](int row) {
//     list->clearSelection();
//     Open(results_[row].id);
//   });
//   ...
//   results_ = Search(text);
//   list->Reload();
//
// A bucket tree over a map of nodes (the root is the empty id):
//
//   auto* tree = new widgets::CustomTree({
//       .child_ids = [this](const std::string& id) {
//         auto it = nodes_.find(id);
//         return it == nodes_.end() ? std::vector<std::string>{} : it->second.child_ids;
//       },
//       .is_branch = [this](const std::string& id) {
//         auto it = nodes_.find(id);
//         return it != nodes_.end() && it->second.is_branch;
//       },
//       .row = [this](const std::string& id, bool branch) {
//         const auto& node = nodes_.at(id);
//         return widgets::RowData{
//             .title = QString::fromStdString(node.title),
//             .value = branch ? QString::number(node.child_ids.size()) : QString()};
//       },
//   });
//   connect(tree, &widgets::CustomTree::NodeSelected, this,
//           [=](const std::string& id, bool branch) {
//             tree->clearSelection();
//             if (branch) tree->ToggleBranch(id); else OpenItem(id);
//           });
//   connect(tree, &widgets::CustomTree::BranchClosed, this, [=](const std::string&) {
//     if (!tree->IsAnyBranchOpen()) fold_button->setIcon(widgets::Icon("unfold-more-horizontal"));
//   });
#ifndef TARNWICK_WIDGETS_VIEWS_H_
#define TARNWICK_WIDGETS_VIEWS_H_

#include <QIcon>
#include <QList>
#include <QListView>
#include <QString>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "widgets/input.h"
#include "widgets/keys.h"

namespace tarnwick::widgets {

// What one row shows.
struct RowData {
  QString title{};
  QIcon icon{};                   // before the title; none when null
  QString value{};                // at the trailing edge; none when empty
  QList<QIcon> trailing_icons{};  // after the value, in order
};

// Item roles beyond Qt's: the value text and the trailing icons of a row,
// and (trees) the node id as a QString.
inline constexpr int kValueRole = Qt::UserRole + 1;
inline constexpr int kTrailingIconsRole = Qt::UserRole + 2;
inline constexpr int kIdRole = Qt::UserRole + 3;

// Draws rows as list items (see above). Used by CustomList and CustomTree;
// usable on any view whose model gives the roles above.
class ListItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The title as drawn in a row of the given width (tests and tooltips).
  static QString ElidedTitle(const QStyleOptionViewItem& option, const QModelIndex& index,
                             int width);
};

class ListModel;
class TreeModel;

// The key handling of a list or tree on top of the Qt view `Base`: named
// keys go to the hook when one is set, else to the view's own navigation;
// Return, Enter and Space select the current row.
template <typename Base>
class HookedView : public Base {
 public:
  using Base::Base;

  void SetOnTypedKey(KeyHook hook) { hook_ = std::move(hook); }
  // A named key: the hook when set, else the view's own handling.
  void TypedKey(QKeyEvent* event) {
    if (hook_) {
      RunHookOnly(event, hook_);
    } else {
      OwnKey(event);
    }
  }

 protected:
  // Selects the current row as a click does.
  virtual void SelectCurrent() = 0;

  void keyPressEvent(QKeyEvent* event) override {
    if (hook_ && IsNamedKey(event)) {
      TypedKey(event);
    } else {
      OwnKey(event);
    }
  }

 private:
  void OwnKey(QKeyEvent* event) {
    if (IsSelectKey(event) && this->currentIndex().isValid()) {
      event->accept();
      SelectCurrent();
      return;
    }
    Base::keyPressEvent(event);
  }

  KeyHook hook_;
};

class CustomList : public HookedView<QListView> {
  Q_OBJECT

 public:
  struct Callbacks {
    std::function<int()> length{};                  // the number of rows
    std::function<RowData(int row)> row{};          // what row `row` shows
    std::function<QWidget*(int row)> row_widget{};  // optional, see above
  };

  explicit CustomList(Callbacks callbacks, QWidget* parent = nullptr);
  ~CustomList() override;

  // Reads the length and the rows again; keeps the selected and current
  // rows (by position) and the scroll position where they still exist.
  void Reload();
  // Reads the rows again without reading the length.
  void RefreshRows();

  int RowCount() const;
  // What row `row` shows (read through the cache, as drawn).
  RowData Row(int row) const;
  // The selected row, -1 when none.
  int SelectedRow() const;
  // Selects `row` and makes it current without emitting RowSelected; -1 or
  // a row out of range clears the selection.
  void SelectRow(int row);

 signals:
  void RowSelected(int row);

 protected:
  void SelectCurrent() override;

 private:
  void MakeRowWidgets();

  Callbacks callbacks_;
  ListModel* model_;
};

class CustomTree : public HookedView<QTreeView> {
  Q_OBJECT

 public:
  using Id = std::string;

  struct Callbacks {
    // The ids of the children of `id`; the root is the empty id.
    std::function<std::vector<Id>(const Id& id)> child_ids{};
    // Whether `id` is a branch (a branch may have no children).
    std::function<bool(const Id& id)> is_branch{};
    // What the row of `id` shows.
    std::function<RowData(const Id& id, bool branch)> row{};
    // Optional, see above.
    std::function<QWidget*(const Id& id, bool branch)> row_widget{};
  };

  explicit CustomTree(Callbacks callbacks, QWidget* parent = nullptr);
  ~CustomTree() override;

  // Reads the structure and the rows again from the root; keeps the open
  // branches, the selection, the current node and the scroll position of
  // the nodes that are still there. An id listed a second time (twice under
  // one branch, under two branches or below itself) is shown only once.
  void Reload();
  // Reads the rows again without reading the structure.
  void RefreshRows();

  bool Contains(const Id& id) const;
  QModelIndex IndexOf(const Id& id) const;
  Id IdOf(const QModelIndex& index) const;
  // What the row of `id` shows (read through the cache, as drawn).
  RowData Row(const Id& id) const;
  // The ids of the rows as shown, top to bottom (children of closed
  // branches left out).
  std::vector<Id> ShownIds() const;

  bool IsBranchOpen(const Id& id) const;
  void OpenBranch(const Id& id);
  void CloseBranch(const Id& id);
  void ToggleBranch(const Id& id);
  // Opens or closes every branch; BranchOpened or BranchClosed is emitted
  // for each branch that changed.
  void OpenAllBranches();
  void CloseAllBranches();
  // Whether a child of the root is an open branch (only the root's children
  // count: an open branch below a closed one does not).
  bool IsAnyBranchOpen() const;

  // The selected node, empty when none.
  Id SelectedId() const;
  // Selects `id` and makes it current (opening the branches above it)
  // without emitting NodeSelected; false when the tree does not hold it.
  bool SelectNode(const Id& id);

 signals:
  void NodeSelected(const std::string& id, bool branch);
  void BranchOpened(const std::string& id);
  void BranchClosed(const std::string& id);

 protected:
  void SelectCurrent() override;

 private:
  void EmitSelected(const QModelIndex& index);
  void MakeRowWidgets();
  void SetAllBranches(bool open);

  Callbacks callbacks_;
  TreeModel* model_;
  bool quiet_ = false;  // no branch signals while Reload restores the state
};

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_VIEWS_H_
