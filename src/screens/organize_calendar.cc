#include <QMainWindow>
#include <memory>

#include "domain/commands.h"
#include "domain/text_helpers.h"
#include "screens/organize_item_buckets.h"
#include "widgets/datetime.h"
#include "widgets/datetime_entry.h"
#include "widgets/i18n.h"
#include "widgets/labels.h"
#include "widgets/layout.h"

namespace tarnwick::screens {
namespace {

using widgets::Tr;

// The week of the date picker starts on Monday.
constexpr int kMonday = 1;

BucketTexts CalendarTexts() {
  return {
      .name = Tr("calendar", "Calendar"),
      .icon = "calendar",
      .back_title = Tr("calendar", "Calendar"),
      .title = Tr("organize.calendar.title", "Organize Calendar"),
      .groups = {{std::string(views::OrganizeCalendarUnplannedNode.Id),
                  Tr("unplanned", "Unplanned")},
                 {std::string(views::OrganizeCalendarPlannedNode.Id), Tr("planned", "Planned")}},
      .tree_error = "failed to get calendar tree nodes",
      .read_error = "failed to get calendar item to organize: {}"};
}

// The time as the entries write it, in local time; empty for no time.
QString EntryText(Time t) {
  return t.IsZero() ? QString() : widgets::FormatDateTimeText(t.Local());
}

}  // namespace

OrganizeCalendarBucket::OrganizeCalendarBucket(shell::ScreenHost& app, widgets::Action back)
    : ItemBucket(app, CalendarTexts(), std::move(back)) {
  // The label of this form's Save is not translated.
  form()->save_button()->setText(app.ShortcutLabel(QStringLiteral("Save"), 's'));

  location_ = new widgets::CustomEntry();
  location_->setPlaceholderText(Tr("location.placeholder", "Location"));
  form()->project()->SetPlaceholder(Tr("project.placeholder", "Multiple things?"));
  starts_ = new widgets::DateTimeEntry(kMonday, app.window());
  ends_ = new widgets::DateTimeEntry(kMonday, app.window());
  using Row = widgets::FlexibleForm;
  form()->SetFields(new widgets::FlexibleForm(
      app.is_desktop(),
      {Row::Row(Tr("project", "Project"), form()->project()),
       Row::Row(Tr("location", "Location"), location_), Row::Separator(),
       Row::Row(Tr("start", "Start"), starts_), Row::Row(Tr("end", "End"), ends_)}));
  // Control+S, the window's keys and Escape in each of the three, as in
  // every other entry of the form; F4 and Alt+Down stay the date entries'.
  form()->AddInputs({location_, starts_, ends_}, {location_, starts_, ends_},
                    {location_, starts_, ends_});

  // The end's calendar opens one hour after the start.
  connect(starts_, &QLineEdit::textChanged, this, [this] {
    Result<Time> start = starts_->Value();
    bool known = start && !start->IsZero();
    ends_->SetDefaultTime(known ? start->Add(kHour) : Time());
  });
}

Result<OrganizeCalendarBucket::Nodes> OrganizeCalendarBucket::ReadTree() {
  const Time now[] = {app_.Now()};
  return app_.model().GetOrganizeCalendarRecordTree(now);
}

Result<views::OrganizeCalendarItemDetailData> OrganizeCalendarBucket::ReadItem(
    const std::string& id) {
  return app_.model().GetOrganizeCalendarItem(id);
}

QString OrganizeCalendarBucket::LeafValue(const views::OrganizeCalendarItemNode& node) const {
  if (node.StartsAt.IsZero()) return {};
  return Q(FormatPrettyTime(node.StartsAt, app_.Now()));
}

void OrganizeCalendarBucket::FillFields(const views::OrganizeCalendarItemDetailData& item) {
  location_->SetText(Q(item.Location));
  // The pickers start at the item's own times.
  starts_->SetTime(item.StartsAt);
  ends_->SetTime(item.EndsAt);
  starts_->setText(EntryText(item.StartsAt));
  ends_->setText(EntryText(item.EndsAt));
}

void OrganizeCalendarBucket::Save() {
  // Start and end are read before anything is sent: an unreadable text or
  // an end before the start is shown and the form keeps what was typed.
  Result<Time> starts = starts_->Value();
  if (!starts) {
    app_.ShowError(Error(S(Tr("organize.calendar.invalid-start", "invalid start: {{.Why}}",
                              {{"Why", S(widgets::ReadingErrorText(starts.error()))}}))));
    return;
  }
  Result<Time> ends = ends_->Value();
  if (!ends) {
    app_.ShowError(Error(S(Tr("organize.calendar.invalid-end", "invalid end: {{.Why}}",
                              {{"Why", S(widgets::ReadingErrorText(ends.error()))}}))));
    return;
  }
  if (!starts->IsZero() && !ends->IsZero() && ends->Before(*starts)) {
    app_.ShowError(Error(S(Tr(
        "organize.calendar.end-before-start", "the end {{.End}} lies before the start {{.Start}}",
        {{"End", S(ends_->text().trimmed())}, {"Start", S(starts_->text().trimmed())}}))));
    return;
  }
  SaveWith([this, starts = *starts, ends = *ends](const std::string& project_id, Time now) {
    return std::make_unique<OrganizeCalendarItem>(NewOrganizeCalendarItemCommand(
        current_->Id, S(form()->outcome()->text()), S(form()->description()->Text()),
        S(form()->action()->Text()), current_->Version, now, starts, ends, project_id,
        S(location_->text())));
  });
}

}  // namespace tarnwick::screens
