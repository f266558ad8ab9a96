// What a screen sees of the application: the window's title, back stack and
// shortcut map, the command bus with the error dialog, the read model, the
// clock, and the tabs to open an item in. The application object implements
// it; the screens, the organize buckets and the reflect views hold a
// reference to it and to nothing else of the shell:
//
//   host.model().GetNextClarifyItemDetail();          // a query
//   if (!host.Send(command)) return;                   // a decision; failure shown
//   host.SetTitle({Tr("clarify", "Clarify"), outcome});
//   host.set_backstack(&backstack_);                   // Escape walks it
//   host.shortcut_map().Set(actions_, this);           // Control+letter, while shown
//   host.OpenItemInTab(kOrganizeTab, id);
//
// Everything here runs on the interface thread.
#ifndef TARNWICK_SHELL_SCREEN_HOST_H_
#define TARNWICK_SHELL_SCREEN_HOST_H_

#include <QChar>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"

class QMainWindow;

namespace tarnwick {
class Command;
class Sender;
namespace views {
class ReadModel;
}
namespace widgets {
class Inputable;
class Shortcuttable;
}  // namespace widgets
}  // namespace tarnwick

namespace tarnwick::shell {

class AppConf;
class Backstack;
class DialogStack;
class Preferences;
class ShortcutMap;

class ScreenHost {
 public:
  virtual ~ScreenHost() = default;

  // The window, as the parent of dialogs and pickers; screens read its
  // focus and close it (Control+Q in their entries).
  virtual QMainWindow* window() const = 0;
  // Whether the program runs with the desktop driver (else mobile).
  virtual bool is_desktop() const = 0;
  // "Tarnwick", then every non-empty text, joined by ": ".
  virtual void SetTitle(const QStringList& texts) = 0;
  // Lets go of the keyboard focus, so that Escape walks the back stack: once
  // the step has shown what it shows, the focus settles on the list or tree
  // of the view in front (else its back arrow, else the tab bar), unless the
  // screen gave a field the focus. Until then the control keeps it; a screen
  // that hides part of itself moves the focus first (ShowInPlaceOf of
  // widgets/focus_moves.h).
  virtual void Unfocus() = 0;

  // The current screen's back stack (Escape runs its top); null until the
  // first screen loaded.
  virtual Backstack* backstack() const = 0;
  virtual void set_backstack(Backstack* stack) = 0;
  // The open dialogs, closed in turn by Escape.
  virtual DialogStack& dialog_stack() = 0;

  // The current screen's Control+letter actions.
  virtual ShortcutMap& shortcut_map() = 0;
  // The label of a button whose action has the Control+`letter` shortcut:
  // on a desktop the letter is marked with a combining low line.
  virtual QString ShortcutLabel(const QString& label, QChar letter) const = 0;
  // Gives each entry the window's own shortcuts: Control+1 to 5, Control+F,
  // Control+Q and Control+Alt+S.
  virtual void AddGlobalShortcuts(const std::vector<widgets::Shortcuttable*>& entries) = 0;
  // Sets each entry's key hook: Escape runs the top of the current back
  // stack.
  virtual void AddEscapeHandler(const std::vector<widgets::Inputable*>& entries) = 0;

  // The command bus, for a screen that sends several commands as one step
  // and reports the first failure itself.
  virtual Sender& bus() = 0;
  // Sends the command. On failure shows the error dialog and returns false;
  // the screen then keeps what the user typed.
  virtual bool Send(const Command& command) = 0;
  // Shows a failed command or action in the error dialog (non-modal, on the
  // dialog stack); the screen keeps its state.
  virtual void ShowError(const Error& error) = 0;

  // The views that the screens read.
  virtual views::ReadModel& model() = 0;
  // The current time, from the clock the program was started with.
  virtual Time Now() const = 0;
  // The review interval of maybe items.
  virtual AppConf& app_conf() = 0;
  // The user's preferences.
  virtual Preferences& preferences() = 0;

  // Selects the tab of `index` and opens the item there.
  virtual void OpenItemInTab(int index, const std::string& id) = 0;
};

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_SCREEN_HOST_H_
