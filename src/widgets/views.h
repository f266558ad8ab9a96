// Lists and trees over callbacks: the rows of every screen.
//
// A screen describes its rows with callbacks that read its own data (a
// vector of records, a map of tree nodes); the list or tree asks them for
// what it shows and draws each row as a list item: an optional icon, the
// title cut with an ellipsis where it does not fit, and at the trailing edge
// the value text at its natural width, then optional small icons. The views
// are Qt model/views with uniform row heights, so ten thousand rows scroll
// and reload quickly; rows are read lazily as they are drawn and cached
// until the next Reload or RefreshRows. A tree reads a branch's children
// when they are first needed (the branch opens, or an id below it is
// asked for), so a tree of closed groups reloads at the cost of its groups.
//
// Call Reload() right after the data behind the callbacks changed (it reads
// the rows, and for a tree the structure, again), before control returns to
// the event loop: until then the view may still ask for rows of the old
// length, and a tree for the children of branches it has not read yet. The
// callbacks must give the same answers from one Reload to the next. RefreshRows() when only the
// texts of the rows changed. A tree's Reload keeps the open branches, the selection and the scroll
// position of the nodes that are still there.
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
// The current row: while the view has the focus, its current row is framed
// in the highlight colour (4.5:1 against the rows; on a selected row in the
// highlighted text's colour). A tree's rows are one band across the whole
// width, the branch arrow's room included: a selected row is filled and
// the current one framed there too. A view that gets the focus (or is reloaded while
// it has it) without a current row makes its first shown row current, so
// the row Return acts on is always the one drawn. Screen readers hear of
// the current row, the selection and the focus on a row's buttons through
// the events of accessible.h: each names the row (or button) itself, and a
// view that gets the focus names its current row after Qt named the view.
//
// Key hook: when set, named keys go to the hook instead of the view's own
// handling (navigation, selecting); without one the view keeps Qt's
// navigation. A key the hook does not accept travels on to the window.
//
// Row controls: a screen whose rows hold buttons (a group row with sort or
// finish buttons, a file with its delete button) gives the optional
// row_controls callback. The delegate draws the buttons in the row, as push
// buttons of their importance, at the trailing edge (or before the title);
// they are read with the row and cached with it. A click on a button runs
// its action and does not select the row; the rest of the row selects as
// usual. From the keyboard, Tab on the current row walks through its buttons
// before the focus leaves the view, Backtab walks back, and Return, Enter or
// Space runs the button that has the focus (the key hook does not see these
// keys while a button has the focus); any other key gives the focus back to
// the row. Screen readers find the shown buttons as children of their row
// (see accessible.h), follow the focus onto them, and hear their names (a
// text, or an icon's tooltip) also as the row's description. Views with
// controls give up uniform row heights: a row with buttons is as tall as its
// buttons.
// The button with the focus wears the window's focus ring (focus_ring.h),
// and the rows with buttons are taller by the room it needs.
//
//   .row_controls = [this](const std::string& id, bool branch) {
//     if (!branch || !tree->IsBranchOpen(id)) return std::vector<widgets::RowControl>{};
//     return std::vector<widgets::RowControl>{
//         {.id = "finish", .text = Tr("finish", "Finish"), .action = [this] { Finish(); }}};
//   },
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

#include <QFocusEvent>
#include <QIcon>
#include <QList>
#include <QListView>
#include <QPersistentModelIndex>
#include <QString>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "widgets/accessible.h"
#include "widgets/importance.h"
#include "widgets/input.h"
#include "widgets/keys.h"
#include "widgets/rows.h"

namespace tarnwick::widgets {

// How the row controls of a view look at the moment: the one under the
// pointer, the one held down and the one with the keyboard focus, each a
// position among the controls of its row; -1 for none.
struct RowControlState {
  QPersistentModelIndex hovered_row{};
  int hovered = -1;
  QPersistentModelIndex pressed_row{};
  int pressed = -1;
  int focused = -1;  // on the view's current row, while the view has the focus
};

// Draws rows as list items with their controls (see above). Used by
// CustomList and CustomTree; usable on any view whose model gives the roles
// above. The buttons are drawn by the style exactly as push buttons of
// their importance, through hidden model buttons that are children of the
// delegate's view.
class ListItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // `view` shows the rows and owns the delegate.
  explicit ListItemDelegate(QAbstractItemView* view);
  ~ListItemDelegate() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Shows the tooltip of the control under the pointer.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // Where the row's controls are drawn, in the order of the controls (null
  // for a hidden one).
  std::vector<QRect> ControlRects(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const;
  // The position of the control at `point`, -1 when there is none.
  int ControlAt(const QStyleOptionViewItem& option, const QModelIndex& index, QPoint point) const;
  // The hover, press and focus state the controls are drawn in.
  void SetControlState(const RowControlState* state) { state_ = state; }

  // The title as drawn in a row of the given width (tests and tooltips).
  static QString ElidedTitle(const QStyleOptionViewItem& option, const QModelIndex& index,
                             int width);

 private:
  class ButtonPainter;

  std::unique_ptr<ButtonPainter> buttons_;
  const RowControlState* state_ = nullptr;
};

// The controls' part of a list's or tree's mouse and key handling (see
// "Row controls" above); HookedView hands its events here first.
class RowControlInput {
 public:
  // `option_of` gives the style option a row is drawn with.
  RowControlInput(QAbstractItemView* view, ListItemDelegate* delegate,
                  std::function<QStyleOptionViewItem(const QModelIndex&)> option_of);

