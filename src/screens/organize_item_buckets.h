// Four item buckets of the organize tab, each on the frame of
// organize_frame.h (tree, item form, "Move to ...", project linking):
//
//   bucket        key         groups                   own fields   Save sends
//   Waiting For   "waiting"   Unorganized / Arranged   contact      OrganizeDelegateItem
//   Calendar      "calendar"  Unplanned / Planned      location,    OrganizeCalendarItem
//                                                      start, end
//   Maybe         "maybe"     Unorganized / Organized  context      OrganizeMaybeItem
//   Archive       "archive"   Unarchived / Archived    -            OrganizeArchiveItem
//
// Saving an item of the first group moves it to the second. The calendar
// lists only items without a start and items starting today or later
// (earliest first); start and end are written "YYYY/MM/DD HH:MM" in local
// time. A maybe item saved here is due for review again after the review
// interval of the settings (30 days by default).
#ifndef TARNWICK_SCREENS_ORGANIZE_ITEM_BUCKETS_H_
#define TARNWICK_SCREENS_ORGANIZE_ITEM_BUCKETS_H_

#include <string>

#include "screens/organize_frame.h"
#include "views/organize_archive_views.h"
#include "views/organize_calendar_views.h"
#include "views/organize_list_views.h"
#include "views/organize_waiting_views.h"
#include "widgets/entries.h"

namespace tarnwick::widgets {
class DateTimeEntry;
}  // namespace tarnwick::widgets

namespace tarnwick::screens {

class OrganizeWaitingBucket final
    : public ItemBucket<views::OrganizeDelegateItemNode, views::OrganizeDelegateItemDetailData> {
 public:
  OrganizeWaitingBucket(shell::ScreenHost& app, widgets::Action back);

  widgets::CustomEntry* contact() const { return contact_; }

 private:
  Result<Nodes> ReadTree() override;
  Result<views::OrganizeDelegateItemDetailData> ReadItem(const std::string& id) override;
  void FillFields(const views::OrganizeDelegateItemDetailData& item) override;
  void Save() override;

  widgets::CustomEntry* contact_;
};

class OrganizeCalendarBucket final
    : public ItemBucket<views::OrganizeCalendarItemNode, views::OrganizeCalendarItemDetailData> {
 public:
  OrganizeCalendarBucket(shell::ScreenHost& app, widgets::Action back);

  widgets::CustomEntry* location() const { return location_; }
  widgets::DateTimeEntry* starts() const { return starts_; }
  widgets::DateTimeEntry* ends() const { return ends_; }

 private:
  Result<Nodes> ReadTree() override;
  Result<views::OrganizeCalendarItemDetailData> ReadItem(const std::string& id) override;
  QString LeafValue(const views::OrganizeCalendarItemNode& node) const override;
  void FillFields(const views::OrganizeCalendarItemDetailData& item) override;
  void Save() override;

  widgets::CustomEntry* location_;
  widgets::DateTimeEntry* starts_;
  widgets::DateTimeEntry* ends_;
};

class OrganizeMaybeBucket final
    : public ItemBucket<views::OrganizeMaybeNode, views::OrganizeMaybeItemDetailData> {
 public:
  OrganizeMaybeBucket(shell::ScreenHost& app, widgets::Action back);

  widgets::CustomEntry* context() const { return context_; }
  // The group whose children hold the item; empty when none does.
  std::string GetBranchNodeForId(const std::string& id) const;

 private:
  Result<Nodes> ReadTree() override;
  Result<views::OrganizeMaybeItemDetailData> ReadItem(const std::string& id) override;
  void FillFields(const views::OrganizeMaybeItemDetailData& item) override;
  void OnOpened(const views::OrganizeMaybeItemDetailData& item) override;
  void Save() override;

  widgets::CustomEntry* context_;
};

class OrganizeArchiveBucket final
    : public ItemBucket<views::OrganizeArchiveItemNode, views::OrganizeArchiveItemDetailData> {
 public:
  OrganizeArchiveBucket(shell::ScreenHost& app, widgets::Action back);

 private:
  Result<Nodes> ReadTree() override;
  Result<views::OrganizeArchiveItemDetailData> ReadItem(const std::string& id) override;
  void Save() override;
};

// The outcome, description and action of the form, as typed, into an
// organize command.
template <typename C>
void TakeFormTexts(const ItemForm& form, C& command) {
  command.Outcome = S(form.outcome()->text());
  command.Description = S(form.description()->Text());
  command.Action = S(form.action()->Text());
}

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_ORGANIZE_ITEM_BUCKETS_H_
