// The frame that the views of the reflect tab share.
//
// The reflect tab (reflect_tab.h) opens on a navigation tree; each leaf of
// it opens one view in place of the tree. Every view is a list (or tree)
// part and a detail part, one shown at a time:
//
//   - the list part: a BackLine with the view's list title, which runs the
//     tab's back action (back to the navigation tree), above the rows;
//   - the detail part: a BackLine that runs the view's detail back action
//     (back to the rows), above the detail of one item.
//
// The tab talks to a view through ReflectView only: Load when its leaf is
// chosen, OpenItem when search shows one of its items, Reload after work
// elsewhere, and GetContainer to place it.
//
// ReflectViewFrame implements what the views have in common; a view derives
// from it and adds its rows, its detail and its query.
//
//   1. Constructor. Give the frame a ReflectViewSetup: the window title of
//      the view, the list and detail back-line titles, and the back-stack
//      wiring (below). The frame builds both parts and hides the detail.
//      Put the rows into the list part with SetListBody and the detail's
//      widgets into the detail part with SetDetailBody; TextDetail (below)
//      is the detail most views show.
//   2. Rows. On a selected row, clear the selection and call OpenRow(id): it
//      takes the keyboard focus away (so that Escape reaches the window) and
//      runs OpenItem. In trees a group row toggles instead. SetListRows
//      builds such a list over a vector of records; ReflectTreeView
//      (reflect_tree_view.h) is the frame of the views whose rows are a tree
//      of groups.
//   3. ReadRows(). The view's query, as a rule with app.Now(). On failure
//      log a line (ids and errors, never user texts) and return false: the
//      rows stay as they were. Otherwise store the rows, refresh the widget
//      and return true. Reload (final) runs ReadRows and then sets the
//      window title: the view title, followed by the open item's outcome.
//   4. OpenItem(id). Read the detail record; on failure log and return,
//      changing nothing. Otherwise keep it as the view's current item, fill
//      the detail widgets and call ShowDetail(outcome): the frame hides the
//      rows, shows the detail, sets the window title and pushes the detail
//      back action where the wiring says.
//   5. The detail back action (CloseDetail, also on the detail's back line
//      and on the back stack): hides the detail, reloads when the setup asks
//      for it, shows the rows, pops where the wiring says, sets the window
//      title to the view title and calls OnDetailClosed, where the view
//      forgets its current item.
//   6. Load(): Reload, then, when the wiring says so, makes the view's back
//      stack the application's current one. Views may override it.
//
// Back stacks. Escape runs the top action of the application's current back
// stack without removing it; each back action removes its own entry. Four
// choices make up a view's wiring (BackstackWiring):
//   - which stack the view holds: the tab's, one of its own, or none;
//   - whether Load makes that stack the application's current one;
//   - where OpenItem pushes the detail back action: onto the view's stack,
//     onto the application's current stack, or nowhere;
//   - what the detail back action pops: the view's stack, the current
//     stack, or nothing.
// Choosing a leaf pushes the tab's back action onto the current stack after
// Load, so with {kTab or kOwn, Load makes current, push kView, pop kView or
// kCurrent} Escape first closes a detail, then returns to the navigation
// tree, and then does nothing.
//
// A view in a few lines (a list of waiting-for items):
//
//   class WaitingView final : public ReflectViewFrame {
//    public:
//     explicit WaitingView(const ReflectHost& host)
//         : ReflectViewFrame(host, {
//               .title = Tr("reflect.weekly.waiting.title", "Reflect: Weekly Review: Waiting For"),
//               .list_title = Tr("weekly-review.waiting-for", "Weekly Review: Waiting For"),
//               .wiring = kTabStackWiring,
//           }) {
//       list_ = SetListRows(items_, [](const views::ReflectDelegateItemListData& item) {
//         return widgets::RowData{.title = Q(item.Outcome)};
//       });
//       detail_ = new TextDetail(new widgets::FlexibleForm(app().is_desktop(), {...}));
//       SetDetailBody(detail_);
//     }
//     void OpenItem(const std::string& id) override {
//       auto item = app().model().GetOrganizeDelegateItem(id);
//       if (!KeepAndShowTexts(std::move(item), id, current_, *detail_)) return;
//       ShowDetail(current_->Outcome);
//     }
//    protected:
//     bool ReadRows() override {
//       auto items = app().model().GetReflectDelegateItems(app().Now());
//       if (!items) { Logf("failed to get waiting items: {}", items.error().Message()); return
//       false; } items_ = std::move(*items); list_->Reload(); return true;
//     }
//     void OnDetailClosed() override { current_.reset(); }
//    private:
//     ...
//   };
//
// The tab builds its views in reflect_tab.cc (MakeViews) under their leaf
// ids; a view's constructor takes the ReflectHost and nothing else.
#ifndef TARNWICK_SCREENS_REFLECT_VIEW_H_
#define TARNWICK_SCREENS_REFLECT_VIEW_H_

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/time.h"
#include "screens/screen_util.h"
#include "shell/navigation.h"
#include "views/record_order.h"
#include "widgets/input.h"
#include "widgets/views.h"

