// What screen readers get from the kit's lists, trees and selects, through
// Qt's accessibility interfaces (on Linux the AT-SPI bridge reads them).
//
// Lists and trees (views that implement RowsView below, CustomList and
// CustomTree of views.h): the view is a list or tree whose children are its
// shown rows, top to bottom (a tree's rows flattened as they stand). A row
// is read through the roles of rows.h: it is named by its title and its
// value ("Next Actions, 1 / 0"; "Weekly Review, Fri 7 Mar"), its
// description names its buttons, and it offers the press action of a
// click. The buttons that the delegate draws in a row (see "Row controls" in
// views.h) are the row's children: push buttons named by their text (or,
// for an icon, by their tooltip), with a press action that runs them as a
// click does, a checked state for the buttons that show one (the sort in
// use) and the focused state while Tab rests on them.
//
// Events: the view tells screen readers of a new current row, of a row
// selected or deselected and of the focus moving between a row and its
// buttons (which Qt cannot see, since the view keeps the focus) through
// the Announce functions below, whose events name the row's or button's
// own interface. Qt's views number their rows in such events, and a tree
// counts its hidden header among them, which names the row below the
// current one: the kit's views send these events in their stead.
//
// Selects (QComboBox and the kit's selects): named by their label (their
// accessible name or the label whose buddy they are); the shown option is
// their value. Qt's own interface on Linux gives the shown option as the
// name, so a select would be read as "Friday" rather than "Weekly review".
//
// The kit's views and selects call EnsureAccessibleInterfaces when they are
// made, which installs the interfaces once.
#ifndef TARNWICK_WIDGETS_ACCESSIBLE_H_
#define TARNWICK_WIDGETS_ACCESSIBLE_H_

#include <QRect>
#include <functional>
#include <string>

class QAbstractItemView;
class QAccessibleEvent;
class QModelIndex;
class QString;
class QTabBar;
class QWidget;

namespace tarnwick::widgets {

// A list or tree (a QAbstractItemView) whose rows screen readers read as
// above: what its interface asks the view about the buttons drawn in its
// rows, which are no widgets.
class RowsView {
 public:
  // The position among the current row's controls of the button that has
  // the keyboard focus; -1 when the row has it.
  virtual int FocusedControl() const = 0;
  // Where the button of that id is drawn in the row of `index`, in the
  // viewport; null when the row or the button is not shown.
  virtual QRect ControlRectAt(const QModelIndex& index, const std::string& control_id) const = 0;

 protected:
  ~RowsView() = default;
};

// Installs the interfaces above (once; later calls do nothing). Must run
// after the QApplication exists, so that they take the place of Qt's.
void EnsureAccessibleInterfaces();

// The keyboard focus of `view` is on the button at `position` among the
// controls of its current row, or (-1) on the row itself: it moved there,
// or the current row changed. Sends the focus event a screen reader
// follows, while the view has the focus.
void AnnounceRowFocus(QAbstractItemView* view, int position);

// The row at `selected` of `view` was selected, the one at `deselected`
// deselected (either invalid for none): tells screen readers.
void AnnounceRowSelection(QAbstractItemView* view, const QModelIndex& selected,
                          const QModelIndex& deselected);

// Every event the Announce functions send also goes to `observer` (none
// when empty), whether or not a screen reader listens: Qt passes events on
// only while one does, which a test cannot bring about offscreen. For tests.
void SetViewEventObserver(std::function<void(QAccessibleEvent* event)> observer);

// The button at `position` of the current row was pressed from the
// keyboard: tells screen readers that its checked state may have changed.
void AnnounceRowControlState(QAbstractItemView* view, int position);

// The branch at `index` of the tree `view` opened or closed: tells screen
// readers of the row's new expanded state, which a reader says ("expanded",
// "collapsed"). Qt 6.4's bridge to AT-SPI passes no change of that state
// on, so on Linux the AT-SPI event is also sent straight on the bridge's
// own connection to the accessibility bus, as the bridge sends the others.
void AnnounceBranchState(QAbstractItemView* view, const QModelIndex& index);

// The title of `window` changed: tells screen readers of the window's new
// name, which Qt 6.4 does not, so that a reader that stays running reads
// the new title.
void AnnounceTitle(QWidget* window);

// `text` has just appeared on `status` (a status line) in answer to what
// the person did, while the keyboard focus stays on `focused` (the field to
// type into again): tells screen readers at once, which they are not told
// of a label's new text. `focused` is described by the text, so that a
// reader says it with the field; `status` sends an alert with the text, and
// on Linux the AT-SPI announcement that readers speak. An empty text takes
// the description away again.
void AnnounceStatus(QWidget* status, QWidget* focused, const QString& text);

// From now on, whenever the current tab of `bar` changes while the bar
// shows, screen readers are told of the bar's new name (Qt names a tab bar
// by its current tab and does not tell them): a reader that keeps the names
// it met would name the bar, when it next takes the focus, after the tab it
// first met. AnnounceTabBarName tells them once, for a change made with the
// bar's signals blocked.
//
// When the page of the current tab shows no control to go to, only a text
// ("All done"), the focus rests on the tab: whenever the bar takes the
// focus, or its tab changes while it has it, readers are also told that
// text (AnnounceStatus, from its label), once the events of that step are
// out. TellLoneTextOf does the same for a tab whose page has just shown
// other parts while its bar has the focus (ShowInPlaceOf calls it).
void TellTabBarNames(QTabBar* bar);
void AnnounceTabBarName(QTabBar* bar);
void TellLoneTextOf(QWidget* page);

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_ACCESSIBLE_H_
