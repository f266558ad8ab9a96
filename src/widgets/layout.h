// Composite widgets: the header line of list and detail views, the list
// row as a widget, and the form that spreads over columns on a desktop.
//
//   auto* back = new widgets::BackLine(Tr("calendar", "Calendar"), back_fn, fold_button);
//   back->SetTitle(Tr("next-actions", "Next Actions"));
//
//   auto* form = new widgets::FlexibleForm(app.IsDesktop(), {
//       FlexibleForm::Row(Tr("context", "Context"), context),
//       FlexibleForm::Row(Tr("project", "Project"), project),
//       FlexibleForm::Separator(),          // a second column on a desktop
//       FlexibleForm::Row(Tr("duration", "Duration"), time),
//       FlexibleForm::Row(Tr("energy", "Energy"), energy),
//   });
#ifndef TARNWICK_WIDGETS_LAYOUT_H_
#define TARNWICK_WIDGETS_LAYOUT_H_

#include <QFormLayout>
#include <QHBoxLayout>
#include <QString>
#include <QWidget>
#include <initializer_list>
#include <vector>

#include "widgets/input.h"
#include "widgets/labels.h"

namespace tarnwick::widgets {

// The header line: the "back" icon and the bold title, both running the back
// action when clicked, at the leading edge; an optional widget (a button) at
// the trailing edge; empty space between.
class BackLine : public QWidget {
  Q_OBJECT

 public:
  BackLine(const QString& title, Action back, QWidget* trailing = nullptr,
           QWidget* parent = nullptr);

  void SetTitle(const QString& title) { label_->setText(title); }
  TapLabel* Label() const { return label_; }
  TapIcon* BackIcon() const { return icon_; }
  // The trailing widget; null when none was given.
  QWidget* Trailing() const { return trailing_; }

 private:
  TapIcon* icon_;
  TapLabel* label_;
  QWidget* trailing_;
};

// Shows on a button that opens or closes every group of a tree what a click
// does now: "Expand all" while every group is closed (`open` false), else
// "Collapse all"; its icon, accessible name and tooltip.
void ShowFoldState(QAbstractButton* button, bool open);

// A row as a widget: the title cut with an ellipsis, the value at the
// trailing edge at its natural width. Lists and trees draw the same row
// without widgets (views.h); this one is for rows placed in layouts.
class ListItem : public QWidget {
  Q_OBJECT

 public:
  explicit ListItem(const QString& title = {}, const QString& value = {},
                    QWidget* parent = nullptr);

  ElidingLabel* Title() const { return title_; }
  CustomLabel* Value() const { return value_; }

 private:
  ElidingLabel* title_;
  CustomLabel* value_;
};

// Labelled rows in groups. With `split` (a desktop) each group between
// separators is a column of its own, side by side; without it (a mobile
// device) every row stands in one form. A separator is never shown; one at
// the very start on a desktop leaves an empty first column. A label that is
// a QLabel becomes the label of its field (LabelField).
class FlexibleForm : public QWidget {
  Q_OBJECT

 public:
  struct Item {
    QWidget* label = nullptr;
    QWidget* field = nullptr;
    bool separator = false;
  };
  static Item Row(QWidget* label, QWidget* field) { return Item{label, field, false}; }
  // A row whose label is a bold CustomLabel with the text.
  static Item Row(const QString& label, QWidget* field);
  static Item Separator() { return Item{nullptr, nullptr, true}; }

  FlexibleForm(bool split, std::initializer_list<Item> items, QWidget* parent = nullptr);
  FlexibleForm(bool split, const std::vector<Item>& items, QWidget* parent = nullptr);

  // The columns, left to right; each holds a QFormLayout.
  const std::vector<QWidget*>& Containers() const { return columns_; }
  QFormLayout* Form(size_t column) const;
  // The fields in the order given: the columns left to right, each top to
  // bottom, which is the order Tab goes through them.
  const std::vector<QWidget*>& Fields() const { return fields_; }

 private:
  std::vector<QWidget*> columns_;
  std::vector<QWidget*> fields_;
};

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_LAYOUT_H_