class QLabel;
class QVBoxLayout;

namespace tarnwick::shell {
class ScreenHost;
}

namespace tarnwick::widgets {
class BackLine;
class MarkdownView;
}  // namespace tarnwick::widgets

namespace tarnwick::screens {

// The interface through which the reflect tab drives each of its views.
class ReflectView {
 public:
  virtual ~ReflectView() = default;
  // The widget the tab places (and hides or shows).
  virtual QWidget* GetContainer() = 0;
  // The view's leaf was chosen: read the rows and install the back stack.
  virtual void Load() = 0;
  // Shows the detail of the item (search, or a row of the view).
  virtual void OpenItem(const std::string& id) = 0;
  // Reads the rows again and sets the window title.
  virtual void Reload() = 0;
};

// What the tab hands every view.
struct ReflectHost {
  shell::ScreenHost& app;
  // The tab's back action: hides the view, shows the navigation tree and
  // pops the current back stack.
  widgets::Action back;
  // The tab's own back stack.
  shell::Backstack& tab_backstack;
  // The ReviewedAt of the last finished weekly review as the tab last read
  // it; the zero time before the first.
  std::function<Time()> last_review;
  // Selects the organize tab and opens the item there.
  std::function<void(const std::string& id)> open_in_organize;
};

// A view's four back-stack choices (see the top of this file).
struct BackstackWiring {
  enum class Stack { kTab, kOwn, kNone };
  enum class Target { kView, kCurrent, kNowhere };

  Stack holds = Stack::kTab;
  bool load_makes_current = true;
  Target open_pushes = Target::kView;
  Target back_pops = Target::kView;
};

// The wiring of the views that walk the tab's stack both ways: Escape
// closes a detail, then returns to the navigation tree.
inline constexpr BackstackWiring kTabStackWiring{BackstackWiring::Stack::kTab, true,
                                                 BackstackWiring::Target::kView,
                                                 BackstackWiring::Target::kView};

struct ReflectViewSetup {
  QString title{};         // the window title of the view, after the product name
  QString list_title{};    // the list part's back line
  QString detail_title{};  // the detail part's back line; the list title when empty
  BackstackWiring wiring{};
  // Whether the detail back action reads the rows again before showing them.
  bool reload_on_detail_back = false;
  // Optional, at the trailing edge of the lines: a button on the list's
  // back line, a label on the detail's.
  QWidget* list_trailing = nullptr;
  QWidget* detail_trailing = nullptr;
};

class ReflectViewFrame : public QWidget, public ReflectView {
  Q_OBJECT
 public:
  ReflectViewFrame(const ReflectHost& host, ReflectViewSetup setup, QWidget* parent = nullptr);

  QWidget* GetContainer() override { return this; }
  void Load() override;
  void Reload() final;

  // The detail back action.
  void CloseDetail();

  // Whether the detail part is shown.
  bool DetailShown() const;
  QWidget* list_part() const { return list_part_; }
  QWidget* detail_part() const { return detail_part_; }
  widgets::BackLine* list_back_line() const { return list_back_; }
  widgets::BackLine* detail_back_line() const { return detail_back_; }
  // The stack the view holds; null when it holds none.
  shell::Backstack* backstack();

 protected:
  shell::ScreenHost& app() const { return host_.app; }
  const ReflectHost& host() const { return host_; }

  // Puts the rows (or whatever the list part shows under its back line).
  void SetListBody(QWidget* body);
  // Puts the detail under the detail's back line.
  void SetDetailBody(QWidget* body);
  // Puts a list of `rows` (records with an `Id`) into the list part, a row
  // a record as `row_of` draws it; choosing a row clears the selection and
  // opens the record (OpenRow). The view keeps `rows` and reloads the list
  // after changing them.
  template <typename Record, typename RowOf>
  widgets::CustomList* SetListRows(const std::vector<Record>& rows, RowOf row_of) {
    return SetListRows([&rows] { return static_cast<int>(rows.size()); },
                       [&rows, row_of](int i) -> widgets::RowData { return row_of(rows[i]); },
                       [&rows](int i) { return rows[i].Id; });
  }
  // The same over records read in place (views/record_order.h).
  template <typename Record, typename RowOf>
  widgets::CustomList* SetListRows(const views::OrderedRecords<Record>& rows, RowOf row_of) {
    return SetListRows([&rows] { return static_cast<int>(rows.size()); },
                       [&rows, row_of](int i) -> widgets::RowData { return row_of(rows[i]); },
                       [&rows](int i) { return rows[i].Id; });
  }
  widgets::CustomList* SetListRows(std::function<int()> length,
                                   std::function<widgets::RowData(int row)> row_of,
                                   std::function<std::string(int row)> id_of);

