// Moving the keyboard focus from one part of a screen to another so that a
// screen reader hears only where it lands.
//
// Qt tells screen readers of every widget that gets the focus, and gives it
// on its own in two places: a widget that hides while it holds the focus
// passes it on to the next control of the window's Tab chain (seldom where
// the person goes next), and a widget that gives up the focus is named once
// more as it lets go. A reader starts to say each of them. So the focus
// moves once, straight to its place, before anything that holds it hides:
// the part that shows in place of another shows first, the focus goes into
// it, and only then does the other part hide.
//
//   // The item's view in place of the list: the focus, if the list had it,
//   // goes to the view's back arrow.
//   ShowInPlaceOf(item_view, {list});
#ifndef TARNWICK_WIDGETS_FOCUS_MOVES_H_
#define TARNWICK_WIDGETS_FOCUS_MOVES_H_

#include <vector>

class QWidget;

namespace tarnwick::widgets {

// Whether a focused widget keeps the named keys it does not use, Escape
// among them: an entry, a select, a spin box, a check box, a radio button,
// an editable text (Escape there is no back step). Buttons, lists, trees
// and texts to read have no Escape of their own and pass it on.
bool KeepsItsKeys(const QWidget* w);

// Whether the keyboard focus is on `area` or on a widget inside it.
bool HasFocusIn(const QWidget* area);

// Where the focus rests in `area` (a shown part of its window): what Tab
// reaches in the area before its first field, coming from outside it: the
// first list or tree there, else the first control there (a form's back
// arrow); null when a field comes first (the area's own steps focus its
// fields) or the area shows no control. Each passes Escape on.
QWidget* RestingStopIn(QWidget* area);

// The first control of `window`'s Tab chain that shows and takes the focus
// by Tab; null for none.
QWidget* FirstShownStop(QWidget* window);

// Gives the keyboard focus to the tab bar of the tabs that hold `page`, on
// the page's tab; false when `page` is in no tabs whose bar can take it.
bool FocusTabOf(QWidget* page);

// Shows `shown` and hides the `hidden` widgets (the null ones skipped) in
// that order. When the focus is in one of the hidden ones, it goes in
// between to `focus_to` when given, else to where `shown` rests it
// (RestingStopIn), else to the tab of the tabs that hold `shown`: no
// control keeps it while it hides.
void ShowInPlaceOf(QWidget* shown, const std::vector<QWidget*>& hidden,
                   QWidget* focus_to = nullptr);

// Gives `w` the keyboard focus when it shows. A widget that does not show
// (its screen loads behind the settings view) is left alone: given the
// focus, it would be heard by a screen reader though no one sees it.
void FocusIfShown(QWidget* w);

// A window that waits to move its focus (an unlock that first hears whether
// a repair comes before the tabs): until EndFocusHold, FocusIfShown and
// FocusTabOf in `window` keep the control they were asked to focus instead
// of focusing it, so that no control is heard on the way. EndFocusHold
// ends the hold and returns the last control kept (null for none, or when
// it is gone).
void HoldFocusMoves(QWidget* window);
QWidget* EndFocusHold(QWidget* window);

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_FOCUS_MOVES_H_
