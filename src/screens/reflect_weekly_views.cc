/*
 * Builds three views of the weekly review on ReflectViewFrame: waiting-for items, maybe items and
 * active projects, each created only through the factory functions at the end. Each view keeps its
 * rows in a member that SetListRows reads by reference, refills it in ReadRows and reloads the
 * list. OpenItem reads one record into current_ and fills the detail before ShowDetail; the
 * detail's buttons act on current_, send one command with the record's Version as OriginalVersion,
 * and on success forget the item and close the detail. The three differ mainly in their back-stack
 * wiring and in how they refresh the rows after a command.
 */
#include "screens/reflect_weekly_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "domain/bus.h"
#include "domain/commands.h"
#include "domain/text_helpers.h"
#include "screens/project_item_list.h"
#include "shell/config.h"
#include "shell/screen_host.h"
#include "views/read_model.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/labels.h"
#include "widgets/layout.h"
#include "widgets/markdown.h"
#include "widgets/select.h"
#include "widgets/views.h"

namespace tarnwick::screens {
namespace {

using Stack = BackstackWiring::Stack;
using Target = BackstackWiring::Target;
using widgets::FlexibleForm;
using widgets::Tr;

// Builds a button that runs `action`; a null `icon` leaves it without an icon, as the Revise
// button does.
widgets::CustomButton* NewButton(const QString& text, const char* icon,
                                 widgets::Importance importance, widgets::Action action) {
  auto* button = new widgets::CustomButton(text, std::move(action));
  if (icon != nullptr) button->setIcon(widgets::Icon(icon));
  widgets::SetImportance(button, importance);
  return button;
}

// A row of buttons: `leading` at the left edge, the others at the right.
QWidget* ButtonRow(QWidget* leading, const std::vector<QWidget*>& trailing) {
  // The stretch added after `leading` pushes every trailing widget to the right edge; `leading`
  // may be null, as in the projects view, and the margins are zeroed so that the row lines up with
  // the form above it.
  auto* row = new QWidget();
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  if (leading != nullptr) line->addWidget(leading);
  line->addStretch(1);
  for (QWidget* widget : trailing) line->addWidget(widget);
  return row;
}

// ---- Weekly waiting-for ----------------------------------------------------

class WeeklyWaitingView final : public ReflectViewFrame {
 public:
  // Under kTabStackWiring the view holds the tab's stack, Load makes it current, and OpenItem
  // pushes and the detail back action pops that same stack.
  explicit WeeklyWaitingView(const ReflectHost& host)
      : ReflectViewFrame(
            host,
            {
                .title = Tr("reflect.weekly.waiting.title", "Reflect: Weekly Review: Waiting For"),
                .list_title = Tr("weekly-review.waiting-for", "Weekly Review: Waiting For"),
                .wiring = kTabStackWiring,
            }) {
    // `items_` is the member the list reads by reference, so ReadRows must call list_->Reload()
    // after replacing it.
    list_ = SetListRows(items_, [](const views::ReflectDelegateItemListData& item) {
      return widgets::RowData{.title = Q(item.Outcome), .value = Q(item.Contact)};
    });

    // The letters are marked as elsewhere, but this view has no shortcuts.
    organize_ = NewButton(app().ShortcutLabel(Tr("organize", "Organize"), 'o'), "organize",
                          widgets::Importance::kMedium, [this] { Organize(); });
    finish_ = NewButton(app().ShortcutLabel(Tr("finish", "Finish"), 'n'), "finish",
                        widgets::Importance::kHigh, [this] { Finish(); });
    contact_ = NewValueLabel();
    project_ = NewValueLabel();
    detail_ =
        new TextDetail(new FlexibleForm(app().is_desktop(),
                                        {
                                            FlexibleForm::Row(Tr("contact", "Contact"), contact_),
                                            FlexibleForm::Separator(),
                                            FlexibleForm::Row(Tr("project", "Project"), project_),
                                        }),
                       ButtonRow(organize_, {finish_}));
    SetDetailBody(detail_);
  }

  void OpenItem(const std::string& id) override {
    auto item = app().model().GetOrganizeDelegateItem(id);
    // On failure nothing changes and the detail is not shown; on success current_ now holds the
    // record before the rest of the detail is filled.
    if (!KeepAndShowTexts(std::move(item), id, current_, *detail_)) return;
    contact_->setText(Q(current_->Contact));
    // An empty project id or one missing from the list still shows the detail with an empty label;
    // only a failure to read the project list stops here, after current_ and the texts have
    // already been set.
    if (!ShowListedProjectName(app(), current_->ProjectId, id, project_)) return;
    ShowDetail(current_->Outcome);
  }

  // For tests and screenshots.
  QAbstractButton* finish_button() const { return finish_; }

