// What a screen reader is told, as Qt tells it: the events that reach Qt's
// accessibility update handler, the hook where a platform's bridge (AT-SPI
// on Linux) would take them, each read at the moment it is sent.
//
// Qt sends its own events (a widget that gets the focus, a title, a state)
// only while a screen reader is there, which an offscreen test process never
// sees; the recorder turns accessibility on for its lifetime as a reader's
// arrival would, and off again at its end. The widget kit's own events pass
// through the same hook.
//
//   ReaderEvents ear;
//   QTest::keyClick(window, Qt::Key_Escape);
//   for (const ReaderEvents::Heard& heard : ear.Take()) ...
#ifndef TARNWICK_TESTS_WIDGETS_READER_EVENTS_H_
#define TARNWICK_TESTS_WIDGETS_READER_EVENTS_H_

#include <QAccessible>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

namespace tarnwick::widgets::testing {

class ReaderEvents {
 public:
  // One event as the reader's bridge reads it when it arrives.
  struct Heard {
    QAccessible::Event type = QAccessible::InvalidEvent;
    // The widget the named object is or belongs to (a row's view, a tab's
    // bar), and whether it was visible then.
    QPointer<QWidget> widget;
    bool visible = false;
    // The object itself: the widget, or a row, a row's button, a tab.
    bool is_widget = false;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    // The state the object was in, and for a state change the states that
    // changed.
    QAccessible::State state;
    QAccessible::State changed;

    // "focus: tree item \"Phone\" of Engage", for failure messages.
    std::string Describe() const;
  };

  ReaderEvents();
  ~ReaderEvents();
  ReaderEvents(const ReaderEvents&) = delete;
  ReaderEvents& operator=(const ReaderEvents&) = delete;

  // The events since the last call (or the start), oldest first.
  std::vector<Heard> Take();

 private:
  static void Hear(QAccessibleEvent* event);

  static inline ReaderEvents* current_ = nullptr;
  std::vector<Heard> heard_;
  QAccessible::UpdateHandler previous_ = nullptr;
};

// The widget an accessible object is or belongs to.
QWidget* WidgetOf(QAccessibleInterface* iface);

}  // namespace tarnwick::widgets::testing

#endif  // TARNWICK_TESTS_WIDGETS_READER_EVENTS_H_
