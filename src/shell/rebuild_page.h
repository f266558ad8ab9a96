// The page the window shows while it repairs the data files apart: while it
// rebuilds the views from the events after models.db was found damaged and
// set aside ("Rebuilding the views: N of M"), while it writes events.db anew
// from the copies of its events, or without the items that cannot be read
// ("Writing events.db anew: P %"). It says what happened and how far the
// work is, with a bar. Nothing on it takes input; it gives way to the tabs
// once the work has ended.
//
// Screen readers: the page and its bar are named by what the page does (its
// title without the program's name) and described by its text and how far
// the work got ("Writing events.db anew: 40 %"); the keyboard focus rests
// on the bar (FocusStop), so that a reader says all of it as the page
// comes, and the bar's value as the work goes on.
#ifndef TARNWICK_SHELL_REBUILD_PAGE_H_
#define TARNWICK_SHELL_REBUILD_PAGE_H_

#include <QString>
#include <QWidget>
#include <cstdint>

class QLabel;
class QProgressBar;

namespace tarnwick::shell {

class RebuildPage final : public QWidget {
  Q_OBJECT
 public:
  // What the page shows the progress of.
  enum class Work {
    kViews,       // the views rebuilt from the events
    kHeal,        // events.db written anew from the copies of its events
    kGoOnWithout  // events.db written anew without the unreadable items
  };

  explicit RebuildPage(QWidget* parent = nullptr);

  // Starts over on `work`: `why` above an empty bar; for the views, `why`
  // says what was set aside, and events.db's work says why by itself when
  // `why` is empty. `count` is the number of items the work goes on
  // without (kGoOnWithout), which its words follow.
  void Start(Work work, const QString& why = {}, int count = 0);
  // Shows that `done` of `total` steps were taken (stored events replayed,
  // for the views).
  void ShowProgress(int64_t done, int64_t total);

  // The window's title while the page shows.
  QString Title() const;
  Work work() const { return work_; }

  // Where the keyboard focus rests while the page shows.
  QWidget* FocusStop() const;

  QLabel* why() const { return why_; }
  QLabel* status() const { return status_; }
  QProgressBar* progress() const { return progress_; }

 private:
  QLabel* why_;
  QLabel* status_;
  QProgressBar* progress_;
  Work work_ = Work::kViews;
  int count_ = 0;

  // The names and descriptions screen readers read, from the texts.
  void Describe();
};

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_REBUILD_PAGE_H_
