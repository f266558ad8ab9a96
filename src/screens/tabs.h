// The five phase tabs, made on the application's screen host at start-up.
#ifndef TARNWICK_SCREENS_TABS_H_
#define TARNWICK_SCREENS_TABS_H_

#include <array>

#include "shell/tabs.h"

namespace tarnwick::screens {

// The tab contents in tab order: capture, clarify, organize, reflect (with
// the organize tab as its item opener) and engage (likewise).
std::array<shell::Screen*, shell::kTabCount> MakeTabs(shell::ScreenHost& app);

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_TABS_H_
