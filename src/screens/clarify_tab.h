// The clarify tab (the second tab): the captured items one at a time, the
// oldest first. The user may correct the outcome and the description,
// writes the very next action and takes one of seven decisions:
//
//   question                     button      shortcut   command
//   "Unactionable?"              Trash       Control+T  ClarifyTrashItem
//                                Maybe       Control+M  ClarifyMaybeItem (review date)
//                                Archive     Control+R  ClarifyArchiveItem
//   "Takes less than 2 minutes?" Do it now   Control+N  ClarifyFinishItem
//   "Takes more?"                Delegate    Control+G  ClarifyDelegateItem
//                                Schedule    Control+L  ClarifyCalendarItem
//                                Defer       Control+D  ClarifyEngageItem
//
// The first three need an outcome of 4 bytes, the other four an action of 4
// bytes. A decision sends the texts as they stand and the version of the
// record shown; after success the next item is shown, or "All clear". A
// failed decision shows the error dialog and keeps the item and the texts.
// Control+R and Control+G act only inside the entries (the window does not
// pass them to a screen).
#ifndef TARNWICK_SCREENS_CLARIFY_TAB_H_
#define TARNWICK_SCREENS_CLARIFY_TAB_H_

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/time.h"
#include "shell/navigation.h"
#include "shell/tabs.h"
#include "views/clarify_views.h"

namespace tarnwick {
class Command;
}
namespace tarnwick::shell {
class ScreenHost;
}
namespace tarnwick::widgets {
class CustomButton;
class CustomEntry;
class CustomTextArea;
}  // namespace tarnwick::widgets

namespace tarnwick::screens {

class ClarifyTab final : public shell::Screen {
  Q_OBJECT
 public:
  // The decisions, in the order of their buttons and shortcuts.
  enum Decision { kTrash, kMaybe, kArchive, kDoItNow, kDelegate, kSchedule, kDefer };
  static constexpr int kDecisionCount = 7;

  explicit ClarifyTab(shell::ScreenHost& app);

  void Load() override;
  void OpenItem(const std::string& id) override;

  const std::optional<views::ClarifyItemDetailData>& current_item() const { return current_; }
  widgets::CustomEntry* outcome() const { return outcome_; }
  widgets::CustomTextArea* description() const { return description_; }
  widgets::CustomTextArea* action() const { return action_; }
  widgets::CustomButton* button(Decision d) const { return buttons_[d]; }
  QWidget* empty_view() const { return empty_view_; }
  QWidget* detail_view() const { return detail_view_; }

 private:
  void BuildDetailView();
  void OnOutcomeChanged(const QString& text);
  // Trash, Maybe, Archive and the action entry need an outcome.
  void EnableForOutcome(bool enough);
  void OnActionChanged(const QString& text);
  void Decide(Decision decision);
  // Shows the record; a new item gets its texts and an empty action.
  void Show(const views::ClarifyItemDetailData& record);

  shell::ScreenHost& app_;
  std::optional<views::ClarifyItemDetailData> current_;
  QWidget* empty_view_ = nullptr;
  QWidget* detail_view_ = nullptr;
  widgets::CustomEntry* outcome_ = nullptr;
  widgets::CustomTextArea* description_ = nullptr;
  widgets::CustomTextArea* action_ = nullptr;
  std::array<widgets::CustomButton*, kDecisionCount> buttons_{};
  std::shared_ptr<shell::ShortcutActions> shortcuts_;
  shell::Backstack backstack_;  // stays empty: Escape does nothing here
};

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_CLARIFY_TAB_H_
