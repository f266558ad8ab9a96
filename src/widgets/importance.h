// Importance of a button or label: high marks the main action of a screen
// (or the open view of the toolbar), medium is the default, low the quiet
// cells of the date picker; success, warning and danger tell a state (an
// active sort key, an overdue review, a failed login). Drawn through the
// application's style sheet, so the colours follow the palette of the theme:
// a button is filled with the importance's colour, a label's text takes it.
#ifndef TARNWICK_WIDGETS_IMPORTANCE_H_
#define TARNWICK_WIDGETS_IMPORTANCE_H_

#include <QColor>
#include <QPalette>
#include <QString>

class QWidget;

namespace tarnwick::widgets {

enum class Importance { kLow, kMedium, kHigh, kSuccess, kWarning, kDanger };

void SetImportance(QWidget* widget, Importance importance);
Importance GetImportance(const QWidget* widget);

// The text colour of a label of this importance on the palette (the
// palette's text colour for low and medium), for text drawn by hand in the
// same colours as labels: the importance's colour, lightened or darkened as
// little as makes it stand 4.5:1 against the palette's window and base.
QColor LabelColor(Importance importance, const QPalette& palette);

// The text colour of a low button (the date picker's days of the
// neighbouring months) on the palette: quieter than a medium button's text,
// and 4.5:1 against the window it stands on.
QColor LowButtonColor(const QPalette& palette);

// The fill of a high button (a form's Save, the date picker's chosen day)
// on the palette: its highlight, with the highlighted text 4.5:1 on it.
QColor HighButtonColor(const QPalette& palette);

// The style-sheet rules that draw the importances on the palette; part of
// the theme's application style sheet.
QString ImportanceStyleSheet(const QPalette& palette);

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_IMPORTANCE_H_
