// The window's writes of the key file: a password change, a key import.
// Each runs on a thread of its own through the core, which takes one write
// at a time (a second waits for the first and then sees the file it left),
// and its outcome is always shown: by the dialog that asked while that is
// open, else by the window (Unclaimed): on the password screen when it was
// locked meanwhile, which waits for the writes to end before it takes a
// password, else in a message box. So the user always learns which password
// opens the data.
//
//   writes.Run(dialog,
//              {.working = Tr("password.changing", "Changing the password..."),
//               .work = [pw](app::Core& core) { return Outcome{core.ChangePassword(...)}; },
//               .text = ChangeOutcomeText},
//              [dialog](const Outcome& out, const QString& text) { dialog->Show(text); });
#ifndef TARNWICK_SHELL_KEY_FILE_WRITES_H_
#define TARNWICK_SHELL_KEY_FILE_WRITES_H_

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/key_file.h"
#include "base/error.h"

namespace tarnwick::app {
class Core;
}

namespace tarnwick::shell {

class Background;

class KeyFileWrites final : public QObject {
  Q_OBJECT
 public:
  struct Outcome {
    Status status;
    app::KeyFileStep failed = app::KeyFileStep::kNone;
  };
  struct Write {
    // What the password screen says while the write runs.
    QString working;
    // The write, on a thread of its own; it wipes the passwords it holds.
    std::function<Outcome(app::Core&)> work;
    // The text that tells the outcome.
    std::function<QString(const Outcome&)> text;
  };
  using Shown = std::function<void(const Outcome&, const QString& text)>;

  KeyFileWrites(app::Core& core, Background& background);

  // Runs `write`; `shown` gets its outcome on the interface thread while
  // `dialog` is open, else Unclaimed tells it.
  void Run(QWidget* dialog, Write write, Shown shown);

  // Whether a write runs (or waits for one that runs).
  bool Running() const { return running_ > 0; }
  // What the last write started says while it runs.
  const QString& working() const { return working_; }

 signals:
  // The outcome of a write whose dialog was closed; `ok` when it succeeded.
  void Unclaimed(const QString& text, bool ok);
  // The last running write ended, after its outcome was shown.
  void Idle();

 private:
  app::Core& core_;
  Background& background_;
  int running_ = 0;
  QString working_;
};

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_KEY_FILE_WRITES_H_
