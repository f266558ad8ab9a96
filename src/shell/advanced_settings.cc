// The Advanced page: rebuilding the read models, replaying one aggregate and
// the screenshot-size button.
#include "shell/settings_view.h"
#include "shell/tarnwick.h"

namespace tarnwick::shell {

SettingsPage NewAdvancedSettings(Tarnwick& /*app*/, store::KeelEventStore& /*events*/,
                                 Publisher& /*publisher*/, store::Database& /*views*/) {
  SettingsPage page = NewSettingsPage();
  FinishPage(page);
  return page;
}

}  // namespace tarnwick::shell
