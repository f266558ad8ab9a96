#include "widgets/views.h"

#include <QAbstractItemModel>
#include <QAbstractListModel>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegion>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "widgets/accessible.h"
#include "widgets/contrast.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"
#include "widgets/theme.h"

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
    if (role == kControlsRole) return ControlsRole(ControlsAt(index.row()));
    if (role == Qt::AccessibleDescriptionRole) return ControlNames(ControlsAt(index.row()));
    return RowRole(RowAt(index.row()), role);
  }

  void Reload() {
    beginResetModel();
    const int length = callbacks_->length ? callbacks_->length() : 0;
    cache_.assign(std::max(0, length), std::nullopt);
    controls_.assign(callbacks_->row_controls ? cache_.size() : 0, std::nullopt);
    endResetModel();
  }

  void Refresh() {
    std::fill(cache_.begin(), cache_.end(), std::nullopt);
    std::fill(controls_.begin(), controls_.end(), std::nullopt);
    if (!cache_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
  }

  const RowData& RowAt(int row) const {
    std::optional<RowData>& slot = cache_[row];
    if (!slot) slot = callbacks_->row ? callbacks_->row(row) : RowData{};
    return *slot;
  }

  const QList<RowControl>& ControlsAt(int row) const {
    static const QList<RowControl> kNone;
    if (!callbacks_->row_controls) return kNone;
    std::optional<QList<RowControl>>& slot = controls_[row];
    if (!slot) slot = ToList(callbacks_->row_controls(row));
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
      case kValueImportanceRole:
        return static_cast<int>(data.value_importance);
      case kValueBoldRole:
        return data.value_bold;
      default:
        return {};
    }
  }

  static QVariant ControlsRole(const QList<RowControl>& controls) {
    return controls.isEmpty() ? QVariant() : QVariant::fromValue(controls);
  }

  // What a screen reader says after the row's title: the names of the
  // buttons drawn in it (their texts, or for icons their tooltips), since
  // the buttons are no widgets of their own.
  static QVariant ControlNames(const QList<RowControl>& controls) {
    QStringList names;
    for (const RowControl& control : controls) {
      if (control.hidden) continue;
      const QString name = control.text.isEmpty() ? control.tooltip : control.text;
      if (!name.isEmpty()) names.push_back(name);
    }
    return names.isEmpty() ? QVariant() : QVariant(names.join(QStringLiteral(", ")));
  }

  static QList<RowControl> ToList(std::vector<RowControl> controls) {
    QList<RowControl> out;
    out.reserve(static_cast<qsizetype>(controls.size()));
    for (RowControl& control : controls) out.push_back(std::move(control));
    return out;
  }

 private:
  const CustomList::Callbacks* callbacks_;
  mutable std::vector<std::optional<RowData>> cache_;
  // Empty when the callbacks have no row_controls.
  mutable std::vector<std::optional<QList<RowControl>>> controls_;
};

// The tree read from the callbacks, a branch's children when first asked
// for; rows read when first shown. Node 0 is the root; an index's internal
// id is its node's position.
//
// A Reload reads only the root's children. The branches are listed later in
// the order of a walk from the root, depth first (each branch's children
// all at once, then its first branch child's, ...), however they are asked
// for: listing a branch first lists the branches before it in that walk.
// So an id listed a second time is dropped at the same place as a walk of
// the whole tree would drop it, and a closed tree of ten thousand leaves
// costs no more than its groups.
class TreeModel final : public QAbstractItemModel {
 public:
  using Id = CustomTree::Id;

  struct Node {
    Id id;
    bool branch = false;
    bool listed = false;  // its children are read (leaves have none)
    int parent = -1;
    int row = 0;
    std::vector<int> children;
    mutable std::optional<RowData> row_data;
    mutable std::optional<QList<RowControl>> controls;
  };

