/*
 * Builds the five phase tabs on the application's screen host, each allocated with new, and
 * returns their raw pointers in tab order: capture, clarify, organize, reflect, engage.
 */
#include "screens/tabs.h"

#include "screens/capture_tab.h"
#include "screens/clarify_tab.h"
#include "screens/engage_tab.h"
#include "screens/organize_tab.h"
#include "screens/reflect_tab.h"

namespace tarnwick::screens {

std::array<shell::Screen*, shell::kTabCount> MakeTabs(shell::ScreenHost& app) {
  auto* capture = new CaptureTab(app);
  auto* clarify = new ClarifyTab(app);
  auto* organize = new OrganizeTab(app);
  auto* reflect = new ReflectTab(app);
  return {capture, clarify, organize, reflect, new EngageTab(app)};
}

}  // namespace tarnwick::screens
