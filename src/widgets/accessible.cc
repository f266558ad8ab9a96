#include "widgets/accessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "widgets/labels.h"
#include "widgets/rows.h"

namespace tarnwick::widgets {
namespace {

class RowInterface;
class ControlInterface;

QList<RowControl> ControlsAt(const QModelIndex& index) {
  return index.data(kControlsRole).value<QList<RowControl>>();
}

// A row button's name: its text without shortcut marks, or for an icon the
// tooltip that names it.
QString ControlName(const RowControl& control) {
  return control.text.isEmpty() ? control.tooltip : SpokenText(control.text);
}

// The position of the current row's button that has the keyboard focus, -1
// when the row has it (or the view has not the focus).
int FocusedControlOf(const QAbstractItemView* view) {
  if (view == nullptr || !view->hasFocus()) return -1;
  const auto* rows = dynamic_cast<const RowsView*>(view);
  return rows == nullptr ? -1 : rows->FocusedControl();
}

// Where the button of that id is drawn in the view's viewport; null when
// it is not shown.
QRect ControlRectOf(const QAbstractItemView* view, const QModelIndex& index,
                    const std::string& id) {
  const auto* rows = dynamic_cast<const RowsView*>(view);
  return rows == nullptr ? QRect() : rows->ControlRectAt(index, id);
}

QRect ToGlobal(const QAbstractItemView* view, const QRect& rect) {
  if (rect.isNull()) return {};
  return QRect(view->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

// Deletes the interfaces of the ids that are still registered.
void DeleteInterfaces(const std::vector<QAccessible::Id>& ids) {
  for (const QAccessible::Id id : ids) QAccessible::deleteAccessibleInterface(id);
}

// ---- The view ----

// A list or tree: its children are the shown rows (see accessible.h). The
// rows' interfaces are made as they are asked for and kept while their row
// exists; a tree's shown rows are flattened once per change of its shape.
class ViewInterface final : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  ViewInterface(QAbstractItemView* view, bool tree)
      : QAccessibleWidget(view, tree ? QAccessible::Tree : QAccessible::List),
        tree_(tree),
        watcher_(std::make_unique<QObject>()) {
    // Any change of the rows or of the open branches makes the flattened
    // rows and the lookup of the rows' interfaces stale.
    const auto stale = [this] {
      shown_stale_ = true;
      rows_stale_ = true;
    };
    QAbstractItemModel* model = view->model();
    QObject* w = watcher_.get();
    QObject::connect(model, &QAbstractItemModel::modelReset, w, stale);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, w, stale);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, w, stale);
    QObject::connect(model, &QAbstractItemModel::rowsMoved, w, stale);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, w, stale);
    if (auto* tree_view = qobject_cast<QTreeView*>(view)) {
      QObject::connect(tree_view, &QTreeView::expanded, w, stale);
      QObject::connect(tree_view, &QTreeView::collapsed, w, stale);
    }
  }

  ~ViewInterface() override {
    std::vector<QAccessible::Id> ids;
    for (const auto& [row, id] : rows_) ids.push_back(id);
    DeleteInterfaces(ids);
  }

  QAbstractItemView* view() const { return static_cast<QAbstractItemView*>(widget()); }
  bool is_tree() const { return tree_; }