  TreeModel(const CustomTree::Callbacks* callbacks, QObject* parent)
      : QAbstractItemModel(parent), callbacks_(callbacks) {
    Build();
  }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
    const int p = NodeOf(parent);
    if (column != 0 || row < 0 || p < 0) return {};
    const std::vector<int>& children = Children(p);
    if (row >= static_cast<int>(children.size())) return {};
    return createIndex(row, 0, static_cast<quintptr>(children[row]));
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
    return p < 0 ? 0 : static_cast<int>(Children(p).size());
  }

  int columnCount(const QModelIndex& /*parent*/ = {}) const override { return 1; }

  bool hasChildren(const QModelIndex& parent = {}) const override {
    if (!parent.isValid()) return !Children(0).empty();
    return nodes_[parent.internalId()].branch;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const Node& node = nodes_[index.internalId()];
    if (role == kIdRole) return QString::fromStdString(node.id);
    if (role == kControlsRole) {
      return ListModel::ControlsRole(ControlsOf(static_cast<int>(index.internalId())));
    }
    if (role == Qt::AccessibleDescriptionRole) {
      return ListModel::ControlNames(ControlsOf(static_cast<int>(index.internalId())));
    }
    return ListModel::RowRole(RowOf(static_cast<int>(index.internalId())), role);
  }

  void Reload() {
    beginResetModel();
    Build();
    endResetModel();
  }

  void Refresh() {
    for (Node& node : nodes_) {
      node.row_data.reset();
      node.controls.reset();
    }
    const int top = rowCount();
    if (top > 0) emit dataChanged(index(0, 0), index(top - 1, 0));
  }

  // The node of `id` (listing branches until it shows up), -1 when the
  // tree does not hold it.
  int Find(const Id& id) const {
    auto it = by_id_.find(id);
    while (it == by_id_.end() && !pending_.empty()) {
      ListNext();
      it = by_id_.find(id);
    }
    return it == by_id_.end() ? -1 : it->second;
  }

  QModelIndex IndexOfNode(int n) const {
    if (n <= 0) return {};
    return createIndex(nodes_[n].row, 0, static_cast<quintptr>(n));
  }

  // A node as listed so far; Children(n) for its children.
  const Node& NodeAt(int n) const { return nodes_[n]; }

  const std::vector<int>& Children(int n) const {
    while (!nodes_[n].listed && !pending_.empty()) ListNext();
    return nodes_[n].children;
  }

  // Every node but the root, in the order the rows stand when all is open;
  // with `list_all` false only the nodes listed so far (an unlisted
  // branch's children are left out).
  std::vector<int> Preorder(bool list_all = true) const {
    if (list_all) {
      while (!pending_.empty()) ListNext();
    }
    std::vector<int> out;
    out.reserve(nodes_.size());
    const std::vector<int>& top = nodes_[0].children;
    std::vector<int> pending(top.rbegin(), top.rend());
    while (!pending.empty()) {
      const int n = pending.back();
      pending.pop_back();
      out.push_back(n);
      const std::vector<int>& children = nodes_[n].children;
      pending.insert(pending.end(), children.rbegin(), children.rend());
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

  const QList<RowControl>& ControlsOf(int n) const {
    static const QList<RowControl> kNone;
    if (!callbacks_->row_controls) return kNone;
    const Node& node = nodes_[n];
    if (!node.controls) {
      node.controls = ListModel::ToList(callbacks_->row_controls(node.id, node.branch));
    }
    return *node.controls;
  }

 private:
  int NodeOf(const QModelIndex& index) const {
    if (!index.isValid()) return 0;
    return static_cast<int>(index.internalId());
  }

  // Starts the walk anew from the root; nothing is read yet.
  void Build() {
    by_id_.clear();
    nodes_.clear();
    pending_.clear();
    Node& root = nodes_.emplace_back();
    root.branch = true;
    by_id_.emplace(root.id, 0);
    pending_.push_back(0);
  }

  // Lists the next branch of the walk: its children are made nodes, every
  // id taken once, so a cycle in the callbacks ends the walk instead of
  // looping; its branch children are listed next, first one first.
  void ListNext() const {
    const int n = pending_.back();
    pending_.pop_back();
    nodes_[n].listed = true;
    if (!callbacks_->child_ids) return;
    const std::vector<Id> ids = callbacks_->child_ids(nodes_[n].id);
    std::vector<int> added;
    nodes_[n].children.reserve(ids.size());
    for (const Id& id : ids) {
      const int child = static_cast<int>(nodes_.size());
      Node& node = nodes_.emplace_back();
      node.id = id;
      if (!by_id_.try_emplace(node.id, child).second) {
        nodes_.pop_back();
        continue;
      }
      node.branch = callbacks_->is_branch && callbacks_->is_branch(id);
      node.listed = !node.branch;
      node.parent = n;
      node.row = static_cast<int>(nodes_[n].children.size());
      nodes_[n].children.push_back(child);
      if (node.branch) added.push_back(child);
    }
    pending_.insert(pending_.end(), added.rbegin(), added.rend());
  }

  const CustomTree::Callbacks* callbacks_;
  // A deque: nodes never move, so the map's keys can view their ids.
  mutable std::deque<Node> nodes_;
  mutable std::unordered_map<std::string_view, int> by_id_;
  // The branches still to list, the next one last.
  mutable std::vector<int> pending_;
};

// ---- ListItemDelegate ----

// Draws the row buttons with the style, as the push buttons of their
// importance would be drawn: one hidden model button per importance, a
// child of the view (so the application's style sheet reaches it as it
// would reach a button in the row), takes each button's icon and text in
// turn and gives its size and style option.
class ListItemDelegate::ButtonPainter {
 public:
  explicit ButtonPainter(QWidget* owner) : owner_(owner) {}

  QSize SizeOf(const RowControl& control) const {
    ModelButton* model = Prepare(control);
    return model == nullptr ? QSize() : model->sizeHint();
  }

  void Paint(QPainter* painter, const QRect& rect, const RowControl& control,
             QStyle::State look) const {
    ModelButton* model = Prepare(control);
    if (model == nullptr) return;
    QStyleOptionButton option;
    model->InitOption(&option);
    option.rect = rect;
    option.state &=
        ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_Raised |
          QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange | QStyle::State_Enabled);
    option.state |= look;
    if (!look.testFlag(QStyle::State_Sunken)) option.state |= QStyle::State_Raised;
    // A button gets the focus here only from the keyboard, and styles show
    // the focus of a button only when it came from the keyboard.
    if (look.testFlag(QStyle::State_HasFocus)) option.state |= QStyle::State_KeyboardFocusChange;
    painter->save();
    model->style()->drawControl(QStyle::CE_PushButton, &option, painter, model);
    // The window's focus ring, which a button drawn in a row does not get:
    // the row leaves room for it (sizeHint).
    if (look.testFlag(QStyle::State_HasFocus)) {
      PaintFocusRing(*painter, FocusRingAround(rect), option.palette);
    }
    painter->restore();
  }

 private:
  static constexpr char kIconName[] = "iconName";

  class ModelButton final : public QPushButton {
   public:
    using QPushButton::QPushButton;
    void InitOption(QStyleOptionButton* option) const { initStyleOption(option); }
  };

  ModelButton* Model(Importance importance) const {
    if (owner_.isNull()) return nullptr;
    QPointer<ModelButton>& model = models_[static_cast<size_t>(importance)];
    if (model.isNull()) {
      model = new ModelButton(owner_);
      model->hide();
      model->setFocusPolicy(Qt::NoFocus);
      SetImportance(model, importance);
    }
    return model;
  }

  // The model of the control's importance with the control's icon and
  // text; both are set only when they changed (each set drops the model's
  // cached size).
  ModelButton* Prepare(const RowControl& control) const {
    ModelButton* model = Model(control.importance);
    if (model == nullptr) return nullptr;
    const QString icon = QString::fromStdString(control.icon);
    if (model->property(kIconName).toString() != icon) {
      model->setIcon(control.icon.empty() ? QIcon() : Icon(control.icon));
      model->setProperty(kIconName, icon);
    }
    if (model->text() != control.text) model->setText(control.text);
    return model;
  }

  QPointer<QWidget> owner_;
  mutable std::array<QPointer<ModelButton>, 6> models_;
};

