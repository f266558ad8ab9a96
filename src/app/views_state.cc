/*
 * Turns each finding into the debt flags it sets or clears, and leaves every other flag as it was.
 */
#include "app/views_state.h"

namespace tarnwick::app {

void ViewsState::Note(Found found) {
  switch (found) {
    case Found::kGone:
      to_rebuild_ = true;
      break;
    case Found::kBehind:
      behind_ = true;
      break;
    case Found::kRenumbered:
      // Only views still owing a catch-up can hold other events under their position.
      if (behind_.load()) to_rebuild_ = true;
      break;
    case Found::kCaughtUp:
    case Found::kRebuilt:
      behind_ = false;
      break;
    case Found::kRestored:
      to_rebuild_ = false;
      break;
    case Found::kFileReplaced:
    case Found::kUnchecked:
      recheck_ = true;
      break;
  }
}

}  // namespace tarnwick::app
