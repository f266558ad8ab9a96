/*
 * Builds one list of every text that health_texts.h defines and hands it out as a read-only span
 * over a static array. Each of the 53 keys defined there appears once, in an order of its own
 * rather than the order of definition, so a caller that wants one text finds it by its key, not by
 * its position.
 */
#include "app/health_texts.h"

#include <array>

namespace tarnwick::app::health_text {

// Returns a view of storage that lasts for the whole run, so a caller may keep it. It is never
// empty, and every call gives the same entries in the same order.
std::span<const TextKey> All() {
  // Class template argument deduction makes this a std::array of TextKey sized by the list itself,
  // 53 here, so adding a text means adding only its name. Constexpr needs each entry to be a
  // constant, which holds because each is an inline constexpr in the header.
  static constexpr std::array kAll = {kHealFailed,
                                      kHealFailedDiskFull,
                                      kHealFailedNotAFile,
                                      kRepairing,
                                      kUnreadable,
                                      kUnreadableChanges,
                                      kOtherVersion,
                                      kNamesAndMore,
                                      kItemsAndChanges,
                                      kChanges,
                                      kNewestUncounted,
                                      kAndNewestUncounted,
                                      kKeptAs,
                                      kWentOnWithout,
                                      kWentOnWithoutChanges,
                                      kRepaired,
                                      kLostCommitRecovered,
                                      kReadsAgain,
                                      kRepairFailed,
                                      kRepairFailedDiskFull,
                                      kSetAside,
                                      kNotWritten,
                                      kNotWrittenDiskFull,
                                      kNotWrittenDamaged,
                                      kHoldsViews,
                                      kHoldsCommands,
                                      kHoldsSettings,
                                      kViewsRebuilt,
                                      kCommandsStarted,
                                      kSettingsStarted,
                                      kHealFailedNoMemory,
                                      kRepairFailedNoMemory,
                                      kMetaPageMended,
                                      kPutBack,
                                      kReplaced,
                                      kPutBackWhole,
                                      kLacked,
                                      kRunSavesLost,
                                      kRunCommandsLost,
                                      kHoldsEvents,
                                      kGone,
                                      kGoneUpTo,
                                      kGoneSome,
                                      kForeign,
                                      kForeignKept,
                                      kForeignSaved,
                                      kKeptReplaced,
                                      kWentOnWithoutGone,
                                      kPutBackWrittenBack,
                                      kReplacedWrittenBack,
                                      kPutBackOlder,
                                      kReplacedNotADataFile,
                                      kCommandsGone};
  // The array becomes a span over all its elements. Because the array is a function-local static,
  // it outlives the call; a plain local array would leave the span pointing at nothing.
  return kAll;
}

}  // namespace tarnwick::app::health_text