namespace {

// Where the parts of a row go.
struct RowLayout {
  QRect icon;
  QRect title;
  QRect value;
  std::vector<QRect> trailing;
  std::vector<QRect> controls;  // in the order of the row's controls
};

int IconExtent(const QStyleOptionViewItem& option) {
  const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  return style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, option.widget);
}

int Padding(const QFontMetrics& metrics) { return std::max(2, metrics.height() / 3); }

// The gap between two buttons of a row: the style's spacing of a layout.
int ButtonGap(const QStyleOptionViewItem& option, int pad) {
  const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  const int gap = style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, option.widget);
  return gap >= 0 ? gap : pad;
}

QList<RowControl> ControlsOf(const QModelIndex& index) {
  return index.data(kControlsRole).value<QList<RowControl>>();
}

QFont ValueFont(const QStyleOptionViewItem& option, const QModelIndex& index) {
  QFont font = option.font;
  if (index.data(kValueBoldRole).toBool()) font.setBold(true);
  return font;
}

// `sizes` are the sizes of the row's controls; none for a layout without
// them.
RowLayout LayOut(const QStyleOptionViewItem& option, const QModelIndex& index, QRect area,
                 const std::vector<QSize>& sizes, const QList<RowControl>& controls) {
  const QFontMetrics metrics(option.font);
  const int pad = Padding(metrics);
  const int extent = IconExtent(option);
  RowLayout out;
  QRect rest = area.adjusted(pad, 0, -pad, 0);
  if (!sizes.empty()) {
    const int gap = ButtonGap(option, pad);
    out.controls.resize(sizes.size());
    auto centred = [&](int left, QSize size) {
      return QRect(QPoint(left, rest.top() + (rest.height() - size.height()) / 2), size);
    };
    for (size_t i = 0; i < sizes.size(); ++i) {
      if (!controls[qsizetype(i)].leading || controls[qsizetype(i)].hidden) continue;
      out.controls[i] = centred(rest.left(), sizes[i]);
      rest.setLeft(out.controls[i].right() + gap + 1);
    }
    for (size_t i = sizes.size(); i-- > 0;) {
      if (controls[qsizetype(i)].leading || controls[qsizetype(i)].hidden) continue;
      out.controls[i] = centred(rest.right() - sizes[i].width() + 1, sizes[i]);
      rest.setRight(out.controls[i].left() - gap - 1);
    }
  }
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
    const int width = QFontMetrics(ValueFont(option, index)).horizontalAdvance(value);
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

// The width of the current row's frame: two pixels at the scale 1.
int FrameWidth() { return std::max(1, static_cast<int>(std::lround(2 * ThemeScale()))); }

// A frame along the inside of the row.
void PaintCurrentRow(QPainter* painter, const QRect& row, const QColor& colour) {
  const int width = FrameWidth();
  const QRect inner = row.adjusted(width, width, -width, -width);
  const QRegion frame = QRegion(row).subtracted(QRegion(inner));
  for (const QRect& band : frame) painter->fillRect(band, colour);
}

QPalette::ColorGroup GroupOf(const QStyleOptionViewItem& option) {
  if (!option.state.testFlag(QStyle::State_Enabled)) return QPalette::Disabled;
  return option.state.testFlag(QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive;
}

// The frame's colour: on a selected row the highlighted text's, else the
// highlight's, made to stand 4.5:1 against the rows' background (a thin
// line needs more than the 3:1 of a larger shape).
QColor CurrentRowColour(const QPalette& palette, QPalette::ColorGroup group, bool selected) {
  if (selected) return palette.color(group, QPalette::HighlightedText);
  return WithContrast(palette.color(group, QPalette::Highlight),
                      palette.color(group, QPalette::Base), 4.5);
}

// The current row of `view` as the frame goes round it: the whole width of
// the viewport (for a tree the room of the branch arrows too), clear of the
// focus ring where the ring runs inside the view.
QRect CurrentRowArea(const QAbstractItemView* view, const QRect& row) {
  const QPoint origin = view->viewport()->mapTo(view, QPoint(0, 0));
  return row & view->rect().marginsRemoved(FocusRingInside(view)).translated(-origin);
}

}  // namespace

ListItemDelegate::ListItemDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), buttons_(std::make_unique<ButtonPainter>(view->viewport())) {}

