#include "app/health_texts.h"

#include <array>

namespace tarnwick::app::health_text {

std::span<const TextKey> All() {
  static constexpr std::array kAll = {kHealFailed,        kRepairing,       kUnreadable,
                                      kUnreadableChanges, kOtherVersion,    kNamesAndMore,
                                      kItemsAndChanges,   kChanges,         kKeptAs,
                                      kWentOnWithout,     kRepaired,        kLostCommitRecovered, kReadsAgain,
                                      kRepairFailed,      kSetAside,        kNotWritten,
                                      kHoldsViews,        kHoldsCommands,   kHoldsSettings,
                                      kViewsRebuilt,      kCommandsStarted, kSettingsStarted};
  return kAll;
}

}  // namespace tarnwick::app::health_text
