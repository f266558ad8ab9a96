// The "Move to ..." select of the organize item forms: moves the item shown
// to the trash, to another organize bucket, or to done.
//
//   option          command
//   Trash           ReclassifyTrashItem
//   Calendar        ReclassifyCalendarItem
//   Next Actions    ReclassifyEngageItem
//   Waiting For     ReclassifyDelegateItem
//   Maybe           ReclassifyMaybeItem
//   Archive         ReclassifyArchiveItem
//   Finish          ReclassifyFinishItem
//
// The form's own bucket is left out of the options. Choosing an option takes
// the form's texts as they stand (outcome, description, action and the
// project name; a bucket's other fields are not carried), resolves the
// project as Save does (FindOrCreateProjectAndLinkItem) and sends the
// reclassify command. A failure shows the error dialog and leaves the form
// and the chosen option as they are; success runs the form's after-command
// action (the bucket reads its tree again and closes the form).
//
//   auto* select = NewBucketSelect(Tr("waiting-for", "Waiting For"), app,
//                                  [this] { return form->Content(*current_, app.Now()); },
//                                  [this] { AfterCommand(); });
//
// The item frame of organize_frame.h builds it for every item bucket.
#ifndef TARNWICK_SCREENS_BUCKET_SELECT_H_
#define TARNWICK_SCREENS_BUCKET_SELECT_H_

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "widgets/input.h"

class QWidget;

namespace tarnwick {
class Command;
}
namespace tarnwick::shell {
class ScreenHost;
}
namespace tarnwick::widgets {
class CustomSelect;
}

namespace tarnwick::screens {

// What a form hands over for a move.
struct ItemBucketContent {
  std::string Id;       // the item shown
  std::string Outcome;  // the form's texts, unchanged
  std::string Description;
  std::string Action;
  Time ReclassifiedAt;      // when the option was chosen
  std::string ProjectName;  // the project field's text, unchanged
  std::string ProjectId;    // the item's project; replaced by the resolved one
  int64_t OriginalVersion = 0;
};

// One target of the select.
struct ItemBucketTarget {
  QString Name;  // translated, at each call of ItemBucketTargets
  std::function<std::unique_ptr<Command>(const ItemBucketContent&)> Func;
};

// The seven targets, in the order of the table above.
std::vector<ItemBucketTarget> ItemBucketTargets();

// The form's content: none while no item is shown (nothing is then sent).
using ContentBuilder = std::function<std::optional<ItemBucketContent>()>;

// The select for the form of the bucket named `current_name` (its
// translated name, compared byte for byte with the targets' names).
widgets::CustomSelect* NewBucketSelect(const QString& current_name, shell::ScreenHost& app,
                                       ContentBuilder content, widgets::Action after_command,
                                       QWidget* parent = nullptr);

// The select's placeholder (not translated).
inline constexpr char kMoveToPlaceholder[] = "Move to ...";

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_BUCKET_SELECT_H_
