#include "widgets/views.h"

#include <QAbstractItemModel>
#include <QAbstractListModel>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <optional>
#include <unordered_map>

namespace tarnwick::widgets {

// ---- Models ----

// Rows of a list, read from the callbacks when first shown.
class ListModel final : public QAbstractListModel {
 public:
  ListModel(const CustomList::Callbacks* callbacks, QObject* parent)
      : QAbstractListModel(parent), callbacks_(callbacks) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(cache_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    return RowRole(RowAt(index.row()), role);
  }

  void Reload() {
    beginResetModel();
    const int length = callbacks_->length ? callbacks_->length() : 0;
    cache_.assign(std::max(0, length), std::nullopt);
    endResetModel();
  }

  void Refresh() {
    std::fill(cache_.begin(), cache_.end(), std::nullopt);
    if (!cache_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
  }

  const RowData& RowAt(int row) const {
    std::optional<RowData>& slot = cache_[row];
    if (!slot) slot = callbacks_->row ? callbacks_->row(row) : RowData{};
    return *slot;
  }

  static QVariant RowRole(const RowData& data, int role) {
    switch (role) {
      case Qt::DisplayRole:
        return data.title;
      case Qt::DecorationRole:
        return data.icon.isNull() ? QVariant() : QVariant(data.icon);
      case kValueRole:
        return data.value;
      case kTrailingIconsRole:
        return data.trailing_icons.isEmpty() ? QVariant()
                                             : QVariant::fromValue(data.trailing_icons);
      default:
        return {};
    }
  }

 private:
  const CustomList::Callbacks* callbacks_;
  mutable std::vector<std::optional<RowData>> cache_;
};

// The whole tree, read from the callbacks at each Reload; rows read when
// first shown. Node 0 is the root; an index's internal id is its node's
// position.
class TreeModel final : public QAbstractItemModel {
 public:
  using Id = CustomTree::Id;

  struct Node {
    Id id;
    bool branch = false;
    int parent = -1;
    int row = 0;
    std::vector<int> children;
    mutable std::optional<RowData> row_data;
  };

  TreeModel(const CustomTree::Callbacks* callbacks, QObject* parent)
      : QAbstractItemModel(parent), callbacks_(callbacks) {
    Build();
  }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
    const int p = NodeOf(parent);
    if (column != 0 || row < 0 || p < 0 || row >= static_cast<int>(nodes_[p].children.size())) {
      return {};
    }
    return createIndex(row, 0, static_cast<quintptr>(nodes_[p].children[row]));
  }

  QModelIndex parent(const QModelIndex& child) const override {
    if (!child.isValid()) return {};
    const int p = nodes_[child.internalId()].parent;
    if (p <= 0) return {};
    return createIndex(nodes_[p].row, 0, static_cast<quintptr>(p));
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    if (parent.column() > 0) return 0;
    const int p = NodeOf(parent);
    return p < 0 ? 0 : static_cast<int>(nodes_[p].children.size());
  }

  int columnCount(const QModelIndex& /*parent*/ = {}) const override { return 1; }

  bool hasChildren(const QModelIndex& parent = {}) const override {
    if (!parent.isValid()) return !nodes_[0].children.empty();
    return nodes_[parent.internalId()].branch;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const Node& node = nodes_[index.internalId()];
    if (role == kIdRole) return QString::fromStdString(node.id);
    return ListModel::RowRole(RowOf(static_cast<int>(index.internalId())), role);
  }

  void Reload() {
    beginResetModel();
    Build();
    endResetModel();
  }

  void Refresh() {
    for (Node& node : nodes_) node.row_data.reset();
    const int top = rowCount();
    if (top > 0) emit dataChanged(index(0, 0), index(top - 1, 0));
  }

  int Find(const Id& id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? -1 : it->second;
  }

  QModelIndex IndexOfNode(int n) const {
    if (n <= 0) return {};
    return createIndex(nodes_[n].row, 0, static_cast<quintptr>(n));
  }

  const Node& NodeAt(int n) const { return nodes_[n]; }

