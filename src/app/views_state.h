// ViewsState: what the core owes its views against the events, decided in
// one place. Whatever finds something about the views (the start, the check
// of their position at the unlock or before a save, a heal, a rebuild, a
// catch-up) notes it here, and the core asks what is owed:
//  - a whole rebuild from the events (ToRebuild): the views are gone, are
//    not those of these events, or were left half made;
//  - a catch-up (Behind): they hold an older run of the same events, and
//    the events past their position are to be published to them;
//  - a new look at their position before the next save publishes
//    (TakeRecheck): models.db was put back or replaced while the program ran.
// The debts are kept apart: views found behind and then set aside owe both
// until a whole rebuild goes through.
//
//   ViewsState state;
//   state.Note(ViewsState::Found::kBehind);
//   if (state.Behind()) ...;                        // publish the newer events
//   state.Note(ViewsState::Found::kCaughtUp);
//
// How far into the events the views got is not kept here: models.db records
// it (ViewJournal::Position).
//
// Threads: any. Each debt is one atomic flag (a save on any thread reads
// them and may note a finding), as before they were gathered here.
#ifndef TARNWICK_APP_VIEWS_STATE_H_
#define TARNWICK_APP_VIEWS_STATE_H_

#include <atomic>

namespace tarnwick::app {

class ViewsState {
 public:
  // What was found of the views.
  enum class Found {
    // Gone (models.db missing, emptied or set aside while events are
    // stored), left half made by a rebuild, or not the views of these events
    // (their position does not match events.db, or cannot be read): they are
    // rebuilt whole.
    kGone,
    // They hold an older run of the same events.
    kBehind,
    // A heal numbered events anew: views that were behind may hold other
    // events under their position, and are rebuilt whole.
    kRenumbered,
    // Every event past their position was published to them.
    kCaughtUp,
    // A whole rebuild went through: they hold every event, so they are not
    // behind. Whether a rebuild is still owed is left as it was: the one
    // that owed it says so (kRestored).
    kRebuilt,
    // The rebuild that was owed went through (RestoreMissingViews).
    kRestored,
    // models.db was put back or replaced while the program ran.
    kFileReplaced,
    // Their position could not be told against the events (events.db does
    // not read until it is healed): it is looked at again once it does.
    kUnchecked,
  };

  // Sets what is owed after `found`.
  void Note(Found found);

  // Whether the views are to be rebuilt whole from the events.
  bool ToRebuild() const { return to_rebuild_.load(); }
  // Whether the events past the views' position are to be published to them.
  bool Behind() const { return behind_.load(); }
  // Whether either is owed (Core::ViewsMissing).
  bool Owed() const { return ToRebuild() || Behind(); }
  // Whether their position is to be looked at again; no longer, once asked.
  bool TakeRecheck() { return recheck_.exchange(false); }

 private:
  std::atomic<bool> to_rebuild_{false};
  std::atomic<bool> behind_{false};
  std::atomic<bool> recheck_{false};
};

}  // namespace tarnwick::app

#endif  // TARNWICK_APP_VIEWS_STATE_H_
