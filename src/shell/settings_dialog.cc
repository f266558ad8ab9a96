/*
 * Builds a non-modal dialog parented to the main window and deleted when closed; each button takes
 * it off the dialog stack, then closes it.
 */
#include "shell/settings_dialog.h"

#include <QHBoxLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "shell/tarnwick.h"

namespace tarnwick::shell {

QDialog* ShowSettingsDialog(Tarnwick& app, const QString& title, QWidget* content,
                            const QStringList& buttons, double width, double height) {
  auto* dialog = new QDialog(app.window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::NonModal);
  dialog->setWindowTitle(title);
  auto* box = new QVBoxLayout(dialog);
  box->addWidget(content, 1);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  for (const QString& text : buttons) {
    auto* button = new QPushButton(text, dialog);
    // With auto-default off, pressing Enter in the content does not press a closing button.
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, dialog, [&app, dialog] {
      // Taken off the stack before closing, since WA_DeleteOnClose deletes the dialog and the
      // stack must not keep a pointer to it.
      app.dialog_stack().Remove(dialog);
      dialog->close();
    });
    row->addWidget(button);
  }
  box->addLayout(row);
  const QSize canvas = app.window()->size();
  // A 1000×800 window with 0.8 and 0.8 gives an 800×640 dialog.
  dialog->resize(static_cast<int>(std::lround(canvas.width() * width)),
                 static_cast<int>(std::lround(canvas.height() * height)));
  dialog->show();
  dialog->activateWindow();
  app.dialog_stack().Push(dialog);
  return dialog;
}

}  // namespace tarnwick::shell
