// What a row of the kit's lists and trees shows, and the item roles through
// which the views' models give it: the delegate draws a row from them
// (views.h) and screen readers read it from them (accessible.h).
#ifndef TARNWICK_WIDGETS_ROWS_H_
#define TARNWICK_WIDGETS_ROWS_H_

#include <QIcon>
#include <QList>
#include <QMetaType>
#include <QString>
#include <string>

#include "widgets/importance.h"
#include "widgets/input.h"

namespace tarnwick::widgets {

// What one row shows.
struct RowData {
  QString title{};
  QIcon icon{};                   // before the title; none when null
  QString value{};                // at the trailing edge; none when empty
  QList<QIcon> trailing_icons{};  // after the value, in order
  // The value's colour, that of a label of this importance (an overdue date
  // in the warning colour), and its weight.
  Importance value_importance = Importance::kMedium;
  bool value_bold = false;
};

// A push button drawn in a row (see "Row controls" in views.h).
struct RowControl {
  std::string id{};    // names the button among the row's (for tests)
  std::string icon{};  // a name of the icon registry (icons.h); none when empty
  QString text{};
  Importance importance = Importance::kMedium;
  QString tooltip{};     // shown when the pointer rests on it
  bool leading = false;  // before the row's icon and title; else at the end
  // Neither drawn nor reachable, but the row keeps the button's height: a
  // group row whose buttons show only while it is open keeps its height.
  bool hidden = false;
  // A button that shows one of two states (the sort in use among the sort
  // buttons): screen readers hear it as checked or not.
  bool checkable = false;
  bool checked = false;
  Action action{};  // a click, or Return, Enter or Space with the focus
};

// Item roles beyond Qt's: the value text, its importance (an int) and
// weight, the trailing icons and the controls (QList<RowControl>) of a row,
// and (trees) the node id as a QString.
inline constexpr int kValueRole = Qt::UserRole + 1;
inline constexpr int kTrailingIconsRole = Qt::UserRole + 2;
inline constexpr int kIdRole = Qt::UserRole + 3;
inline constexpr int kValueImportanceRole = Qt::UserRole + 4;
inline constexpr int kValueBoldRole = Qt::UserRole + 5;
inline constexpr int kControlsRole = Qt::UserRole + 6;

}  // namespace tarnwick::widgets

Q_DECLARE_METATYPE(tarnwick::widgets::RowControl)

#endif  // TARNWICK_WIDGETS_ROWS_H_
