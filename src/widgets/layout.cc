/*
 * Builds composite widgets from the kit's labels and icons: a header line whose back arrow and
 * title run one action, a title-and-value row, a helper that shows a fold button's next effect,
 * and a form that spreads labelled rows over columns. The form's constructor adds rows to the
 * newest column and starts a new one at each separator when split. It also links each field into
 * the Tab chain after the previous one. The columns then go side by side in a grid, and Form reads
 * back a column's layout.
 */
#include "widgets/layout.h"

#include <QGridLayout>
#include <QStyle>

#include "widgets/i18n.h"
#include "widgets/icons.h"

namespace tarnwick::widgets {

// ---- BackLine ----

BackLine::BackLine(const QString& title, Action back, QWidget* trailing, QWidget* parent)
    : QWidget(parent),
      icon_(new TapIcon(widgets::Icon("back"), back, this)),
      label_(new TapLabel(title, back, Qt::AlignLeading | Qt::AlignVCenter, kBold, this)),
      trailing_(trailing) {
  icon_->SetName(Tr("back", "Back"));
  // One stop for the keyboard: the title runs the same action as the arrow,
  // so Tab reaches the arrow alone.
  label_->setFocusProxy(icon_);
  // A long title is cut rather than widening the window.
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->addWidget(icon_);
  line->addWidget(label_, 1);
  if (trailing_ != nullptr) line->addWidget(trailing_);
}

void ShowFoldState(QAbstractButton* button, bool open) {
  button->setIcon(widgets::Icon(open ? "unfold-less-horizontal" : "unfold-more-horizontal"));
  NameIconButton(
      button, open ? Tr("tree.collapse-all", "Collapse all") : Tr("tree.expand-all", "Expand all"));
}

// ---- ListItem ----

ListItem::ListItem(const QString& title, const QString& value, QWidget* parent)
    : QWidget(parent), title_(new ElidingLabel(title, this)), value_(new CustomLabel(value, this)) {
  value_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
  // Fixed width keeps the value at its natural size, so only the title, which has stretch 1, gives
  // up room and is elided.
  value_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->addWidget(title_, 1);
  line->addWidget(value_);
}

// ---- FlexibleForm ----

FlexibleForm::Item FlexibleForm::Row(const QString& label, QWidget* field) {
  // The label has no parent here; addRow reparents it into the column.
  return Item{new CustomLabel(label, Qt::AlignLeading | Qt::AlignVCenter, kBold), field, false};
}

FlexibleForm::FlexibleForm(bool split, std::initializer_list<Item> items, QWidget* parent)
    : FlexibleForm(split, std::vector<Item>(items), parent) {}

FlexibleForm::FlexibleForm(bool split, const std::vector<Item>& items, QWidget* parent)
    : QWidget(parent) {
  // Each column is a widget holding its own QFormLayout; rows always go to the last column in
  // columns_.
  auto new_column = [this] {
    auto* column = new QWidget(this);
    auto* form = new QFormLayout(column);
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    columns_.push_back(column);
  };
  // A first column always exists, so columns_.size() - 1 is valid even with no items.
  new_column();
  for (const Item& item : items) {
    if (item.separator) {
      // Without split, separators are dropped and every row lands in one form; with split, Row,
      // Row, Separator, Row gives two columns of two and one rows.
      if (split) new_column();
      continue;
    }
    Form(columns_.size() - 1)->addRow(item.label, item.field);
    if (item.field != nullptr) {
      // Fields made before the form, or under another parent, stand in the
      // Tab chain where they were made: Tab goes through them as given.
      if (!fields_.empty()) QWidget::setTabOrder(fields_.back(), item.field);
      fields_.push_back(item.field);
    }
    auto* label = qobject_cast<QLabel*>(item.label);
    // A label that is not a QLabel is placed but not linked to its field.
    if (label != nullptr && item.field != nullptr) LabelField(label, item.field);
  }
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  for (size_t i = 0; i < columns_.size(); ++i) {
    // AlignTop keeps a shorter column at the top rather than centred beside a taller one; equal
    // stretch shares the width evenly.
    grid->addWidget(columns_[i], 0, static_cast<int>(i), Qt::AlignTop);
    grid->setColumnStretch(static_cast<int>(i), 1);
  }
}

QFormLayout* FlexibleForm::Form(size_t column) const {
  // An index past the last column gives null; the cast holds because new_column gives every column
  // a QFormLayout.
  return column < columns_.size() ? static_cast<QFormLayout*>(columns_[column]->layout()) : nullptr;
}

}  // namespace tarnwick::widgets