ListItemDelegate::~ListItemDelegate() = default;

QString ListItemDelegate::ElidedTitle(const QStyleOptionViewItem& option, const QModelIndex& index,
                                      int width) {
  QRect area = option.rect;
  area.setWidth(width);
  const RowLayout layout = LayOut(option, index, area, {}, {});
  return QFontMetrics(option.font)
      .elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                  std::max(0, layout.title.width()));
}

std::vector<QRect> ListItemDelegate::ControlRects(const QStyleOptionViewItem& option,
                                                  const QModelIndex& index) const {
  const QList<RowControl> controls = ControlsOf(index);
  if (controls.isEmpty()) return {};
  std::vector<QSize> sizes;
  for (const RowControl& control : controls) sizes.push_back(buttons_->SizeOf(control));
  return LayOut(option, index, option.rect, sizes, controls).controls;
}

int ListItemDelegate::ControlAt(const QStyleOptionViewItem& option, const QModelIndex& index,
                                QPoint point) const {
  const std::vector<QRect> rects = ControlRects(option, index);
  for (size_t i = 0; i < rects.size(); ++i) {
    if (!rects[i].isNull() && rects[i].contains(point)) return static_cast<int>(i);
  }
  return -1;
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

  const bool selected = opt.state.testFlag(QStyle::State_Selected);
  const bool enabled = opt.state.testFlag(QStyle::State_Enabled);
  const QIcon::Mode mode = !enabled ? QIcon::Disabled : selected ? QIcon::Selected : QIcon::Normal;
  const QList<RowControl> controls = ControlsOf(index);
  std::vector<QSize> sizes;
  for (const RowControl& control : controls) sizes.push_back(buttons_->SizeOf(control));
  const RowLayout layout = LayOut(opt, index, opt.rect, sizes, controls);
  painter->save();
  painter->setFont(opt.font);
  const QColor text =
      opt.palette.color(GroupOf(opt), selected ? QPalette::HighlightedText : QPalette::Text);
  painter->setPen(text);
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
    const auto importance = static_cast<Importance>(index.data(kValueImportanceRole).toInt());
    painter->setFont(ValueFont(opt, index));
    if (!selected && enabled) painter->setPen(LabelColor(importance, opt.palette));
    painter->drawText(layout.value, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine,
                      index.data(kValueRole).toString());
  }
  const auto trailing = index.data(kTrailingIconsRole).value<QList<QIcon>>();
  for (size_t i = 0; i < layout.trailing.size() && i < size_t(trailing.size()); ++i) {
    trailing[qsizetype(i)].paint(painter, layout.trailing[i], Qt::AlignCenter, mode);
  }
  // The current row of a view with the focus, unless one of its buttons
  // has the focus: the row that Return acts on. A tree frames the whole
  // row itself (CustomTree::drawRow), its branch arrow too.
  if (opt.state.testFlag(QStyle::State_HasFocus) && (state_ == nullptr || state_->focused < 0) &&
      qobject_cast<const QTreeView*>(widget) == nullptr) {
    QRect row = opt.rect;
    if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) {
      row = CurrentRowArea(view, row);
    }
    PaintCurrentRow(painter, row, CurrentRowColour(opt.palette, GroupOf(opt), selected));
  }
  painter->restore();

  const auto* view = qobject_cast<const QAbstractItemView*>(widget);
  for (size_t i = 0; i < layout.controls.size(); ++i) {
    if (layout.controls[i].isNull()) continue;  // hidden
    const int position = static_cast<int>(i);
    QStyle::State look = enabled ? QStyle::State_Enabled : QStyle::State_None;
    if (state_ != nullptr && enabled) {
      const bool hovered = state_->hovered_row == index && state_->hovered == position;
      if (hovered) look |= QStyle::State_MouseOver;
      if (hovered && state_->pressed_row == index && state_->pressed == position) {
        look |= QStyle::State_Sunken;
      }
      if (view != nullptr && view->hasFocus() && view->currentIndex() == index &&
          state_->focused == position) {
        look |= QStyle::State_HasFocus;
      }
    }
    buttons_->Paint(painter, layout.controls[i], controls[qsizetype(i)], look);
  }
}

