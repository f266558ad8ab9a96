// The dialogs of the settings pages: a dialog on the main window with the
// page's content over a row of buttons that each close it. It is sized from
// the window's current canvas, shown, and pushed on the dialog stack, so
// that Escape closes it as well; closed, it is deleted.
//
//   auto* dialog = ShowSettingsDialog(app, Tr("settings.website", "Website"), content,
//                                     {Tr("settings.close", "Close")}, 0.8, 0.8);
#ifndef TARNWICK_SHELL_SETTINGS_DIALOG_H_
#define TARNWICK_SHELL_SETTINGS_DIALOG_H_

#include <QDialog>
#include <QString>
#include <QStringList>

namespace tarnwick::shell {

class Tarnwick;

// `width` and `height` are fractions of the window canvas. The buttons sit
// at the trailing end of the bottom row in the order given.
QDialog* ShowSettingsDialog(Tarnwick& app, const QString& title, QWidget* content,
                            const QStringList& buttons, double width, double height);

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_SETTINGS_DIALOG_H_