  // Every node but the root, in the order the rows stand when all is open.
  std::vector<int> Preorder() const {
    std::vector<int> out;
    out.reserve(nodes_.size());
    std::vector<int> pending(nodes_[0].children.rbegin(), nodes_[0].children.rend());
    while (!pending.empty()) {
      const int n = pending.back();
      pending.pop_back();
      out.push_back(n);
      pending.insert(pending.end(), nodes_[n].children.rbegin(), nodes_[n].children.rend());
    }
    return out;
  }

  const RowData& RowOf(int n) const {
    const Node& node = nodes_[n];
    if (!node.row_data) {
      node.row_data = callbacks_->row ? callbacks_->row(node.id, node.branch) : RowData{};
    }
    return *node.row_data;
  }

 private:
  int NodeOf(const QModelIndex& index) const {
    if (!index.isValid()) return 0;
    return static_cast<int>(index.internalId());
  }

  // Walks the tree from the root, depth first. Every id is taken once, so
  // a cycle in the callbacks ends the walk instead of looping.
  void Build() {
    nodes_.clear();
    by_id_.clear();
    Node root;
    root.branch = true;
    nodes_.push_back(std::move(root));
    by_id_.emplace(Id(), 0);
    std::vector<int> pending = {0};
    while (!pending.empty()) {
      const int n = pending.back();
      pending.pop_back();
      if (!callbacks_->child_ids) continue;
      const std::vector<Id> ids = callbacks_->child_ids(nodes_[n].id);
      std::vector<int> added;
      for (const Id& id : ids) {
        if (by_id_.contains(id)) continue;
        const int child = static_cast<int>(nodes_.size());
        const bool branch = callbacks_->is_branch && callbacks_->is_branch(id);
        Node node;
        node.id = id;
        node.branch = branch;
        node.parent = n;
        node.row = static_cast<int>(nodes_[n].children.size());
        nodes_.push_back(std::move(node));
        by_id_.emplace(id, child);
        nodes_[n].children.push_back(child);
        if (branch) added.push_back(child);
      }
      pending.insert(pending.end(), added.rbegin(), added.rend());
    }
  }

  const CustomTree::Callbacks* callbacks_;
  std::vector<Node> nodes_;
  std::unordered_map<Id, int> by_id_;
};

// ---- ListItemDelegate ----

namespace {

// Where the parts of a row go.
struct RowLayout {
  QRect icon;
  QRect title;
  QRect value;
  std::vector<QRect> trailing;
};

int IconExtent(const QStyleOptionViewItem& option) {
  const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  return style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, option.widget);
}

int Padding(const QFontMetrics& metrics) { return std::max(2, metrics.height() / 3); }

RowLayout LayOut(const QStyleOptionViewItem& option, const QModelIndex& index, QRect area) {
  const QFontMetrics metrics(option.font);
  const int pad = Padding(metrics);
  const int extent = IconExtent(option);
  RowLayout out;
  QRect rest = area.adjusted(pad, 0, -pad, 0);
  auto square_at_right = [&] {
    QRect r(rest.right() - extent + 1, rest.top() + (rest.height() - extent) / 2, extent, extent);
    rest.setRight(r.left() - pad - 1);
    return r;
  };
  const auto trailing = index.data(kTrailingIconsRole).value<QList<QIcon>>();
  for (qsizetype i = trailing.size() - 1; i >= 0; --i) out.trailing.push_back(square_at_right());
  std::reverse(out.trailing.begin(), out.trailing.end());
  const QString value = index.data(kValueRole).toString();
  if (!value.isEmpty()) {
    const int width = metrics.horizontalAdvance(value);
    out.value = QRect(rest.right() - width + 1, rest.top(), width, rest.height());
    rest.setRight(out.value.left() - pad - 1);
  }
  if (!index.data(Qt::DecorationRole).value<QIcon>().isNull()) {
    out.icon = QRect(rest.left(), rest.top() + (rest.height() - extent) / 2, extent, extent);
    rest.setLeft(out.icon.right() + pad + 1);
  }
  out.title = rest;
  return out;
}

QPalette::ColorGroup GroupOf(const QStyleOptionViewItem& option) {
  if (!option.state.testFlag(QStyle::State_Enabled)) return QPalette::Disabled;
  return option.state.testFlag(QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive;
}

}  // namespace

QString ListItemDelegate::ElidedTitle(const QStyleOptionViewItem& option, const QModelIndex& index,
                                      int width) {
  QRect area = option.rect;
  area.setWidth(width);
  const RowLayout layout = LayOut(option, index, area);
  return QFontMetrics(option.font)
      .elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                  std::max(0, layout.title.width()));
}

void ListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QWidget* widget = opt.widget;
  const QStyle* style = widget ? widget->style() : QApplication::style();

  // The background and the selection, without Qt's own text and icon.
  QStyleOptionViewItem background = opt;
  background.text.clear();
  background.icon = QIcon();
  background.features &= ~QStyleOptionViewItem::HasDecoration;
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);
  if (const auto* view = qobject_cast<const QAbstractItemView*>(widget);
      view != nullptr && view->indexWidget(index) != nullptr) {
    return;
  }

  const bool selected = opt.state.testFlag(QStyle::State_Selected);
  const QIcon::Mode mode = !opt.state.testFlag(QStyle::State_Enabled) ? QIcon::Disabled
                           : selected                                 ? QIcon::Selected
                                                                      : QIcon::Normal;
  const RowLayout layout = LayOut(opt, index, opt.rect);
  painter->save();
  painter->setFont(opt.font);
  painter->setPen(
      opt.palette.color(GroupOf(opt), selected ? QPalette::HighlightedText : QPalette::Text));
  const QFontMetrics metrics(opt.font);
  if (!layout.icon.isNull()) {
    index.data(Qt::DecorationRole)
        .value<QIcon>()
        .paint(painter, layout.icon, Qt::AlignCenter, mode);
  }
  painter->drawText(
      layout.title, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
      metrics.elidedText(opt.text, Qt::ElideRight, std::max(0, layout.title.width())));
  if (!layout.value.isNull()) {
    painter->drawText(layout.value, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine,
                      index.data(kValueRole).toString());
  }
  const auto trailing = index.data(kTrailingIconsRole).value<QList<QIcon>>();
  for (size_t i = 0; i < layout.trailing.size() && i < size_t(trailing.size()); ++i) {
    trailing[qsizetype(i)].paint(painter, layout.trailing[i], Qt::AlignCenter, mode);
  }
  painter->restore();
}

QSize ListItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  if (const auto* view = qobject_cast<const QAbstractItemView*>(opt.widget); view != nullptr) {
    if (const QWidget* row = view->indexWidget(index); row != nullptr) {
      return QSize(row->minimumSizeHint().width(), row->sizeHint().height());
    }
  }
  const QFontMetrics metrics(opt.font);
  const int pad = Padding(metrics);
  const int height = std::max(metrics.height(), IconExtent(opt)) + pad;
  // Little width: the rows take the view's width and the title gives way.
  return QSize(metrics.horizontalAdvance(QStringLiteral("…")) + 2 * pad, height);
}

// ---- CustomList ----

CustomList::CustomList(Callbacks callbacks, QWidget* parent)
    : HookedView<QListView>(parent),
      callbacks_(std::move(callbacks)),
      model_(new ListModel(&callbacks_, this)) {
  setModel(model_);
  setItemDelegate(new ListItemDelegate(this));
  setUniformItemSizes(!callbacks_.row_widget);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setResizeMode(QListView::Adjust);
  connect(this, &QAbstractItemView::clicked, this,
          [this](const QModelIndex& index) { emit RowSelected(index.row()); });
  Reload();
}

CustomList::~CustomList() = default;