  int childCount() const override { return isValid() ? RowCount() : 0; }
  QAccessibleInterface* child(int position) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // A single column of rows.
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override {
    return column == 0 ? child(row) : nullptr;
  }
  int selectedCellCount() const override { return static_cast<int>(SelectedRows().size()); }
  QList<QAccessibleInterface*> selectedCells() const override {
    QList<QAccessibleInterface*> cells;
    for (const int row : SelectedRows()) {
      if (QAccessibleInterface* cell = child(row)) cells.push_back(cell);
    }
    return cells;
  }
  QString columnDescription(int /*column*/) const override { return {}; }
  QString rowDescription(int /*row*/) const override { return {}; }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return selectedCellCount(); }
  int columnCount() const override { return 1; }
  int rowCount() const override { return childCount(); }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override { return SelectedRows(); }
  bool isColumnSelected(int /*column*/) const override { return false; }
  bool isRowSelected(int row) const override {
    const QModelIndex index = IndexAt(row);
    return index.isValid() && view()->selectionModel()->isSelected(index);
  }
  bool selectRow(int row) override { return Select(row, QItemSelectionModel::ClearAndSelect); }
  bool selectColumn(int /*column*/) override { return false; }
  bool unselectRow(int row) override { return Select(row, QItemSelectionModel::Deselect); }
  bool unselectColumn(int /*column*/) override { return false; }
  void modelChange(QAccessibleTableModelChangeEvent* /*event*/) override {
    shown_stale_ = true;
    rows_stale_ = true;
  }

  // The number of shown rows, the row at a position and the position of a
  // row (-1 when it is not shown).
  int RowCount() const {
    if (!tree_) return view()->model()->rowCount();
    Flatten();
    return static_cast<int>(shown_.size());
  }
  QModelIndex IndexAt(int position) const {
    if (position < 0 || !isValid()) return {};
    if (!tree_) return view()->model()->index(position, 0);
    Flatten();
    return position < static_cast<int>(shown_.size()) ? shown_[size_t(position)] : QModelIndex();
  }
  int PositionOf(const QModelIndex& index) const {
    if (!index.isValid() || !isValid()) return -1;
    if (!tree_) return index.parent().isValid() ? -1 : index.row();
    Flatten();
    return position_.value(index, -1);
  }

  // The interface of the row of `index` (made when first asked for).
  RowInterface* RowFor(const QModelIndex& index) const;

 private:
  bool Select(int row, QItemSelectionModel::SelectionFlags how) {
    const QModelIndex index = IndexAt(row);
    if (!index.isValid()) return false;
    view()->selectionModel()->select(index, how);
    return true;
  }

  QList<int> SelectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : view()->selectionModel()->selectedIndexes()) {
      if (const int position = PositionOf(index); position >= 0) rows.push_back(position);
    }
    return rows;
  }

  // A tree's shown rows top to bottom: the children of open branches follow
  // their branch.
  void Flatten() const {
    if (!shown_stale_) return;
    shown_stale_ = false;
    shown_.clear();
    position_.clear();
    const auto* tree = static_cast<const QTreeView*>(view());
    const QAbstractItemModel* model = tree->model();
    std::vector<QModelIndex> pending;
    auto push_children = [&](const QModelIndex& parent) {
      for (int row = model->rowCount(parent); row-- > 0;)
        pending.push_back(model->index(row, 0, parent));
    };
    push_children(tree->rootIndex());
    while (!pending.empty()) {
      const QModelIndex index = pending.back();
      pending.pop_back();
      position_.insert(index, static_cast<int>(shown_.size()));
      shown_.push_back(index);
      if (tree->isExpanded(index)) push_children(index);
    }
  }

  // Drops the interfaces of rows that are gone and files the others under
  // their rows' current indexes.
  void SweepRows() const {
    if (!rows_stale_) return;
    rows_stale_ = false;
    row_ids_.clear();
    std::vector<QAccessible::Id> gone;
    std::erase_if(rows_, [&](const std::pair<QPersistentModelIndex, QAccessible::Id>& row) {
      if (row.first.isValid() && !row_ids_.contains(row.first)) {
        row_ids_.insert(row.first, row.second);
        return false;
      }
      gone.push_back(row.second);
      return true;
    });
    DeleteInterfaces(gone);
  }

  const bool tree_;
  std::unique_ptr<QObject> watcher_;
  mutable bool shown_stale_ = true;
  mutable std::vector<QModelIndex> shown_;
  mutable QHash<QModelIndex, int> position_;
  mutable bool rows_stale_ = false;
  mutable std::vector<std::pair<QPersistentModelIndex, QAccessible::Id>> rows_;
  mutable QHash<QModelIndex, QAccessible::Id> row_ids_;
};

ViewInterface* ViewOf(const QAbstractItemView* view) {
  if (view == nullptr) return nullptr;
  return dynamic_cast<ViewInterface*>(
      QAccessible::queryAccessibleInterface(const_cast<QAbstractItemView*>(view)));
}

// ---- Rows and their buttons ----

