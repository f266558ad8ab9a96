/*
 * Maps a phase name to its tab index by linear search.
 */
#include "shell/tabs.h"

namespace tarnwick::shell {

int TabIndexByPhase(std::string_view phase) {
  for (int i = 0; i < kTabCount; ++i) {
    if (phase == kPhases[i]) return i;
  }
  return -1;
}

}  // namespace tarnwick::shell