void CustomList::Reload() {
  const int selected = SelectedRow();
  const int current = currentIndex().row();
  const int scroll = verticalScrollBar()->value();
  model_->Reload();
  if (current >= 0 && current < RowCount()) {
    selectionModel()->setCurrentIndex(model_->index(current), QItemSelectionModel::NoUpdate);
  }
  if (selected >= 0 && selected < RowCount()) SelectRow(selected);
  MakeRowWidgets();
  executeDelayedItemsLayout();
  verticalScrollBar()->setValue(scroll);
}

void CustomList::RefreshRows() {
  model_->Refresh();
  MakeRowWidgets();
  viewport()->update();
}

int CustomList::RowCount() const { return model_->rowCount(); }

RowData CustomList::Row(int row) const {
  if (row < 0 || row >= RowCount()) return {};
  return model_->RowAt(row);
}

int CustomList::SelectedRow() const {
  const QModelIndexList rows = selectionModel()->selectedIndexes();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void CustomList::SelectRow(int row) {
  if (row < 0 || row >= RowCount()) {
    clearSelection();
    return;
  }
  selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::ClearAndSelect);
}

void CustomList::MakeRowWidgets() {
  if (!callbacks_.row_widget) return;
  for (int row = 0; row < RowCount(); ++row) {
    const QModelIndex index = model_->index(row);
    QWidget* widget = callbacks_.row_widget(row);
    if (widget != nullptr || indexWidget(index) != nullptr) setIndexWidget(index, widget);
  }
  scheduleDelayedItemsLayout();
}

void CustomList::SelectCurrent() {
  const int row = currentIndex().row();
  SelectRow(row);
  emit RowSelected(row);
}

// ---- CustomTree ----

CustomTree::CustomTree(Callbacks callbacks, QWidget* parent)
    : HookedView<QTreeView>(parent),
      callbacks_(std::move(callbacks)),
      model_(new TreeModel(&callbacks_, this)) {
  setModel(model_);
  setItemDelegate(new ListItemDelegate(this));
  setHeaderHidden(true);
  header()->setStretchLastSection(true);
  setUniformRowHeights(!callbacks_.row_widget);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setExpandsOnDoubleClick(false);
  connect(this, &QAbstractItemView::clicked, this,
          [this](const QModelIndex& index) { EmitSelected(index); });
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    if (!quiet_) emit BranchOpened(IdOf(index));
  });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    if (!quiet_) emit BranchClosed(IdOf(index));
  });
  MakeRowWidgets();
}

CustomTree::~CustomTree() = default;

void CustomTree::Reload() {
  std::vector<Id> open;
  for (const int n : model_->Preorder()) {
    const TreeModel::Node& node = model_->NodeAt(n);
    if (node.branch && isExpanded(model_->IndexOfNode(n))) open.push_back(node.id);
  }
  const Id selected = SelectedId();
  const Id current = IdOf(currentIndex());
  const int scroll = verticalScrollBar()->value();

  model_->Reload();

  quiet_ = true;
  scheduleDelayedItemsLayout();
  for (const Id& id : open) {
    const int n = model_->Find(id);
    if (n > 0 && model_->NodeAt(n).branch) setExpanded(model_->IndexOfNode(n), true);
  }
  quiet_ = false;
  if (const int n = model_->Find(current); n > 0) {
    selectionModel()->setCurrentIndex(model_->IndexOfNode(n), QItemSelectionModel::NoUpdate);
  }
  if (const int n = model_->Find(selected); n > 0) {
    selectionModel()->select(model_->IndexOfNode(n), QItemSelectionModel::ClearAndSelect);
  }
  MakeRowWidgets();
  executeDelayedItemsLayout();
  updateGeometries();
  verticalScrollBar()->setValue(scroll);
}

void CustomTree::RefreshRows() {
  model_->Refresh();
  MakeRowWidgets();
  viewport()->update();
}

void CustomTree::MakeRowWidgets() {
  if (!callbacks_.row_widget) return;
  for (const int n : model_->Preorder()) {
    const TreeModel::Node& node = model_->NodeAt(n);
    const QModelIndex index = model_->IndexOfNode(n);
    QWidget* widget = callbacks_.row_widget(node.id, node.branch);
    if (widget != nullptr || indexWidget(index) != nullptr) setIndexWidget(index, widget);
  }
  scheduleDelayedItemsLayout();
}