QSize ListItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QFontMetrics metrics(opt.font);
  const int pad = Padding(metrics);
  int height = std::max(metrics.height(), IconExtent(opt)) + pad;
  // Hidden buttons too: the row keeps its height when they show, with room
  // for the focus ring round them.
  for (const RowControl& control : ControlsOf(index)) {
    height = std::max(height, buttons_->SizeOf(control).height() + 2 * FocusRingReach());
  }
  // Little width: the rows take the view's width and the title gives way.
  return QSize(metrics.horizontalAdvance(QStringLiteral("…")) + 2 * pad, height);
}

bool ListItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() == QEvent::ToolTip && index.isValid()) {
    const int control = ControlAt(option, index, event->pos());
    if (control >= 0) {
      const QString tip = ControlsOf(index)[control].tooltip;
      if (tip.isEmpty()) {
        QToolTip::hideText();
      } else {
        QToolTip::showText(event->globalPos(), tip, view, view->visualRect(index));
      }
      return true;
    }
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// ---- RowControlInput ----

RowControlInput::RowControlInput(QAbstractItemView* view, ListItemDelegate* delegate,
                                 std::function<QStyleOptionViewItem(const QModelIndex&)> option_of)
    : view_(view), delegate_(delegate), option_of_(std::move(option_of)) {}

QList<RowControl> RowControlInput::ControlsOf(const QModelIndex& index) const {
  return widgets::ControlsOf(index);
}

std::pair<QModelIndex, int> RowControlInput::Hit(QPoint point) const {
  const QModelIndex index = view_->indexAt(point);
  if (!index.isValid() || !index.data(kControlsRole).isValid()) return {index, -1};
  return {index, delegate_->ControlAt(option_of_(index), index, point)};
}

QRect RowControlInput::ControlRect(const QModelIndex& index, const std::string& control_id) const {
  if (!view_->visualRect(index).isValid()) return {};
  const QList<RowControl> controls = ControlsOf(index);
  const std::vector<QRect> rects = delegate_->ControlRects(option_of_(index), index);
  for (qsizetype i = 0; i < controls.size() && size_t(i) < rects.size(); ++i) {
    if (controls[i].id == control_id) return rects[size_t(i)];
  }
  return {};
}

void RepaintRowBand(QAbstractItemView* view, const QModelIndex& index) {
  if (!index.isValid()) return;
  const QRect item = view->visualRect(index);
  if (item.isEmpty()) return;
  view->viewport()->update(QRect(0, item.top(), view->viewport()->width(), item.height()));
}

void RowControlInput::UpdateRow(const QModelIndex& index) { RepaintRowBand(view_, index); }

bool RowControlInput::MousePress(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return false;
  const auto [index, control] = Hit(event->position().toPoint());
  if (control < 0) {
    // A click on the row gives the keyboard focus back to the row.
    SetFocused(-1);
    return false;
  }
  state_.pressed_row = index;
  state_.pressed = control;
  state_.hovered_row = index;
  state_.hovered = control;
  UpdateRow(index);
  event->accept();
  return true;
}

bool RowControlInput::MouseRelease(QMouseEvent* event) {
  if (state_.pressed < 0) return false;
  // The press went to a button: so does the release, wherever it is.
  event->accept();
  const QPersistentModelIndex pressed_row = state_.pressed_row;
  const int pressed = state_.pressed;
  state_.pressed_row = QPersistentModelIndex();
  state_.pressed = -1;
  UpdateRow(pressed_row);
  if (event->button() != Qt::LeftButton || !pressed_row.isValid()) return true;
  const auto [index, control] = Hit(event->position().toPoint());
  if (index != pressed_row || control != pressed) return true;
  const QList<RowControl> controls = ControlsOf(index);
  if (control >= controls.size()) return true;
  // A copy: the action may read the rows again, which drops the cached one.
  const Action action = controls[control].action;
  if (action) action();
  return true;
}

bool RowControlInput::MouseMove(QMouseEvent* event) {
  const auto [index, control] = Hit(event->position().toPoint());
  if (index != state_.hovered_row || control != state_.hovered) {
    UpdateRow(state_.hovered_row);
    state_.hovered_row = control < 0 ? QPersistentModelIndex() : QPersistentModelIndex(index);
    state_.hovered = control;
    UpdateRow(index);
  }
  // While a button is held, the view must not drag a selection.
  return state_.pressed >= 0;
}

void RowControlInput::Leave() {
  if (state_.hovered < 0) return;
  UpdateRow(state_.hovered_row);
  state_.hovered_row = QPersistentModelIndex();
  state_.hovered = -1;
}

void RowControlInput::FocusOut() {
  if (state_.focused < 0) return;
  state_.focused = -1;
  UpdateRow(view_->currentIndex());
}

bool RowControlInput::Key(QKeyEvent* event) {
  if (state_.focused < 0) return false;
  const QModelIndex current = view_->currentIndex();
  if (IsSelectKey(event)) {
    event->accept();
    const QList<RowControl> controls = ControlsOf(current);
    if (state_.focused >= controls.size() || controls[state_.focused].hidden) return true;
    const Action action = controls[state_.focused].action;
    const QPointer<QAbstractItemView> alive(view_);
    if (action) action();
    if (!alive.isNull()) AnnounceRowControlState(view_, state_.focused);
    return true;
  }
  switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
      return false;
    default:
      // Any other key is the row's again.
      SetFocused(-1);
      return false;
  }
}

