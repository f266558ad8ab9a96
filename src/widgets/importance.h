// Importance of a button: high marks the main action of a screen (or the
// open view of the toolbar), medium is the default, low the quiet cells of
// the date picker. Drawn through the application's style sheet, so the
// colours follow the palette of the theme.
#ifndef TARNWICK_WIDGETS_IMPORTANCE_H_
#define TARNWICK_WIDGETS_IMPORTANCE_H_

#include <QString>

class QWidget;

namespace tarnwick::widgets {

enum class Importance { kLow, kMedium, kHigh };

void SetImportance(QWidget* button, Importance importance);
Importance GetImportance(const QWidget* button);

// The style-sheet rules that draw the importances; part of the theme's
// application style sheet.
QString ImportanceStyleSheet();

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_IMPORTANCE_H_