bool CustomTree::Contains(const Id& id) const { return model_->Find(id) > 0; }

QModelIndex CustomTree::IndexOf(const Id& id) const {
  return model_->IndexOfNode(model_->Find(id));
}

CustomTree::Id CustomTree::IdOf(const QModelIndex& index) const {
  if (!index.isValid()) return Id();
  return model_->NodeAt(static_cast<int>(index.internalId())).id;
}

RowData CustomTree::Row(const Id& id) const {
  const int n = model_->Find(id);
  return n > 0 ? model_->RowOf(n) : RowData{};
}

std::vector<CustomTree::Id> CustomTree::ShownIds() const {
  std::vector<Id> out;
  std::vector<int> pending;
  const auto& top = model_->NodeAt(0).children;
  pending.assign(top.rbegin(), top.rend());
  while (!pending.empty()) {
    const int n = pending.back();
    pending.pop_back();
    const TreeModel::Node& node = model_->NodeAt(n);
    out.push_back(node.id);
    if (node.branch && isExpanded(model_->IndexOfNode(n))) {
      pending.insert(pending.end(), node.children.rbegin(), node.children.rend());
    }
  }
  return out;
}

bool CustomTree::IsBranchOpen(const Id& id) const {
  const int n = model_->Find(id);
  return n > 0 && model_->NodeAt(n).branch && isExpanded(model_->IndexOfNode(n));
}

void CustomTree::OpenBranch(const Id& id) {
  const int n = model_->Find(id);
  if (n > 0 && model_->NodeAt(n).branch) setExpanded(model_->IndexOfNode(n), true);
}

void CustomTree::CloseBranch(const Id& id) {
  const int n = model_->Find(id);
  if (n > 0 && model_->NodeAt(n).branch) setExpanded(model_->IndexOfNode(n), false);
}

void CustomTree::ToggleBranch(const Id& id) {
  if (IsBranchOpen(id)) {
    CloseBranch(id);
  } else {
    OpenBranch(id);
  }
}

void CustomTree::SetAllBranches(bool open) {
  // With a layout pending, each change is only recorded; the tree is laid
  // out once afterwards.
  scheduleDelayedItemsLayout();
  for (const int n : model_->Preorder()) {
    if (!model_->NodeAt(n).branch) continue;
    const QModelIndex index = model_->IndexOfNode(n);
    if (isExpanded(index) != open) setExpanded(index, open);
  }
}

void CustomTree::OpenAllBranches() { SetAllBranches(true); }

void CustomTree::CloseAllBranches() { SetAllBranches(false); }

bool CustomTree::IsAnyBranchOpen() const {
  if (!callbacks_.child_ids) return false;
  for (const Id& id : callbacks_.child_ids(Id())) {
    if (IsBranchOpen(id)) return true;
  }
  return false;
}

CustomTree::Id CustomTree::SelectedId() const {
  const QModelIndexList rows = selectionModel()->selectedIndexes();
  return rows.isEmpty() ? Id() : IdOf(rows.front());
}

bool CustomTree::SelectNode(const Id& id) {
  const int n = model_->Find(id);
  if (n <= 0) return false;
  for (int p = model_->NodeAt(n).parent; p > 0; p = model_->NodeAt(p).parent) {
    setExpanded(model_->IndexOfNode(p), true);
  }
  selectionModel()->setCurrentIndex(model_->IndexOfNode(n), QItemSelectionModel::ClearAndSelect);
  return true;
}

void CustomTree::EmitSelected(const QModelIndex& index) {
  if (!index.isValid()) return;
  const int n = static_cast<int>(index.internalId());
  emit NodeSelected(model_->NodeAt(n).id, model_->NodeAt(n).branch);
}

void CustomTree::SelectCurrent() {
  const QModelIndex index = currentIndex();
  selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
  EmitSelected(index);
}

}  // namespace tarnwick::widgets