// What a row and a row's button share: they are drawn in the view, with no
// object of their own, and their texts are read only.
class DrawnInterface : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  explicit DrawnInterface(QAbstractItemView* view) : view_(view) {}

  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    return view_.isNull() ? nullptr : view_->window()->windowHandle();
  }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation /*match*/) const override {
    return {};
  }
  void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}
  QStringList keyBindingsForAction(const QString& /*name*/) const override { return {}; }

 protected:
  QPointer<QAbstractItemView> view_;
};

class RowInterface final : public DrawnInterface, public QAccessibleTableCellInterface {
 public:
  RowInterface(QAbstractItemView* view, const QModelIndex& index, bool tree)
      : DrawnInterface(view), index_(index), tree_(tree) {}

  ~RowInterface() override {
    std::vector<QAccessible::Id> ids;
    for (const auto& [id, interface_id] : controls_) ids.push_back(interface_id);
    DeleteInterfaces(ids);
  }

  const QPersistentModelIndex& index() const { return index_; }
  QAbstractItemView* view() const { return view_; }

  // The interface of the row's button of that id (made when first asked
  // for); null when the row holds no such shown button.
  ControlInterface* ControlFor(const std::string& id) const;
  // The row's shown buttons, as (position among all its controls, control).
  std::vector<std::pair<int, RowControl>> ShownControls() const {
    std::vector<std::pair<int, RowControl>> shown;
    const QList<RowControl> controls = ControlsAt(index_);
    for (qsizetype i = 0; i < controls.size(); ++i) {
      if (!controls[i].hidden) shown.emplace_back(static_cast<int>(i), controls[i]);
    }
    return shown;
  }

  bool isValid() const override { return !view_.isNull() && index_.isValid(); }
  QAccessibleInterface* focusChild() const override;
  QAccessibleInterface* childAt(int x, int y) const override {
    for (QAccessibleInterface* control : Children()) {
      if (control->rect().contains(x, y)) return control;
    }
    return nullptr;
  }
  QAccessibleInterface* parent() const override { return ViewOf(view_); }
  QAccessibleInterface* child(int n) const override;
  int childCount() const override {
    return isValid() ? static_cast<int>(ShownControls().size()) : 0;
  }
  int indexOfChild(const QAccessibleInterface* child) const override;

  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    switch (t) {
      case QAccessible::Name: {
        // The value is part of the name: a count, or the day a review is due.
        const QString title = index_.data(Qt::DisplayRole).toString();
        const QString value = index_.data(kValueRole).toString();
        if (value.isEmpty()) return title;
        return title.isEmpty() ? value : title + QStringLiteral(", ") + value;
      }
      case QAccessible::Description:
        return index_.data(Qt::AccessibleDescriptionRole).toString();
      default:
        return {};
    }
  }
  QRect rect() const override {
    if (!isValid()) return {};
    return ToGlobal(view_, view_->visualRect(index_));
  }
  QAccessible::Role role() const override {
    return tree_ ? QAccessible::TreeItem : QAccessible::ListItem;
  }
  QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    state.selectable = true;
    state.focusable = true;
    state.selected = view_->selectionModel()->isSelected(index_);
    state.focused =
        view_->hasFocus() && view_->currentIndex() == index_ && FocusedControlOf(view_) < 0;
    state.disabled = !view_->isEnabled();
    if (!view_->viewport()->rect().intersects(view_->visualRect(index_))) state.offscreen = true;
    if (tree_ && view_->model()->hasChildren(index_)) {
      state.expandable = true;
      const bool open = static_cast<QTreeView*>(view_.data())->isExpanded(index_);
      state.expanded = open;
      state.collapsed = !open;
    }
    return state;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TableCellInterface) {
      return static_cast<QAccessibleTableCellInterface*>(this);
    }
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  // The table cell: one column.
  bool isSelected() const override {
    return isValid() && view_->selectionModel()->isSelected(index_);
  }
  QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return 0; }
  int rowIndex() const override {
    const ViewInterface* owner = ViewOf(view_);
    return owner == nullptr ? -1 : owner->PositionOf(index_);
  }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return ViewOf(view_); }

  // Press: what a click on the row does (it becomes current and selected,
  // and the view reports it as clicked).
  QStringList actionNames() const override {
    if (!isValid() || !view_->isEnabled()) return {};
    return {pressAction()};
  }
  void doAction(const QString& name) override {
    if (name != pressAction() || !isValid() || !view_->isEnabled()) return;
    // Later, as a click would come: the screen may rebuild its rows, and
    // with them this interface.
    QAbstractItemView* view = view_;
    QMetaObject::invokeMethod(
        view,
        [view, index = index_] {
          if (!index.isValid()) return;
          view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
          emit view->clicked(index);
        },
        Qt::QueuedConnection);
  }

 private:
  std::vector<QAccessibleInterface*> Children() const {
    std::vector<QAccessibleInterface*> children;
    for (int i = 0; i < childCount(); ++i) {
      if (QAccessibleInterface* c = child(i)) children.push_back(c);
    }
    return children;
  }

  QPersistentModelIndex index_;
  const bool tree_;
  // The buttons' interfaces by control id.
  mutable std::vector<std::pair<std::string, QAccessible::Id>> controls_;
};