 protected:
  // The rows are replaced only when the query succeeds; on failure the old rows stay and false is
  // returned.
  bool ReadRows() override {
    auto items = app().model().GetReflectDelegateRecords();
    if (!items) {
      Logf("failed to get waiting items: {}", items.error().Message());
      return false;
    }
    items_ = std::move(*items);
    list_->Reload();
    return true;
  }

  void OnDetailClosed() override { current_.reset(); }

 private:
  // The detail stays open: it is still there when the reflect tab comes
  // back.
  void Organize() {
    if (!current_) return;
    host().open_in_organize(current_->Id);
  }

  // Finishes the shown item as of now; OriginalVersion carries the version read in OpenItem.
  void Finish() {
    if (!current_) return;
    EngageFinishItem command{NewBaseCommand()};
    command.Id = current_->Id;
    command.FinishedAt = app().Now();
    command.OriginalVersion = current_->Version;
    // A failure is shown in the error dialog; the detail stays.
    if (!app().Send(command)) return;
    // Forgets the item first so that a second Finish before the detail closes does nothing.
    current_.reset();
    // Reads the rows again so that the finished item leaves the list; this wiring does not reload
    // on the detail's back action.
    Reload();
    // Makes the view's stack current again, as Load does, so that CloseDetail pops the stack the
    // detail action was pushed on.
    app().set_backstack(backstack());
    CloseDetail();
  }

  views::OrderedRecords<views::ReflectDelegateItemListData> items_;
  std::optional<views::OrganizeDelegateItemDetailData> current_;
  widgets::CustomList* list_;
  TextDetail* detail_;
  QLabel* contact_;
  QLabel* project_;
  widgets::CustomButton* organize_;
  widgets::CustomButton* finish_;
};

// ---- Weekly maybe ------------------------------------------------------------

// The intervals offered for the next review: the value is read as a
// duration, the label is the plural text of its count.
struct ReviewInterval {
  // Passed to ParseTextDuration by Revise and stored as the select's value.
  const char* value;
  const char* key;
  const char* fallback;
  // Both picks the plural form and fills {{.Count}}; for example {"2 weeks", ..., 2} is labelled
  // with the "weeks" text for a count of 2.
  int count;
};
constexpr ReviewInterval kReviewIntervals[] = {
    {"1 week", "review-interval.weeks", "{{.Count}} weeks", 1},
    {"2 weeks", "review-interval.weeks", "{{.Count}} weeks", 2},
    {"30 days", "review-interval.days", "{{.Count}} days", 30},
    {"90 days", "review-interval.days", "{{.Count}} days", 90},
    {"1 year", "review-interval.years", "{{.Count}} years", 1},
};
// Must equal one `value` in kReviewIntervals; it is selected at construction and again on every
// OpenItem.
constexpr const char* kDefaultReviewInterval = "30 days";

// The maybe view's own texts are English in every language; only the
// interval labels are looked up.
constexpr const char* kMaybeTitle = "Reflect: Weekly: Maybe";
constexpr const char* kMaybeBackTitle = "Weekly Review: Maybe";

class WeeklyMaybeView final : public ReflectViewFrame {
 public:
  // Delegates so that the context label exists before the base is built: the label has to be in
  // the setup as detail_trailing, and members cannot be set before the base class.
  explicit WeeklyMaybeView(const ReflectHost& host) : WeeklyMaybeView(host, NewContextLabel()) {}

  void OpenItem(const std::string& id) override {
    auto item = app().model().GetReflectMaybeItem(id);
    if (!item) {
      Logf("failed to get reflect maybe item: {}: {}", id, item.error().Message());
      return;
    }
    // Copies the record before the project name is read; a project that cannot be read leaves
    // current_ set but the detail hidden.
    current_ = *item;
    detail_->Show(item->Outcome, item->Description, item->Action, kConvertLinks);
    context_->setText(Q(item->Context));
    if (!ShowProjectName(app(), item->ProjectId, project_)) return;
    // Each item starts from the default interval, whatever was chosen for the previous one.
    intervals_->SetSelectedValue(kDefaultReviewInterval);
    ShowDetail(item->Outcome);
  }

  // For tests and screenshots.
  widgets::CustomSelect* intervals() const { return intervals_; }

 protected:
  // Always returns true, so Reload always goes on to set the window title.
  bool ReadRows() override {
    auto items = app().model().GetReflectMaybeItems(app().Now());
    if (!items) {
      // The list shows nothing rather than rows that may be out of date.
      Logf("failed to GetReflectMaybeItems: {}", items.error().Message());
      items_.clear();
    } else {
      items_ = std::move(*items);
    }
    list_->Reload();
    return true;
  }

  void OnDetailClosed() override { current_.reset(); }