  // Each returns whether a control took the event; the view's own handling
  // follows only when none did.
  bool MousePress(QMouseEvent* event);
  bool MouseRelease(QMouseEvent* event);
  bool MouseMove(QMouseEvent* event);
  bool Key(QKeyEvent* event);
  // Tab (next) or Backtab on the current row: whether the focus moved to a
  // control of it or back to the row.
  bool FocusNext(bool next);
  // Shift+Tab came into the view: the focus goes to the last shown button
  // of the current row, so that it walks back the way Tab came. Screen
  // readers are not told: the view tells them once it has the focus.
  void FocusLast();
  // The pointer left the view, or the view lost the focus.
  void Leave();
  void FocusOut();

  const RowControlState& state() const { return state_; }
  // Where the control of that id is drawn in the row of `index`; null when
  // the row is not shown or holds no such control.
  QRect ControlRect(const QModelIndex& index, const std::string& control_id) const;

 private:
  QList<RowControl> ControlsOf(const QModelIndex& index) const;
  // The row and control under the point of the viewport.
  std::pair<QModelIndex, int> Hit(QPoint point) const;
  void UpdateRow(const QModelIndex& index);
  // Gives the keyboard focus to the current row's control at `position`, or
  // (-1) back to the row, and tells screen readers unless `quiet`.
  void SetFocused(int position, bool quiet = false);

  QAbstractItemView* view_;
  ListItemDelegate* delegate_;
  std::function<QStyleOptionViewItem(const QModelIndex&)> option_of_;
  RowControlState state_;
};

class ListModel;
class TreeModel;

// Repaints the row of `index` across the whole width of `view`'s viewport:
// a tree's item rectangle leaves out the indent and the branch arrow's
// room, which the current row's frame and the selection's band cover.
void RepaintRowBand(QAbstractItemView* view, const QModelIndex& index);

// The key handling of a list or tree on top of the Qt view `Base`: named
// keys go to the hook when one is set, else to the view's own navigation;
// Return, Enter and Space select the current row. Screen readers read it as
// the rows view of accessible.h.
template <typename Base>
class HookedView : public Base, public RowsView {
 public:
  explicit HookedView(QWidget* parent = nullptr)
      : Base(parent),
        delegate_(new ListItemDelegate(this)),
        controls_(this, delegate_, [this](const QModelIndex& index) {
          QStyleOptionViewItem option;
          this->initViewItemOption(&option);
          option.rect = this->visualRect(index);
          return option;
        }) {
    this->setItemDelegate(delegate_);
    delegate_->SetControlState(&controls_.state());
  }

  void SetOnTypedKey(KeyHook hook) { hook_ = std::move(hook); }
  // The position of the current row's control that has the keyboard focus
  // (Tab goes from a row through its controls); -1 when the row has it.
  int FocusedControl() const override { return controls_.state().focused; }
  QRect ControlRectAt(const QModelIndex& index, const std::string& control_id) const override {
    return controls_.ControlRect(index, control_id);
  }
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

  // For views whose rows hold controls: hover tracking on.
  void TrackControls() { this->viewport()->setMouseTracking(true); }
  RowControlInput& controls() { return controls_; }
  const RowControlInput& controls() const { return controls_; }