// ---- A row's button ----

class ControlInterface final : public DrawnInterface {
 public:
  ControlInterface(QAbstractItemView* view, const QPersistentModelIndex& row, std::string id)
      : DrawnInterface(view), row_(row), id_(std::move(id)) {}

  // The control as the row holds it now, with its position among the row's
  // controls; none when the row or the button is gone or hidden.
  std::optional<std::pair<int, RowControl>> Find() const {
    if (view_.isNull() || !row_.isValid()) return std::nullopt;
    const QList<RowControl> controls = ControlsAt(row_);
    for (qsizetype i = 0; i < controls.size(); ++i) {
      if (controls[i].id == id_ && !controls[i].hidden) {
        return std::pair(static_cast<int>(i), controls[i]);
      }
    }
    return std::nullopt;
  }

  bool isValid() const override { return Find().has_value(); }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    const ViewInterface* owner = ViewOf(view_);
    if (owner == nullptr || !row_.isValid()) return nullptr;
    return owner->RowFor(row_);
  }
  QAccessibleInterface* child(int /*n*/) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }

  QString text(QAccessible::Text t) const override {
    const auto found = Find();
    if (!found) return {};
    const RowControl& control = found->second;
    switch (t) {
      case QAccessible::Name:
        return ControlName(control);
      case QAccessible::Description:
        // The tooltip, when the text does not already say it.
        return control.text.isEmpty() ? QString() : control.tooltip;
      default:
        return {};
    }
  }
  QRect rect() const override {
    if (!isValid()) return {};
    return ToGlobal(view_, ControlRectOf(view_, row_, id_));
  }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override {
    QAccessible::State state;
    const auto found = Find();
    if (!found) {
      state.invalid = true;
      return state;
    }
    const auto& [position, control] = *found;
    state.focusable = true;
    state.focused = view_->currentIndex() == row_ && FocusedControlOf(view_) == position;
    state.disabled = !view_->isEnabled();
    state.checkable = control.checkable;
    state.checked = control.checkable && control.checked;
    if (ControlRectOf(view_, row_, id_).isNull()) state.offscreen = true;
    return state;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  // Press: runs the button as a click does.
  QStringList actionNames() const override {
    if (!isValid() || !view_->isEnabled()) return {};
    return {pressAction()};
  }
  void doAction(const QString& name) override {
    if (name != pressAction() || !isValid() || !view_->isEnabled()) return;
    // Later, as a click would come: the action may rebuild the rows, and
    // with them this interface.
    QMetaObject::invokeMethod(
        view_.data(),
        [row = row_, id = id_] {
          if (!row.isValid()) return;
          for (const RowControl& control : ControlsAt(row)) {
            if (control.id != id || control.hidden) continue;
            if (control.action) control.action();
            return;
          }
        },
        Qt::QueuedConnection);
  }

  const std::string& id() const { return id_; }

 private:
  QPersistentModelIndex row_;
  std::string id_;
};

// ---- Lookups between them ----

