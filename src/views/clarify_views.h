// The clarify inbox: every captured item waits here until the first of the
// seven clarify decisions.
//
//   ItemClarifyListView   "ClarifyItemList"    one small row per waiting item,
//                                              for finding the oldest one;
//   ItemClarifyDetailView "ClarifyItemDetail"  what the clarify screen shows.
//
// Both put a record on ItemCaptured and delete it on any clarify decision;
// a clarified item never comes back (reclassify, organize and engage events
// are refused). Queries: ReadModel::GetClarifyItemDetail and
// GetNextClarifyItemDetail (read_model.h).
#ifndef TARNWICK_VIEWS_CLARIFY_VIEWS_H_
#define TARNWICK_VIEWS_CLARIFY_VIEWS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/time.h"
#include "store/database.h"
#include "views/view.h"

namespace tarnwick::views {

inline constexpr std::string_view kClarifyItemDetailBucket = "ClarifyItemDetail";
inline constexpr std::string_view kClarifyItemListBucket = "ClarifyItemList";

struct ClarifyItemDetailData {
  std::string Id{};           // the item's identifier (the key)
  std::string Outcome{};      // as captured
  std::string Description{};  // as captured
  Time CapturedAt{};
  int64_t Version = 0;  // version of the ItemCaptured event (0 for a new item)

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, CapturedAt, Version)
  bool operator==(const ClarifyItemDetailData&) const = default;
};

struct ClarifyItemListData {
  std::string Id{};
  Time CapturedAt{};

  TARNWICK_JSON_FIELDS(Id, CapturedAt)
  bool operator==(const ClarifyItemListData&) const = default;
};

class ItemClarifyDetailView final : public BucketView {
 public:
  explicit ItemClarifyDetailView(std::shared_ptr<store::Database> db);
};

class ItemClarifyListView final : public BucketView {
 public:
  explicit ItemClarifyListView(std::shared_ptr<store::Database> db);
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_CLARIFY_VIEWS_H_
