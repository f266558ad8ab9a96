// The organize tab (the third tab): the list of the six organize buckets
// with their counts, and in its place the screen of the bucket chosen.
//
//   row  key         name           counts (pending / ready)
//   1    "calendar"  Calendar       unplanned / planned
//   2    "action"    Next Actions   without a context / with one
//   3    "waiting"   Waiting For    unorganized / arranged
//   4    "maybe"     Maybe          unorganized / organized
//   5    "project"   Projects       active / inactive
//   6    "archive"   Archive        unarchived / archived
//
// The buckets are made by MakeOrganizeBuckets (organize_buckets.cc) and
// follow the frame of organize_frame.h. The tab's back stack reads, from
// the bottom: the tab's back action while a bucket is shown (back to the
// list), then the bucket's form back step while its form is shown; so
// Escape walks form, bucket, list.
//
// OpenItem(id), from search and the other tabs (which select this tab
// first), finds the item's bucket and opens its form there directly.
#ifndef TARNWICK_SCREENS_ORGANIZE_TAB_H_
#define TARNWICK_SCREENS_ORGANIZE_TAB_H_

#include <QWidget>
#include <array>
#include <map>
#include <string>
#include <string_view>

#include "shell/navigation.h"
#include "shell/tabs.h"
#include "views/organize_status.h"

namespace tarnwick::shell {
class ScreenHost;
}
namespace tarnwick::widgets {
class CustomList;
}

namespace tarnwick::screens {

class OrganizeBucket;

// The bucket keys in the order of the list's rows.
inline constexpr std::array<std::string_view, 6> kOrganizeBucketKeys = {
    "calendar", "action", "waiting", "maybe", "project", "archive"};

// The bucket screens by key, each made for the application object with the
// tab's back action (back to the bucket list). Owned by the caller's widget
// tree once placed.
std::map<std::string, OrganizeBucket*, std::less<>> MakeOrganizeBuckets(shell::ScreenHost& app,
                                                                        widgets::Action back);

class OrganizeTab final : public shell::Screen {
  Q_OBJECT
 public:
  explicit OrganizeTab(shell::ScreenHost& app);

  // The bucket shown loads (the counts are read when the list shows again),
  // else the counts are read.
  void Load() override;
  void OpenItem(const std::string& id) override;
  // Reads the counts again.
  void Reload();
  // Back to the bucket list (the back line of a bucket's list view, and
  // Escape there).
  void Back();

  widgets::CustomList* list() const { return list_; }
  OrganizeBucket* bucket(std::string_view key) const;
  // The bucket whose screen is shown; null while the list is.
  OrganizeBucket* shown_bucket() const;
  const views::OrganizeBucketStatusMap& status() const { return status_; }

 private:
  void ChooseRow(int row);
  void ShowOnly(OrganizeBucket* shown);

  shell::ScreenHost& app_;
  widgets::CustomList* list_;
  std::map<std::string, OrganizeBucket*, std::less<>> buckets_;
  views::OrganizeBucketStatusMap status_;
  shell::Backstack backstack_;
};

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_ORGANIZE_TAB_H_