QAccessibleInterface* ViewInterface::child(int position) const {
  const QModelIndex index = IndexAt(position);
  return index.isValid() ? RowFor(index) : nullptr;
}

int ViewInterface::indexOfChild(const QAccessibleInterface* child) const {
  const auto* row = dynamic_cast<const RowInterface*>(child);
  if (row == nullptr || row->view() != view()) return -1;
  return PositionOf(row->index());
}

QAccessibleInterface* ViewInterface::childAt(int x, int y) const {
  if (!isValid()) return nullptr;
  const QPoint point = view()->viewport()->mapFromGlobal(QPoint(x, y));
  const QModelIndex index = view()->indexAt(point);
  return index.isValid() ? RowFor(index) : nullptr;
}

QAccessibleInterface* ViewInterface::focusChild() const {
  if (!isValid()) return nullptr;
  const QModelIndex current = view()->currentIndex();
  if (!current.isValid()) return nullptr;
  RowInterface* row = RowFor(current);
  if (QAccessibleInterface* control = row->focusChild()) return control;
  return row;
}

RowInterface* ViewInterface::RowFor(const QModelIndex& index) const {
  SweepRows();
  if (const QAccessible::Id id = row_ids_.value(index, 0)) {
    // Still registered unless the registry is being torn down.
    if (QAccessibleInterface* row = QAccessible::accessibleInterface(id)) {
      return static_cast<RowInterface*>(row);
    }
  }
  auto* row = new RowInterface(view(), index, tree_);
  const QAccessible::Id id = QAccessible::registerAccessibleInterface(row);
  rows_.emplace_back(QPersistentModelIndex(index), id);
  row_ids_.insert(index, id);
  return row;
}

QAccessibleInterface* RowInterface::focusChild() const {
  if (!isValid() || view_->currentIndex() != index_) return nullptr;
  const int focused = FocusedControlOf(view_);
  if (focused < 0) return nullptr;
  const QList<RowControl> controls = ControlsAt(index_);
  if (focused >= controls.size()) return nullptr;
  return ControlFor(controls[focused].id);
}

QAccessibleInterface* RowInterface::child(int n) const {
  if (!isValid()) return nullptr;
  const std::vector<std::pair<int, RowControl>> shown = ShownControls();
  if (n < 0 || n >= static_cast<int>(shown.size())) return nullptr;
  return ControlFor(shown[size_t(n)].second.id);
}

int RowInterface::indexOfChild(const QAccessibleInterface* child) const {
  const auto* control = dynamic_cast<const ControlInterface*>(child);
  if (control == nullptr || !isValid()) return -1;
  const std::vector<std::pair<int, RowControl>> shown = ShownControls();
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].second.id == control->id()) return static_cast<int>(i);
  }
  return -1;
}

ControlInterface* RowInterface::ControlFor(const std::string& id) const {
  for (const auto& [control_id, interface_id] : controls_) {
    if (control_id != id) continue;
    if (QAccessibleInterface* control = QAccessible::accessibleInterface(interface_id)) {
      return static_cast<ControlInterface*>(control);
    }
  }
  auto* control = new ControlInterface(view_, index_, id);
  controls_.emplace_back(id, QAccessible::registerAccessibleInterface(control));
  return control;
}

// ---- Selects ----

// A select named by its label; the shown option (or the typed text) is its
// value. Its children are the list of options and, when it takes typed
// text, the text field, as Qt's own interface has them.
class SelectInterface final : public QAccessibleWidget {
 public:
  explicit SelectInterface(QComboBox* select) : QAccessibleWidget(select, QAccessible::ComboBox) {}

  QComboBox* select() const { return static_cast<QComboBox*>(widget()); }

  QString text(QAccessible::Text t) const override {
    QString text;
    switch (t) {
      case QAccessible::Name:
        // The accessible name or the label's text; the shown option only
        // for a select that has neither.
        text = QAccessibleWidget::text(t);
        if (text.isEmpty()) text = Value();
        return text;
      case QAccessible::Value:
        return Value();
      default:
        return QAccessibleWidget::text(t);
    }
  }

