// The interfaces between the shell and the five phase tabs.
//
// A tab's content is a QWidget that also implements TabLoader and
// ItemOpener. The shell calls Load when the tab becomes visible (tab
// selection, unlock) and OpenItem when search or another tab asks the tab to
// show an item; the tab is selected first.
#ifndef TARNWICK_SHELL_TABS_H_
#define TARNWICK_SHELL_TABS_H_

#include <array>
#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace tarnwick::shell {

class Tarnwick;

class TabLoader {
 public:
  virtual ~TabLoader() = default;
  // Brings the screen up to date: as a rule reads the read model, installs
  // the screen's shortcuts and back stack and sets the window title.
  virtual void Load() = 0;
};

class ItemOpener {
 public:
  virtual ~ItemOpener() = default;
  // Shows the item with this identifier in the tab.
  virtual void OpenItem(const std::string& id) = 0;
};

// The tabs in order, with their indexes.
enum TabIndex : int {
  kCaptureTab = 0,
  kClarifyTab = 1,
  kOrganizeTab = 2,
  kReflectTab = 3,
  kEngageTab = 4,
};
inline constexpr int kTabCount = 5;

// The phase of an item ("capture", "clarify", "organize", "reflect",
// "engage") to the index of its tab; -1 for any other text.
int TabIndexByPhase(std::string_view phase);
// The phase names in tab order; each is also the tab's icon name and the
// key (and fallback) of its label.
inline constexpr std::array<const char*, kTabCount> kPhases = {"capture", "clarify", "organize",
                                                               "reflect", "engage"};

// Builds the five tab contents, in tab order, for the application object.
// Each implements TabLoader and ItemOpener.
using TabFactory = std::function<std::array<QWidget*, kTabCount>(Tarnwick& app)>;

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_TABS_H_