void RowControlInput::SetFocused(int position, bool quiet) {
  if (state_.focused == position) return;
  state_.focused = position;
  UpdateRow(view_->currentIndex());
  if (!quiet) AnnounceRowFocus(view_, position);
}

bool RowControlInput::FocusNext(bool next) {
  const QModelIndex current = view_->currentIndex();
  const QList<RowControl> controls = current.isValid() ? ControlsOf(current) : QList<RowControl>();
  const int count = static_cast<int>(controls.size());
  // The next (or previous) button that is shown; -1 is the row itself.
  int to = std::min(state_.focused, count);
  do {
    to += next ? 1 : -1;
  } while (to >= 0 && to < count && controls[to].hidden);
  if (next && to >= count) {
    // Past the last button the focus leaves the view.
    if (state_.focused >= 0) UpdateRow(current);
    state_.focused = -1;
    return false;
  }
  if (!next && state_.focused < 0) return false;
  SetFocused(std::max(to, -1));
  return true;
}

void RowControlInput::FocusLast() {
  const QModelIndex current = view_->currentIndex();
  if (!current.isValid()) return;
  const QList<RowControl> controls = ControlsOf(current);
  for (int i = static_cast<int>(controls.size()) - 1; i >= 0; --i) {
    if (controls[i].hidden) continue;
    SetFocused(i, /*quiet=*/true);
    return;
  }
}