  int childCount() const override { return select()->lineEdit() != nullptr ? 2 : 1; }
  QAccessibleInterface* child(int index) const override {
    if (index == 0) return QAccessible::queryAccessibleInterface(select()->view());
    if (index == 1 && select()->lineEdit() != nullptr) {
      return QAccessible::queryAccessibleInterface(select()->lineEdit());
    }
    return nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr) return -1;
    if (child->object() == select()->view()) return 0;
    if (select()->lineEdit() != nullptr && child->object() == select()->lineEdit()) return 1;
    return -1;
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = select()->view()->isVisible();
    state.collapsed = !state.expanded;
    state.editable = select()->isEditable();
    return state;
  }

  // Opening and closing the list of options, as Qt's own interface does.
  QStringList actionNames() const override {
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == showMenuAction() || name == pressAction()) {
      if (select()->view()->isVisible()) {
        select()->hidePopup();
      } else {
        select()->showPopup();
      }
      return;
    }
    QAccessibleWidget::doAction(name);
  }
  QStringList keyBindingsForAction(const QString& /*name*/) const override { return {}; }

 private:
  QString Value() const {
    if (select()->isEditable() && select()->lineEdit() != nullptr) {
      return select()->lineEdit()->text();
    }
    return select()->currentText();
  }
};

QAccessibleInterface* Factory(const QString& class_name, QObject* object) {
  if (dynamic_cast<RowsView*>(object) != nullptr) {
    if (auto* view = qobject_cast<QAbstractItemView*>(object)) {
      return new ViewInterface(view, qobject_cast<QTreeView*>(view) != nullptr);
    }
  }
  if (class_name == QLatin1String("QComboBox")) {
    if (auto* select = qobject_cast<QComboBox*>(object)) return new SelectInterface(select);
  }
  return nullptr;
}

// ---- Expanded states on the AT-SPI bus ----

// An object of the accessibility bus as AT-SPI names one: the bus name of
// the program that serves it and its path there.
struct SpiReference {
  QString service;
  QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& argument, const SpiReference& reference) {
  argument.beginStructure();
  argument << reference.service << reference.path;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SpiReference& reference) {
  argument.beginStructure();
  argument >> reference.service >> reference.path;
  argument.endStructure();
  return argument;
}

}  // namespace
}  // namespace tarnwick::widgets

Q_DECLARE_METATYPE(tarnwick::widgets::SpiReference)

namespace tarnwick::widgets {
namespace {

#if defined(Q_OS_LINUX) && QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
// Where an AT-SPI event about `iface` goes: the connection to the
// accessibility bus that Qt's bridge opened, and the object path and service
// it serves `iface` under; nothing while no reader's bus is there.
struct SpiTarget {
  QDBusConnection bus;
  QString path;
  QString service;
};

std::optional<SpiTarget> SpiTargetOf(QAccessibleInterface* iface) {
  QDBusConnection bus(QStringLiteral("a11y"));
  if (!bus.isConnected()) return std::nullopt;
  static const bool registered = [] {
    qDBusRegisterMetaType<SpiReference>();
    return true;
  }();
  (void)registered;
  QString path =
      QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(iface));
  QString service = bus.baseService();
  return SpiTarget{bus, std::move(path), std::move(service)};
}
#endif

// Sends AT-SPI's "object:state-changed:<state>" for `iface` on the
// connection to the accessibility bus that Qt's bridge opened (named
// "a11y"), where the bridge serves the objects under
// /org/a11y/atspi/accessible/<unique id>; the arguments are those the
// bridge sends for the states it passes on. Nothing happens while no
// screen reader's bus is there (offscreen, or no reader started).
void SendSpiStateChange(QAccessibleInterface* iface, const QString& state, bool on) {
#if defined(Q_OS_LINUX) && QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
  if (iface == nullptr || !QAccessible::isActive()) return;
  const std::optional<SpiTarget> target = SpiTargetOf(iface);
  if (!target) return;
  const QString& path = target->path;
  const QString& service = target->service;
  QDBusMessage signal = QDBusMessage::createSignal(
      path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"));
  signal << state << int{on} << 0
         << QVariant::fromValue(
                QDBusVariant(QVariant::fromValue(SpiReference{service, QDBusObjectPath(path)})))
         << QVariant::fromValue(SpiReference{
                service, QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))});
  target->bus.send(signal);
#else
  (void)iface;
  (void)state;
  (void)on;
#endif
}

