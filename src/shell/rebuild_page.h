// The page the window shows while it rebuilds the views from the events
// after models.db was found damaged and set aside: what happened, how far
// the rebuild is ("Rebuilding the views: N of M" and a bar). Nothing on it
// takes input; it gives way to the tabs once the rebuild has ended.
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
  explicit RebuildPage(QWidget* parent = nullptr);

  // Starts over: `why` (what was set aside) above an empty bar.
  void Start(const QString& why);
  // Shows that `done` of `total` stored events were replayed.
  void ShowProgress(int64_t done, int64_t total);

  // The window's title while the page shows.
  static QString Title();

  QLabel* why() const { return why_; }
  QLabel* status() const { return status_; }
  QProgressBar* progress() const { return progress_; }

 private:
  QLabel* why_;
  QLabel* status_;
  QProgressBar* progress_;
};

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_REBUILD_PAGE_H_
