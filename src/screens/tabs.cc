#include "screens/tabs.h"

#include <QWidget>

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

std::array<QWidget*, shell::kTabCount> MakeTabs(shell::Tarnwick& /*app*/) {
  return {new EmptyTab(), new EmptyTab(), new EmptyTab(), new EmptyTab(), new EmptyTab()};
}

}  // namespace tarnwick::screens
