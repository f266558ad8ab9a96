// The five phase tabs as the shell sees them.
//
// Each tab's content is a Screen. The shell calls Load when the tab becomes
// visible (tab selection, unlock) and OpenItem when search or another tab
// asks the tab to show an item; the tab is selected first.
#ifndef TARNWICK_SHELL_TABS_H_
#define TARNWICK_SHELL_TABS_H_

#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::shell {

class ScreenHost;

// The content of a phase tab.
class Screen : public QWidget {
  Q_OBJECT
 public:
  explicit Screen(QWidget* parent = nullptr) : QWidget(parent) {}

  // Brings the screen up to date: as a rule reads the read model, installs
  // the screen's shortcuts and back stack and sets the window title.
  virtual void Load() = 0;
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

// Builds the five tab contents, in tab order, on the host that the
// application object offers them.
using TabFactory = std::function<std::array<Screen*, kTabCount>(ScreenHost& host)>;

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_TABS_H_
