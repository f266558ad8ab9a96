#include "screens/tabs.h"

#include "screens/capture_tab.h"
#include "screens/clarify_tab.h"
#include "screens/engage_tab.h"
#include "screens/organize_tab.h"
#include "screens/reflect_tab.h"
#include "shell/tarnwick.h"

namespace tarnwick::screens {

std::array<QWidget*, shell::kTabCount> MakeTabs(shell::Tarnwick& app) {
  auto* capture = new CaptureTab(app);
  auto* clarify = new ClarifyTab(app);
  auto* organize = new OrganizeTab(app);
  auto* reflect = new ReflectTab(app);
  return {capture, clarify, organize, reflect, new EngageTab(app)};
}

}  // namespace tarnwick::screens