// ---- CustomList ----

CustomList::CustomList(Callbacks callbacks, QWidget* parent)
    : HookedView<QListView>(parent),
      callbacks_(std::move(callbacks)),
      model_(new ListModel(&callbacks_, this)) {
  EnsureAccessibleInterfaces();
  setModel(model_);
  setUniformItemSizes(!callbacks_.row_controls);
  if (callbacks_.row_controls) TrackControls();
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
  executeDelayedItemsLayout();
  verticalScrollBar()->setValue(scroll);
  if (hasFocus()) MakeARowCurrent();
}

void CustomList::RefreshRows() {
  model_->Refresh();
  // Rows with buttons may have changed their height.
  if (callbacks_.row_controls) scheduleDelayedItemsLayout();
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

std::vector<RowControl> CustomList::Controls(int row) const {
  if (row < 0 || row >= RowCount()) return {};
  const QList<RowControl>& controls = model_->ControlsAt(row);
  return {controls.begin(), controls.end()};
}

QRect CustomList::ControlRect(int row, const std::string& control_id) const {
  if (row < 0 || row >= RowCount()) return {};
  return controls().ControlRect(model_->index(row), control_id);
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
  EnsureAccessibleInterfaces();
  setModel(model_);
  setHeaderHidden(true);
  header()->setStretchLastSection(true);
  setUniformRowHeights(!callbacks_.row_controls);
  if (callbacks_.row_controls) TrackControls();
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setExpandsOnDoubleClick(false);
  connect(this, &QAbstractItemView::clicked, this,
          [this](const QModelIndex& index) { EmitSelected(index); });
  // A screen reader says "expanded" or "collapsed" for a branch that a
  // person opens or closes; a Reload that opens again what was open is
  // silent.
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    if (quiet_) return;
    AnnounceBranchState(this, index);
    emit BranchOpened(IdOf(index));
  });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    if (quiet_) return;
    AnnounceBranchState(this, index);
    emit BranchClosed(IdOf(index));
  });
}

