// The reflect tab: a navigation tree of the daily review, the weekly review
// and the history, whose leaves open the views of reflect_view.h in place of
// the tree, and the Finish button that records a weekly review.
//
//   Daily Review              Weekly Review          [Fri 7 Mar | Finish]
//     Calendar           3      Past Events       2
//     Next Actions       5      Upcoming Events   3
//                               Past Actions      4   ...
//   History
//     Retrospective     12
//     Archive            8
//
// Each leaf shows the count of its list (GetReflectStatusCounts since the
// last weekly review). The weekly group's row shows, while the group is
// closed, the day the next weekly review is due (the weekday from the
// preference "weeklyReviewWeekday", read each time the row is drawn), in
// the warning colour when overdue; while it is open, the Finish button.
//
// The tab has a back stack of its own: choosing a leaf loads the view and
// pushes the tab's back action (hide the view, read the counts again, show
// the tree) onto the current back stack; Escape therefore walks from a
// detail to its rows, then to the tree, then does nothing.
#ifndef TARNWICK_SCREENS_REFLECT_TAB_H_
#define TARNWICK_SCREENS_REFLECT_TAB_H_

#include <QIcon>
#include <QString>
#include <QWidget>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "screens/reflect_view.h"
#include "shell/navigation.h"
#include "shell/tabs.h"
#include "views/read_model.h"
#include "widgets/importance.h"

namespace tarnwick::widgets {
class CustomTree;
}

namespace tarnwick::screens {

// The node ids of the navigation tree; the leaf ids are also the keys of the
// counts and of the views.
inline constexpr std::string_view kDailyNode = "daily";
inline constexpr std::string_view kWeeklyNode = "weekly";
inline constexpr std::string_view kHistoryNode = "history";
// The Finish button of the open weekly group's row, as the tree names it.
inline constexpr char kFinishControl[] = "finish";

class ReflectTab final : public shell::Screen {
  Q_OBJECT
 public:
  explicit ReflectTab(shell::ScreenHost& app, QWidget* parent = nullptr);
  ~ReflectTab() override;

  // Shows the tree (or reloads the view that is shown), reads the last
  // weekly review and the counts, and makes the tab's back stack current.
  void Load() override;
  // Shows an item of the reflect phase in the history view that lists it.
  void OpenItem(const std::string& id) override;
  // Reads the last weekly review and the counts; the tree shows them the
  // next time it is refreshed.
  void Reload();

  // Places `view` under the leaf `node_id` (a view the tab does not own
  // yet; the tab takes its container). A leaf without a view opens nothing.
  void AddView(const std::string& node_id, ReflectView* view);

  // The tab's back action: the navigation tree again.
  void Back();
  // Records the weekly review (the Finish button).
  void FinishWeeklyReview();

  // For tests and screenshots.
  widgets::CustomTree* tree() const { return tree_; }
  ReflectView* view(std::string_view node_id) const;
  const ReflectHost& host() const { return host_; }
  shell::Backstack& backstack() { return backstack_; }
  const views::WeeklyReviewData& last_weekly_review() const { return last_review_; }

 private:
  struct Node {
    std::string id{};
    QString title{};
    bool is_branch = false;
    QIcon icon{};
    std::vector<std::string> child_ids{};
  };

  void BuildNodes();
  void MakeViews();
  std::vector<std::string> ChildIds(const std::string& id) const;
  bool IsBranch(const std::string& id) const;
  // When the next weekly review is due (the weekday from the preferences,
  // read each time), and the emphasis of the due date and Finish button:
  // the warning colour when overdue, high when the review was done on the
  // day but before it began.
  struct WeeklyDue {
    Time date;
    widgets::Importance emphasis;
  };
  WeeklyDue NextDue() const;
  bool WeeklyOpen() const;
  void OnNodeSelected(const std::string& id, bool branch);
  bool AnyViewShown() const;

  shell::ScreenHost& app_;
  ReflectHost host_;
  std::map<std::string, Node, std::less<>> nodes_;
  std::map<std::string, ReflectView*, std::less<>> views_;
  widgets::CustomTree* tree_ = nullptr;
  views::ReflectStatusCounts counts_;
  Time weekly_review_started_at_;
  views::WeeklyReviewData last_review_{.ReviewedAt = Time(), .Version = -1};
  shell::Backstack backstack_;
  // The back stack that holds the back action of the view shown, made
  // current again when the tab comes back.
  shell::Backstack* view_backstack_ = nullptr;
};

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_REFLECT_TAB_H_