 private:
  static widgets::TapLabel* NewContextLabel() {
    auto* label = new widgets::TapLabel(QString());
    widgets::ApplyTextStyle(label, widgets::kBold);
    return label;
  }

  // This wiring holds no stack and pushes or pops nothing, so Escape never closes this detail; the
  // context label and the back line do. reload_on_detail_back makes CloseDetail read the rows
  // again, which is how a revised item gets its new date in the list.
  WeeklyMaybeView(const ReflectHost& host, widgets::TapLabel* context)
      : ReflectViewFrame(host,
                         {
                             .title = kMaybeTitle,
                             .list_title = kMaybeBackTitle,
                             .wiring = {Stack::kNone, false, Target::kNowhere, Target::kNowhere},
                             .reload_on_detail_back = true,
                             .detail_trailing = context,
                         }),
        context_(context) {
    // Tapping the context label closes the detail like the back line does.
    context_->SetOnTapped([this] { CloseDetail(); });

    list_ = SetListRows(items_, [](const views::ReflectMaybeItemListData& item) {
      return widgets::RowData{.title = Q(item.Outcome), .value = Day(item.ReviewAfter)};
    });

    QStringList labels;
    QStringList values;
    for (const ReviewInterval& interval : kReviewIntervals) {
      labels << widgets::TrN(interval.key, interval.fallback, interval.count,
                             {{"Count", std::to_string(interval.count)}});
      values << interval.value;
    }
    // A choice counts only when Revise is tapped.
    intervals_ = new widgets::CustomSelect(labels, values);
    intervals_->setAccessibleName(Tr("maybe.review-in", "Review again in"));
    intervals_->SetSelectedValue(kDefaultReviewInterval);
    organize_ = NewButton(app().ShortcutLabel(Tr("organize", "Organize"), 'o'), "organize",
                          widgets::Importance::kMedium, [this] { Organize(); });
    revise_ = NewButton(app().ShortcutLabel(Tr("maybe.revise", "Revise"), 's'), nullptr,
                        widgets::Importance::kHigh, [this] { Revise(); });
    project_ = NewValueLabel();
    // The form passes false where the other views pass app().is_desktop().
    detail_ = new TextDetail(
        new FlexibleForm(false, {FlexibleForm::Row(Tr("project", "Project"), project_)}),
        ButtonRow(organize_, {intervals_, revise_}));
    detail_->outcome()->setText("Outcome");
    SetDetailBody(detail_);
  }

  void Organize() {
    if (!current_) return;
    host().open_in_organize(current_->Id);
  }

  // Puts the item aside until now plus the chosen interval, a fixed number
  // of hours (a year is 8760 hours, leap day or not).
  void Revise() {
    if (!current_) return;
    // The configured default, used only when no interval value is selected.
    Time review_after = app().app_conf().GetReviewAfter(app().Now());
    QString value = intervals_->SelectedValue();
    if (!value.isEmpty()) {
      auto duration = ParseTextDuration(S(value));
      if (!duration) {
        Logf("failed to parse duration: {}", duration.error().Message());
        app().ShowError(duration.error());
        return;
      }
      // For "30 days" this is now plus 720 hours.
      review_after = app().Now().Add(*duration);
    }
    ReflectMaybeItem command{NewBaseCommand()};
    command.Id = current_->Id;
    command.OriginalVersion = current_->Version;
    command.ReviewAfter = review_after;
    // Sent on the bus directly, with its own logging and error dialog, where the other views use
    // app().Send.
    Status sent = app().bus().Send(CallContext(), command);
    if (!sent) {
      // The detail stays open with the same item, so that the user can try
      // again.
      Logf("failed to send command: {}", sent.error().Message());
      app().ShowError(sent.error());
      return;
    }
    current_.reset();
    // No explicit Reload: reload_on_detail_back makes CloseDetail read the rows again.
    CloseDetail();
  }