// Sends AT-SPI's "object:announcement" with `text` for `iface`, as
// StateChanged above: Qt 6.4 passes no alert on to AT-SPI, and a reader
// speaks an announcement whatever has the focus.
void SendSpiAnnouncement(QAccessibleInterface* iface, const QString& text) {
#if defined(Q_OS_LINUX) && QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
  if (iface == nullptr || text.isEmpty() || !QAccessible::isActive()) return;
  const std::optional<SpiTarget> target = SpiTargetOf(iface);
  if (!target) return;
  const QString& path = target->path;
  const QString& service = target->service;
  QDBusMessage signal = QDBusMessage::createSignal(
      path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("Announcement"));
  // Politeness 1: polite, after what the reader is saying.
  signal << QString() << 1 << 0 << QVariant::fromValue(QDBusVariant(text))
         << QVariant::fromValue(SpiReference{
                service, QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))});
  target->bus.send(signal);
#else
  (void)iface;
  (void)text;
#endif
}

std::function<void(QAccessibleEvent*)>& ViewEventObserver() {
  static std::function<void(QAccessibleEvent*)> observer;
  return observer;
}

// Whether an event would reach anyone: a screen reader or the observer.
bool AnyoneListens() { return ViewEventObserver() || QAccessible::isActive(); }

void SendViewEvent(QAccessibleEvent* event) {
  if (const auto& observer = ViewEventObserver()) observer(event);
  QAccessible::updateAccessibility(event);
}

}  // namespace

void EnsureAccessibleInterfaces() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(&Factory);
}

void SetViewEventObserver(std::function<void(QAccessibleEvent* event)> observer) {
  ViewEventObserver() = std::move(observer);
}

void AnnounceRowFocus(QAbstractItemView* view, int position) {
  if (view == nullptr || !view->hasFocus() || !AnyoneListens()) return;
  ViewInterface* owner = ViewOf(view);
  const QModelIndex current = view->currentIndex();
  if (owner == nullptr || !current.isValid()) return;
  RowInterface* row = owner->RowFor(current);
  QAccessibleInterface* focused = row;
  if (position >= 0) {
    const QList<RowControl> controls = ControlsAt(current);
    if (position >= controls.size()) return;
    focused = row->ControlFor(controls[position].id);
  }
  QAccessibleEvent event(focused, QAccessible::Focus);
  SendViewEvent(&event);
}

void AnnounceRowSelection(QAbstractItemView* view, const QModelIndex& selected,
                          const QModelIndex& deselected) {
  if (view == nullptr || !AnyoneListens()) return;
  ViewInterface* owner = ViewOf(view);
  if (owner == nullptr) return;
  if (selected.isValid()) {
    QAccessibleEvent event(owner->RowFor(selected), QAccessible::SelectionAdd);
    SendViewEvent(&event);
  }
  if (deselected.isValid()) {
    QAccessibleEvent event(owner->RowFor(deselected), QAccessible::SelectionRemove);
    SendViewEvent(&event);
  }
}

void AnnounceRowControlState(QAbstractItemView* view, int position) {
  if (view == nullptr || !AnyoneListens()) return;
  ViewInterface* owner = ViewOf(view);
  const QModelIndex current = view->currentIndex();
  if (owner == nullptr || !current.isValid()) return;
  const QList<RowControl> controls = ControlsAt(current);
  if (position < 0 || position >= controls.size() || !controls[position].checkable) return;
  ControlInterface* control = owner->RowFor(current)->ControlFor(controls[position].id);
  QAccessible::State changed;
  changed.checked = true;
  QAccessibleStateChangeEvent event(control, changed);
  SendViewEvent(&event);
}

void AnnounceBranchState(QAbstractItemView* view, const QModelIndex& index) {
  if (view == nullptr || !index.isValid() || !AnyoneListens()) return;
  ViewInterface* owner = ViewOf(view);
  if (owner == nullptr || !owner->is_tree()) return;
  RowInterface* row = owner->RowFor(index);
  QAccessible::State changed;
  changed.expanded = true;
  changed.collapsed = true;
  QAccessibleStateChangeEvent event(row, changed);
  SendViewEvent(&event);
  SendSpiStateChange(row, QStringLiteral("expanded"), row->state().expanded);
}

