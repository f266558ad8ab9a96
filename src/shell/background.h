// Work that must not hold up the interface thread (key derivation, the
// rebuild of the search index): each piece runs on a thread of its own, and
// its result comes back to the interface thread as a queued call on a
// context object. When the context is gone by then, the result is dropped.
//
//   Background background;
//   background.Run<Status>(
//       dialog, [password](std::stop_token) { return DeriveSomething(password); },
//       [dialog](Status s) { dialog->Show(s); });   // on the interface thread
//   ...
//   background.StopAll();   // asks every running piece to stop, then joins
//
// Work may look at its stop token to end early. No nested event loop: the
// caller goes on at once, and the window shows a busy state meanwhile.
#ifndef TARNWICK_SHELL_BACKGROUND_H_
#define TARNWICK_SHELL_BACKGROUND_H_

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::shell {

class Background {
 public:
  Background() = default;
  // Stops and joins whatever still runs; results not delivered yet are
  // dropped.
  ~Background() { StopAll(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Runs `work` on a new thread; `done` gets its result on the interface
  // thread unless `context` was destroyed first.
  template <typename T>
  void Run(QObject* context, std::function<T(std::stop_token)> work, std::function<void(T)> done) {
    Reap();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The result goes through the relay, which outlives every thread; the
    // context is looked at only on the interface thread.
    QPointer<QObject> target(context);
    QObject* relay = &relay_;
    std::jthread thread([work = std::move(work), done = std::move(done), target, relay,
                         finished](std::stop_token stop) mutable {
      auto result = std::make_shared<T>(work(stop));
      QMetaObject::invokeMethod(
          relay,
          [done = std::move(done), target, result] {
            if (target) done(std::move(*result));
          },
          Qt::QueuedConnection);
      finished->store(true);
    });
    tasks_.push_back({std::move(thread), std::move(finished)});
  }

  // Asks every running piece of work to stop.
  void RequestStop() {
    for (Task& task : tasks_) task.thread.request_stop();
  }

  // Asks every running piece of work to stop and waits until it ended.
  // Results not delivered yet still arrive, while their context lives.
  void StopAll() {
    RequestStop();
    for (Task& task : tasks_) {
      if (task.thread.joinable()) task.thread.join();
    }
    tasks_.clear();
  }

  // Whether no piece of work is running.
  bool Idle() {
    Reap();
    return tasks_.empty();
  }

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  // Joins the threads whose work has ended.
  void Reap() {
    std::erase_if(tasks_, [](Task& task) {
      if (!task.finished->load()) return false;
      task.thread.join();
      return true;
    });
  }

  QObject relay_;  // made on the interface thread
  std::vector<Task> tasks_;
};

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_BACKGROUND_H_
