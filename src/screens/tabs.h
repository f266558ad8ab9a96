// The five phase tabs, made for the application object at start-up.
#ifndef TARNWICK_SCREENS_TABS_H_
#define TARNWICK_SCREENS_TABS_H_

#include <array>

#include "shell/tabs.h"

class QWidget;

namespace tarnwick::screens {

// The tab contents in tab order: capture, clarify, organize, reflect (with
// the organize tab as its item opener) and engage (likewise).
std::array<QWidget*, shell::kTabCount> MakeTabs(shell::Tarnwick& app);

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_TABS_H_
