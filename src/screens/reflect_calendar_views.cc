/*
 * Three reflect-tab calendar views share one CalendarView class. Each factory fills a CalendarKind
 * with the view's titles and back-stack wiring, the query that reads its rows, the way a failed
 * query is logged, and the way a row's start is shown. ReadRows runs the query against the host,
 * replaces items_ and reloads the list, whose row callback formats each start with row_time_
 * against the current time. OpenItem reads the organize calendar record of the chosen entry, keeps
 * it in current_ until the detail closes, and fills the project, location, start and end labels
 * before showing the detail.
 */
#include "screens/reflect_calendar_views.h"

#include <QLabel>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "domain/text_helpers.h"
#include "shell/screen_host.h"
#include "views/read_model.h"
#include "widgets/i18n.h"
#include "widgets/labels.h"
#include "widgets/layout.h"
#include "widgets/views.h"

namespace tarnwick::screens {
namespace {

using Stack = BackstackWiring::Stack;
using Target = BackstackWiring::Target;
using widgets::Tr;
using Rows = std::vector<views::ReflectDailyCalendarItemListData>;

// What tells the three views apart.
struct CalendarKind {
  // The titles and back-stack wiring, handed to ReflectViewFrame.
  ReflectViewSetup setup;
  // The rows, read with the current time (and the last weekly review).
  std::function<Result<Rows>(const ReflectHost& host)> query;
  // Logs a failed query.
  std::function<void(const Error& error)> log_failure;
  // The time at the row's trailing edge.
  std::function<QString(Time starts_at, Time now)> row_time;
};

class CalendarView final : public ReflectViewFrame {
 public:
  // kind is taken by value and its callbacks are moved into members. The base constructor receives
  // only the setup.
  CalendarView(const ReflectHost& host, CalendarKind kind)
      : ReflectViewFrame(host, kind.setup),
        query_(std::move(kind.query)),
        log_failure_(std::move(kind.log_failure)),
        row_time_(std::move(kind.row_time)) {
    // The row callback asks app().Now() each time a row is built, so a relative time reflects the
    // moment the row was built.
    list_ = SetListRows(items_, [this](const views::ReflectDailyCalendarItemListData& item) {
      return widgets::RowData{.title = Q(item.Outcome),
                              .value = row_time_(item.StartsAt, app().Now())};
    });

    project_ = NewValueLabel();
    location_ = new widgets::ElidingLabel();
    starts_at_ = NewValueLabel();
    ends_at_ = NewValueLabel();
    detail_ = new TextDetail(new widgets::FlexibleForm(
        app().is_desktop(), {
                                widgets::FlexibleForm::Row(Tr("project", "Project"), project_),
                                widgets::FlexibleForm::Row(Tr("location", "Location"), location_),
                                widgets::FlexibleForm::Separator(),
                                widgets::FlexibleForm::Row(Tr("start", "Start"), starts_at_),
                                widgets::FlexibleForm::Row(Tr("end", "End"), ends_at_),
                            }));
    SetDetailBody(detail_);
  }

  void OpenItem(const std::string& id) override {
    auto item = app().model().GetOrganizeCalendarItem(id);
    // A false result stops here, before any label is filled or the detail is shown.
    if (!KeepAndShowTexts(std::move(item), id, current_, *detail_)) return;
    // A project name that cannot be shown also stops before the detail opens, leaving the other
    // labels as they were.
    if (!ShowProjectName(app(), current_->ProjectId, project_)) return;
    location_->setText(Q(current_->Location));
    starts_at_->setText(SlashDateTime(current_->StartsAt));
    ends_at_->setText(SlashDateTime(current_->EndsAt));
    ShowDetail(current_->Outcome);
  }

 protected:
  bool ReadRows() override {
    Result<Rows> items = query_(host());
    if (!items) {
      log_failure_(items.error());
      return false;
    }
    // Rows are replaced only after a successful query, so a failure keeps the previous rows and
    // returns false.
    items_ = std::move(*items);
    list_->Reload();
    return true;
  }

  void OnDetailClosed() override { current_.reset(); }

 private:
  std::function<Result<Rows>(const ReflectHost&)> query_;
  std::function<void(const Error&)> log_failure_;
  std::function<QString(Time, Time)> row_time_;
  Rows items_;
  std::optional<views::OrganizeCalendarItemDetailData> current_;
  widgets::CustomList* list_;
  TextDetail* detail_;
  QLabel* project_;
  widgets::ElidingLabel* location_;
  QLabel* starts_at_;
  QLabel* ends_at_;
};

// The daily and past-event views show only the start's day and time, with the current time unused.
QString RowDayTime(Time starts_at, Time /*now*/) { return DayTime(starts_at); }

}  // namespace

// The daily view's wiring uses its own back stack (Stack::kOwn).
ReflectViewFrame* NewDailyCalendarView(const ReflectHost& host) {
  QString title = Tr("daily-review.calendar", "Daily Review: Calendar");
  return new CalendarView(
      host,
      {
          .setup = {.title = Tr("reflect.daily.calendar.title", "Reflect: Daily Review: Calendar"),
                    .list_title = title,
                    .wiring = {Stack::kOwn, true, Target::kView, Target::kCurrent}},
          .query =
              [](const ReflectHost& h) {
                // Reads with the time of each load, so the rows depend on when ReadRows runs.
                return h.app.model().GetReflectDailyCalendarItems(h.app.Now());
              },
          .log_failure = [](const Error&) { Log("failed to get calendar items"); },
          .row_time = RowDayTime,
      });
}

// This view's wiring uses the tab's back stack (Stack::kTab), and it also passes the host's last
// weekly review to its query.
ReflectViewFrame* NewWeeklyPastEventsView(const ReflectHost& host) {
  QString title = Tr("weekly-review.past-events", "Weekly Review: Past Events");
  return new CalendarView(
      host, {
                .setup = {.title = Tr("reflect.weekly.calendar.title",
                                      "Reflect: Weekly Review: Past Events"),
                          .list_title = title,
                          .wiring = {Stack::kTab, true, Target::kView, Target::kCurrent}},
                .query =
                    [](const ReflectHost& h) {
                      // Reads the entries between the last review and the current time, as the
                      // model computes them.
                      return h.app.model().GetReflectWeeklyPastCalendarItems(h.app.Now(),
                                                                             h.last_review());
                    },
                .log_failure =
                    [](const Error& e) {
                      Logf("failed to get reflect weekly past calendar items: {}", e.Message());
                    },
                .row_time = RowDayTime,
            });
}

// Unlike the other two views, this one shows each start relative to now through FormatPrettyTime,
// with both times converted to local time.
ReflectViewFrame* NewWeeklyUpcomingEventsView(const ReflectHost& host) {
  QString title = Tr("weekly-review.upcoming-events", "Weekly Review: Upcoming Events");
  return new CalendarView(
      host,
      {
          .setup = {.title = Tr("reflect.weekly.calendar.upcoming.title",
                                "Reflect: Weekly Review: Upcoming Events"),
                    .list_title = title,
                    .wiring = {Stack::kOwn, true, Target::kView, Target::kCurrent}},
          .query =
              [](const ReflectHost& h) {
                return h.app.model().GetReflectWeeklyUpcomingCalendarItems(h.app.Now());
              },
          .log_failure =
              [](const Error& e) {
                Logf("failed to get weekly upcoming calendar items: {}", e.Message());
              },
          .row_time = [](Time starts_at,
                         Time now) { return Q(FormatPrettyTime(starts_at.Local(), now.Local())); },
      });
}

}  // namespace tarnwick::screens
