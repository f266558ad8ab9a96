// The About page: the product, its version and build, and the dialogs of the
// website, the licences and the key data.
#include "shell/settings_view.h"
#include "shell/tarnwick.h"

namespace tarnwick::shell {

SettingsPage NewAboutSettings(Tarnwick& /*app*/) {
  SettingsPage page = NewSettingsPage();
  FinishPage(page);
  return page;
}

}  // namespace tarnwick::shell
