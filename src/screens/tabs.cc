#include "screens/tabs.h"

#include <QWidget>

#include "screens/capture_tab.h"
#include "screens/clarify_tab.h"
#include "screens/organize_tab.h"
#include "screens/reflect_tab.h"
#include "shell/tarnwick.h"

namespace tarnwick::screens {
namespace {

// A tab whose screen is not built yet: it loads nothing and opens nothing.
class EmptyTab final : public QWidget, public shell::TabLoader, public shell::ItemOpener {
 public:
  void Load() override {}
  void OpenItem(const std::string& /*id*/) override {}
};

}  // namespace

std::array<QWidget*, shell::kTabCount> MakeTabs(shell::Tarnwick& app) {
  auto* capture = new CaptureTab(app);
  auto* clarify = new ClarifyTab(app);
  auto* organize = new OrganizeTab(app);
  auto* reflect = new ReflectTab(app);
  return {capture, clarify, organize, reflect, new EmptyTab()};
}

}  // namespace tarnwick::screens