void AnnounceTitle(QWidget* window) {
  if (window == nullptr || !AnyoneListens()) return;
  QAccessibleEvent event(window, QAccessible::NameChanged);
  SendViewEvent(&event);
}

void AnnounceStatus(QWidget* status, QWidget* focused, const QString& text) {
  // Qt tells readers of the new description itself.
  if (focused != nullptr && focused->accessibleDescription() != text) {
    focused->setAccessibleDescription(text);
  }
  if (status == nullptr || text.isEmpty() || !AnyoneListens()) return;
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(status);
  if (iface == nullptr) return;
  QAccessibleEvent event(iface, QAccessible::Alert);
  SendViewEvent(&event);
  SendSpiAnnouncement(iface, text);
}

namespace {

// Marks a bar that TellTabBarNames has made tell its pages' lone texts, and
// one whose page's text is to be told once the events under way are out.
constexpr char kTellsLoneTexts[] = "tarnwick_tells_lone_texts";
constexpr char kLoneTextPosted[] = "tarnwick_lone_text_posted";

// The label of what `page` shows when it shows no control that Tab
// reaches, only a text ("All done"); null otherwise.
QLabel* LoneLabelOf(const QWidget* page) {
  if (page == nullptr || !page->isVisible()) return nullptr;
  QLabel* lone = nullptr;
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    if (w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) != 0) return nullptr;
    auto* label = qobject_cast<QLabel*>(w);
    if (lone == nullptr && label != nullptr && !label->text().trimmed().isEmpty()) lone = label;
  }
  return lone;
}

// While `bar` has the focus, tells screen readers of the lone text of the
// page of its current tab, after the focus or name event that brought the
// reader there (a reader that moves to a new control stops what it was
// saying). Qt's tab bar has no description to carry the text in.
void TellLoneText(QTabBar* bar) {
  if (bar == nullptr || !bar->hasFocus() || !bar->property(kTellsLoneTexts).toBool() ||
      bar->property(kLoneTextPosted).toBool()) {
    return;
  }
  bar->setProperty(kLoneTextPosted, true);
  QTimer::singleShot(0, bar, [bar] {
    bar->setProperty(kLoneTextPosted, false);
    auto* tabs = qobject_cast<QTabWidget*>(bar->parentWidget());
    if (tabs == nullptr || !bar->hasFocus()) return;
    // The bar's own index: a switch made with its signals blocked tells the
    // tabs' stack after the bar.
    if (QLabel* label = LoneLabelOf(tabs->widget(bar->currentIndex()))) {
      AnnounceStatus(label, nullptr, label->text().trimmed());
    }
  });
}

// Tells the lone text each time the bar takes the focus.
class LoneTextTeller : public QObject {
 public:
  explicit LoneTextTeller(QTabBar* bar) : QObject(bar), bar_(bar) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == bar_ && event->type() == QEvent::FocusIn) TellLoneText(bar_);
    return false;
  }

 private:
  QTabBar* bar_;
};

}  // namespace

void AnnounceTabBarName(QTabBar* bar) {
  if (bar == nullptr) return;
  TellLoneText(bar);
  if (!bar->isVisible() || !AnyoneListens()) return;
  QAccessibleEvent event(bar, QAccessible::NameChanged);
  SendViewEvent(&event);
}

void TellTabBarNames(QTabBar* bar) {
  if (bar == nullptr) return;
  QObject::connect(bar, &QTabBar::currentChanged, bar, [bar](int) { AnnounceTabBarName(bar); });
  bar->installEventFilter(new LoneTextTeller(bar));
  bar->setProperty(kTellsLoneTexts, true);
}

void TellLoneTextOf(QWidget* page) {
  for (QWidget* w = page; w != nullptr; w = w->parentWidget()) {
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
      TellLoneText(tabs->tabBar());
      return;
    }
  }
}

}  // namespace tarnwick::widgets
