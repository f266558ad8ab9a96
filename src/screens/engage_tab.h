// The Engage tab (tab index 4): what can be done next.
//
// A tree lists the next actions grouped by context; inside each context the
// actions are ordered by time estimate or by energy, as the user chooses per
// context with the two sort buttons of the open context row (context_flags.h).
// Tapping an action opens its detail, from which the user finishes it
// (Control+N), archives it, or hands it to the Organize tab to change it
// (Control+O). Escape closes the detail again. The two shortcuts come with
// opening an action; a detail left open across a change of tabs shows
// without them until an action is opened again.
//
// Three views share the tab: the tree, the item view and "All done" (shown
// when no context holds an action). The sort settings of a context live as
// long as the program runs.
#ifndef TARNWICK_SCREENS_ENGAGE_TAB_H_
#define TARNWICK_SCREENS_ENGAGE_TAB_H_

#include <QWidget>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "screens/context_flags.h"
#include "shell/navigation.h"
#include "shell/tabs.h"
#include "views/engage_views.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace tarnwick {
class Command;
}
namespace tarnwick::shell {
class ScreenHost;
}

namespace tarnwick::widgets {
class CustomTree;
class MarkdownView;
struct RowControl;
class TapLabel;
}  // namespace tarnwick::widgets

namespace tarnwick::screens {

// The sort buttons of an open context row, as the tree names them.
inline constexpr char kSortByTimeControl[] = "sort-clock";
inline constexpr char kSortByEnergyControl[] = "sort-battery";

class EngageTab final : public shell::Screen {
  Q_OBJECT

 public:
  explicit EngageTab(shell::ScreenHost& app, QWidget* parent = nullptr);

  // Shows the tree again when "All done" was showing, reads the tree and
  // makes the tab's back stack the current one. An open item view stays
  // open.
  void Load() override;
  // Shows the item view of the action.
  void OpenItem(const std::string& id) override;
  // Reads the tree again, sets the title and empties the shortcut map.
  void Reload();

  // Sorts one context's actions by its settings.
  void SortContextChildIds(const std::string& context);
  // Sorts a context's actions if no one has since the last reload: a reload
  // leaves every context unsorted, and the tree asks for a context's actions
  // only when it shows them, so closed contexts cost nothing.
  void SortContextChildIdsOnce(const std::string& context);

  // The parts, for tests.
  widgets::CustomTree* tree() const { return tree_; }
  QWidget* item_view() const { return item_view_; }
  QWidget* clear_view() const { return clear_view_; }
  QPushButton* organize_button() const { return organize_button_; }
  QPushButton* archive_button() const { return archive_button_; }
  QPushButton* finish_button() const { return finish_button_; }
  QLabel* outcome_label() const { return outcome_; }
  QLabel* project_label() const { return project_; }
  widgets::TapLabel* context_label() const { return context_label_; }
  widgets::MarkdownView* description_view() const { return description_; }
  widgets::MarkdownView* action_view() const { return action_; }
  const std::optional<views::EngageItemDetailData>& current_item() const { return current_; }
  const ContextFlags& context_flags() const { return flags_; }
  // The ids of the context's actions in the order shown.
  std::vector<std::string> ContextChildIds(const std::string& context);

 private:
  enum class Shown { kTree, kItem, kAllDone };

  void MakeEngageDetail();
  // The clock and battery buttons of a context row, hidden while it is
  // closed.
  std::vector<widgets::RowControl> SortControls(const std::string& id);
  bool HasContexts() const;
  // The group of the context, or null.
  EngageNodes::Group* ContextGroup(const std::string& context);
  void Show(Shown view);
  bool ItemShown() const;
  // The tree, or "All done" when no context holds an action.
  void ShowTreeOrAllDone();
  void SetEngageTitle();

  void TapClock(const std::string& context);
  void TapBattery(const std::string& context);
  void OrganizeItem();
  void ArchiveItem();
  void FinishItem();
  void SendAndClose(const Command& command);
  void DetailBack();

  shell::ScreenHost& app_;
  EngageNodes nodes_;
  // The contexts whose actions are still in the order the read model gave.
  std::set<std::string> unsorted_contexts_;
  ContextFlags flags_;
  std::optional<views::EngageItemDetailData> current_;
  shell::Backstack backstack_;
  std::shared_ptr<shell::ShortcutActions> item_shortcuts_;

  widgets::CustomTree* tree_ = nullptr;
  QWidget* clear_view_ = nullptr;
  QWidget* item_view_ = nullptr;
  widgets::TapLabel* context_label_ = nullptr;
  QLabel* outcome_ = nullptr;
  QScrollArea* outcome_scroll_ = nullptr;
  widgets::MarkdownView* description_ = nullptr;
  widgets::MarkdownView* action_ = nullptr;
  QLabel* project_ = nullptr;
  QPushButton* organize_button_ = nullptr;
  QPushButton* archive_button_ = nullptr;
  QPushButton* finish_button_ = nullptr;
};

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_ENGAGE_TAB_H_