CustomTree::~CustomTree() = default;

void CustomTree::Reload() {
  std::vector<Id> open;
  for (const int n : model_->Preorder(/*list_all=*/false)) {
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
  executeDelayedItemsLayout();
  updateGeometries();
  verticalScrollBar()->setValue(scroll);
  if (hasFocus()) MakeARowCurrent();
}

void CustomTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
  // A row is one band: a selected one is filled across its whole width and
  // height first (the style fills the branch arrow's room and the item's
  // own part apart, a little shorter than a row that holds buttons), and
  // the current one is framed round all of it.
  QPalette::ColorGroup group = QPalette::Disabled;
  if (isEnabled()) group = isActiveWindow() ? QPalette::Normal : QPalette::Inactive;
  const QRect row(0, option.rect.top(), viewport()->width(), option.rect.height());
  const bool selected = selectionModel()->isSelected(index);
  if (selected) painter->fillRect(row, palette().color(group, QPalette::Highlight));
  QTreeView::drawRow(painter, option, index);
  if (index != currentIndex() || !hasFocus() || FocusedControl() >= 0) return;
  // On a selected row the frame runs a frame's width inside the band, so
  // that the band's edge stays where it meets the rows around it.
  QRect framed = CurrentRowArea(this, row);
  if (selected) {
    const int width = FrameWidth();
    framed.adjust(width, width, -width, -width);
  }
  PaintCurrentRow(painter, framed, CurrentRowColour(palette(), group, selected));
}

void CustomTree::RefreshRows() {
  model_->Refresh();
  // Rows with buttons may have changed their height.
  if (callbacks_.row_controls) scheduleDelayedItemsLayout();
  viewport()->update();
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

std::vector<RowControl> CustomTree::Controls(const Id& id) const {
  const int n = model_->Find(id);
  if (n <= 0) return {};
  const QList<RowControl>& controls = model_->ControlsOf(n);
  return {controls.begin(), controls.end()};
}

QRect CustomTree::ControlRect(const Id& id, const std::string& control_id) const {
  const QModelIndex index = IndexOf(id);
  if (!index.isValid()) return {};
  return controls().ControlRect(index, control_id);
}

std::vector<CustomTree::Id> CustomTree::ShownIds() const {
  std::vector<Id> out;
  std::vector<int> pending;
  const auto& top = model_->Children(0);
  pending.assign(top.rbegin(), top.rend());
  while (!pending.empty()) {
    const int n = pending.back();
    pending.pop_back();
    const TreeModel::Node& node = model_->NodeAt(n);
    out.push_back(node.id);
    if (node.branch && isExpanded(model_->IndexOfNode(n))) {
      const std::vector<int>& children = model_->Children(n);
      pending.insert(pending.end(), children.rbegin(), children.rend());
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
