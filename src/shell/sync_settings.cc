// The Sync page: server login, the sync interval and the linked devices.
#include "shell/settings_view.h"
#include "shell/tarnwick.h"

namespace tarnwick::shell {

SettingsPage NewSyncSettings(Tarnwick& /*app*/, sync::SyncClient& /*client*/,
                             sync::SyncPreferences& /*preferences*/) {
  SettingsPage page = NewSettingsPage();
  FinishPage(page);
  return page;
}

}  // namespace tarnwick::shell