  std::vector<views::ReflectMaybeItemListData> items_;
  std::optional<views::ReflectMaybeItemDetailData> current_;
  widgets::TapLabel* context_;
  widgets::CustomList* list_;
  TextDetail* detail_;
  QLabel* project_;
  widgets::CustomSelect* intervals_;
  widgets::CustomButton* organize_;
  widgets::CustomButton* revise_;
};

// ---- Weekly projects ---------------------------------------------------------

class WeeklyProjectsView final : public ReflectViewFrame {
 public:
  // With this wiring the view holds no stack; the detail back action is pushed onto and popped
  // from whichever stack is current, which after choosing a leaf holds the tab's back action, so
  // Escape closes the detail and then goes back to the navigation tree.
  explicit WeeklyProjectsView(const ReflectHost& host)
      : ReflectViewFrame(
            host,
            {
                .title = Tr("reflect.weekly.projects.title", "Reflect: Weekly Review: Projects"),
                .list_title = Tr("weekly-review.active-projects", "Weekly Review: Active Projects"),
                .detail_title = Tr("projects", "Projects"),
                .wiring = {Stack::kNone, false, Target::kCurrent, Target::kCurrent},
            }) {
    // The row value is the number of open items, 0 when the project has no item list.
    list_ = SetListRows(projects_, [](const views::ReflectProjectNode& project) {
      return widgets::RowData{.title = Q(project.Name),
                              .value = QString::number(OpenItems(project))};
    });

    auto* detail = new QWidget();
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(6, 4, 6, 6);
    name_ = new QLabel();
    name_->setTextFormat(Qt::PlainText);
    name_->setWordWrap(true);
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    widgets::ApplyTextStyle(name_, widgets::kBold);
    column->addWidget(name_);
    description_ = new widgets::MarkdownView();
    NameTextFields(nullptr, description_, nullptr);
    column->addWidget(description_, 1);
    items_ = new ProjectItemList(app());
    column->addWidget(items_);
    deactivate_ = NewButton(app().ShortcutLabel(Tr("deactivate", "Deactivate"), 'd'), "deactivate",
                            widgets::Importance::kHigh, [this] { Deactivate(); });
    // Stays disabled until OpenItem finds a project with no open items.
    deactivate_->setEnabled(false);
    column->addWidget(ButtonRow(nullptr, {deactivate_}));
    SetDetailBody(detail);
    // Ctrl+D is tied to the Deactivate button; the map is installed only when a project is opened.
    shortcuts_ = ShortcutActionsOf({{Ctrl(Qt::Key_D), deactivate_}});
  }

  void OpenItem(const std::string& id) override {
    Logf("open project: {}", id);
    auto project = app().model().GetReflectProject(id, app().Now());
    if (!project) {
      Logf("failed to get organize project: {}: {}", id, project.error().Message());
      return;
    }
    // A project without items loads an empty ProjectItemTimes, clearing the items of the previous
    // project.
    items_->LoadItems(project->Items ? *project->Items : views::ProjectItemTimes{});
    // A project can be deactivated only when it has zero open items.
    deactivate_->setEnabled(OpenItems(*project) == 0);
    current_ = *project;
    name_->setText(Q(project->Name));
    description_->SetMarkdown(Q(project->Description));
    // The map stays installed after the detail closes; Deactivate then does
    // nothing, as no project is shown.
    app().shortcut_map().Set(shortcuts_, this);
    // The project name stands in as the outcome in the window title.
    ShowDetail(project->Name);
  }

  // For tests and screenshots.
  QAbstractButton* deactivate_button() const { return deactivate_; }
  ProjectItemList* item_list() const { return items_; }

 protected:
  bool ReadRows() override {
    auto projects = app().model().GetReflectProjects(app().Now());
    if (!projects) {
      Logf("failed to get reflect projects: {}", projects.error().Message());
      return false;
    }
    projects_ = std::move(*projects);
    list_->Reload();
    return true;
  }

  void OnDetailClosed() override { current_.reset(); }

 private:
  // Counts the entries of the optional Items; an absent list counts as 0.
  static int OpenItems(const views::ReflectProjectNode& project) {
    return project.Items ? static_cast<int>(project.Items->size()) : 0;
  }

  // Deactivates the shown project as of now, with the version read in OpenItem.
  void Deactivate() {
    if (!current_) return;
    ReflectProjectDeactivate command{NewBaseCommand()};
    command.Id = current_->Id;
    command.DeactivatedAt = app().Now();
    command.OriginalVersion = current_->Version;
    // A failure is shown in the error dialog; the detail stays.
    if (!app().Send(command)) return;
    current_.reset();
    // Reads the rows again before closing, since this wiring does not reload on the detail's back
    // action; CloseDetail then pops the current stack.
    Reload();
    CloseDetail();
  }

  std::vector<views::ReflectProjectNode> projects_;
  std::optional<views::ReflectProjectNode> current_;
  widgets::CustomList* list_;
  QLabel* name_;
  widgets::MarkdownView* description_;
  ProjectItemList* items_;
  widgets::CustomButton* deactivate_;
  std::shared_ptr<shell::ShortcutActions> shortcuts_;
};

}  // namespace

// Each factory returns a new view created without a parent widget.
ReflectViewFrame* NewWeeklyWaitingView(const ReflectHost& host) {
  return new WeeklyWaitingView(host);
}

ReflectViewFrame* NewWeeklyMaybeView(const ReflectHost& host) { return new WeeklyMaybeView(host); }

ReflectViewFrame* NewWeeklyProjectsView(const ReflectHost& host) {
  return new WeeklyProjectsView(host);
}

}  // namespace tarnwick::screens