  void keyPressEvent(QKeyEvent* event) override {
    if (controls_.Key(event)) return;
    if (hook_ && IsNamedKey(event)) {
      TypedKey(event);
    } else {
      OwnKey(event);
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (!controls_.MousePress(event)) Base::mousePressEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    // A quick second click on a button is a second click, not a double one.
    if (!controls_.MousePress(event)) Base::mouseDoubleClickEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!controls_.MouseRelease(event)) Base::mouseReleaseEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!controls_.MouseMove(event)) Base::mouseMoveEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    controls_.Leave();
    Base::leaveEvent(event);
  }
  // Qt tells screen readers that the view has the focus once this event is
  // handled, and they take the view for what has it; so the row (or the
  // button) that has the focus is told after that, not while it is set.
  void focusInEvent(QFocusEvent* event) override {
    entering_ = true;
    Base::focusInEvent(event);
    MakeARowCurrent();
    RepaintRowBand(this, this->currentIndex());
    if (event->reason() == Qt::BacktabFocusReason) controls_.FocusLast();
    entering_ = false;
    QMetaObject::invokeMethod(
        this, [this] { AnnounceRowFocus(this, FocusedControl()); }, Qt::QueuedConnection);
  }
  // A view with the focus and rows always has a current row, drawn as such:
  // when it has none, the first row shown (the first row, unless the view
  // is scrolled) becomes current.
  void MakeARowCurrent() {
    if (this->currentIndex().isValid() || this->model() == nullptr) return;
    QModelIndex row = this->indexAt(QPoint(0, 0));
    if (!row.isValid()) row = this->model()->index(0, 0);
    if (row.isValid()) this->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
  }
  void focusOutEvent(QFocusEvent* event) override {
    controls_.FocusOut();
    Base::focusOutEvent(event);
    RepaintRowBand(this, this->currentIndex());
  }
  bool focusNextPrevChild(bool next) override {
    return controls_.FocusNext(next) || Base::focusNextPrevChild(next);
  }

  // A new current row, and the selection, as screen readers hear of them:
  // the events name the row's own interface (accessible.h). QListView and
  // QTreeView would send their own, which name the row by its number among
  // the view's accessible children, and QTreeView counts its hidden header
  // among them: a tree would name the row below the current one, and past
  // the last row only itself. So of Qt's handling only QAbstractItemView's
  // runs; the rest is that event (and for a tree with all columns showing
  // the focus a repaint of them; the kit's trees show one column).
  // Qt repaints only the item's part of the rows that change; the frame
  // and the band span the whole row.
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
    QAbstractItemView::currentChanged(current, previous);
    RepaintRowBand(this, previous);
    RepaintRowBand(this, current);
    if (current.isValid() && !entering_) AnnounceRowFocus(this, FocusedControl());
  }
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override {
    QAbstractItemView::selectionChanged(selected, deselected);
    for (const QItemSelection* rows : {&selected, &deselected}) {
      for (const QModelIndex& index : rows->indexes()) RepaintRowBand(this, index);
    }
    AnnounceRowSelection(this, selected.indexes().value(0), deselected.indexes().value(0));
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

  ListItemDelegate* delegate_;
  RowControlInput controls_;
  KeyHook hook_;
  bool entering_ = false;  // in focusInEvent
};

class CustomList : public HookedView<QListView> {
  Q_OBJECT

 public:
  struct Callbacks {
    std::function<int()> length{};          // the number of rows
    std::function<RowData(int row)> row{};  // what row `row` shows
    // Optional, see "Row controls" above.
    std::function<std::vector<RowControl>(int row)> row_controls{};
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
  // The buttons of row `row` (read through the cache, as drawn; hidden ones
  // included), and where the one of that id is drawn in the viewport (null
  // when there is none or it is hidden).
  std::vector<RowControl> Controls(int row) const;
  QRect ControlRect(int row, const std::string& control_id) const;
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
    // Optional, see "Row controls" above.
    std::function<std::vector<RowControl>(const Id& id, bool branch)> row_controls{};
  };

  explicit CustomTree(Callbacks callbacks, QWidget* parent = nullptr);
  ~CustomTree() override;

  // Reads the structure and the rows again from the root (the branches
  // below it as they are needed); keeps the open branches, the selection,
  // the current node and the scroll position of the nodes that are still
  // there. An id listed a second time (twice under one branch, under two
  // branches or below itself) is shown only once, and at the same place
  // whatever order the branches are opened in.
  void Reload();
  // Reads the rows again without reading the structure.
  void RefreshRows();

  bool Contains(const Id& id) const;
  QModelIndex IndexOf(const Id& id) const;
  Id IdOf(const QModelIndex& index) const;
  // What the row of `id` shows (read through the cache, as drawn).
  RowData Row(const Id& id) const;
  // The buttons of the row of `id` (read through the cache, as drawn; hidden
  // ones included), and where the one of that id is drawn in the viewport
  // (null when the row or the button is not shown).
  std::vector<RowControl> Controls(const Id& id) const;
  QRect ControlRect(const Id& id, const std::string& control_id) const;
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
  // Frames the current row across its whole width, the branch arrow's
  // room included.
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

 private:
  void EmitSelected(const QModelIndex& index);
  void SetAllBranches(bool open);

  Callbacks callbacks_;
  TreeModel* model_;
  bool quiet_ = false;  // no branch signals while Reload restores the state
};

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_VIEWS_H_