  // Takes the keyboard focus away and opens the item.
  void OpenRow(const std::string& id);
  // Hides the rows, shows the detail, sets the window title with the item's
  // outcome and pushes the detail back action as wired.
  void ShowDetail(std::string_view outcome);
  // The view title, and the outcome of the open item while a detail is
  // shown.
  void UpdateTitle();

  // The view's query (see the top of this file).
  virtual bool ReadRows() = 0;
  // The detail was closed: forget the current item.
  virtual void OnDetailClosed() {}

 private:
  shell::Backstack* StackOf(BackstackWiring::Target target);

  ReflectHost host_;
  ReflectViewSetup setup_;
  shell::Backstack own_backstack_;
  std::optional<QString> shown_outcome_;
  QWidget* list_part_;
  QWidget* detail_part_;
  QVBoxLayout* list_layout_;
  QVBoxLayout* detail_layout_;
  widgets::BackLine* list_back_;
  widgets::BackLine* detail_back_;
};

// Whether a detail turns bare web addresses into links before showing a
// text as Markdown.
enum LinkMode { kKeepLinks, kConvertLinks };

// The detail most views show: the outcome on top, the description above the
// action (both Markdown) in the middle, and at the bottom the given form
// (a FlexibleForm, as a rule), then an optional row of buttons.
class TextDetail final : public QWidget {
  Q_OBJECT
 public:
  explicit TextDetail(QWidget* form, QWidget* buttons = nullptr, QWidget* parent = nullptr);

  void Show(std::string_view outcome, std::string_view description, std::string_view action,
            LinkMode links);

  QLabel* outcome() const { return outcome_; }
  widgets::MarkdownView* description() const { return description_; }
  widgets::MarkdownView* action() const { return action_; }

 private:
  QLabel* outcome_;
  widgets::MarkdownView* description_;
  widgets::MarkdownView* action_;
};

// The start of OpenItem in the views that show an item's texts with links
// converted: keeps the record read as the view's current item and shows its
// texts in `detail`. When it could not be read, logs "failed to find item:
// <id>" and returns false, changing nothing.
template <typename Record>
bool KeepAndShowTexts(Result<Record> item, const std::string& id, std::optional<Record>& current,
                      TextDetail& detail) {
  if (!item) {
    Logf("failed to find item: {}", id);
    return false;
  }
  current = std::move(*item);
  detail.Show(current->Outcome, current->Description, current->Action, kConvertLinks);
  return true;
}

// A value label of a detail form: plain text, selectable, empty at first.
QLabel* NewValueLabel();

// The form under an action's texts: "Project", a separator, "Duration" (the
// time estimate) and "Energy", all value labels; led by a "Context" row
// showing `context` when one is given. Two columns on a desktop.
struct ActionForm {
  explicit ActionForm(bool desktop, QWidget* context = nullptr);

  QWidget* form;
  QLabel* project;
  QLabel* time;
  QLabel* energy;
};

// The name of the project, read with GetProjectById: the empty text for an
// empty id; none (after logging "failed to get project: <id>") when the
// project cannot be read.
std::optional<QString> ReadProjectName(shell::ScreenHost& app, const std::string& project_id);

// Clears `label` and shows the name ReadProjectName reads in it; false when
// the project cannot be read.
bool ShowProjectName(shell::ScreenHost& app, const std::string& project_id, QLabel* label);

// Clears `label` and shows the name of the project `project_id` as the list
// of projects (GetProjects) has it: nothing for an empty id or a project not
// in the list. False (after logging "failed to get projects: <item_id>")
// only when the list cannot be read.
bool ShowListedProjectName(shell::ScreenHost& app, const std::string& project_id,
                           const std::string& item_id, QLabel* label);

// Times as the reflect views show them, in the local zone:
//   "Thu 7 Mar 09:30"   DayTime
//   "Thu 7 Mar"         Day
//   "2024/03/07 09:30"  SlashDateTime (the empty text for the zero time)
QString DayTime(Time t);
QString Day(Time t);
QString SlashDateTime(Time t);

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_REFLECT_VIEW_H_
