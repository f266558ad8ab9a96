// The toolbar search: which items exist outside the trash, in which phase
// each one is, and the full-text index over them.
//
//   ItemSearchListView  "SearchItemList"  per item its outcome and the phase
//                                         whose tab holds it now;
//   ItemSearchIndexView (no bucket)       keeps the in-memory index in step:
//                                         the item's latest event body is the
//                                         item's document; trashed items are
//                                         removed.
//
// Both follow the 22 item events other than MaybeItemReflected; anything
// else is refused with the event's description. The rebuild of the index
// after an unlock hands each item's newest event that this view accepts to
// an ItemSearchIndexView of the new index (app::Core::BuildSearchIndex).
// Queries: ReadModel::FindSearchItems and GetSearchItems (read_model.h).
#ifndef TARNWICK_VIEWS_SEARCH_VIEWS_H_
#define TARNWICK_VIEWS_SEARCH_VIEWS_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "search/search_engine.h"
#include "store/database.h"
#include "views/view.h"

namespace tarnwick::views {

inline constexpr std::string_view kSearchItemListBucket = "SearchItemList";

// The phases a search result can open (the names of the phase tabs).
inline constexpr std::string_view kPhaseClarify = "clarify";
inline constexpr std::string_view kPhaseOrganize = "organize";
inline constexpr std::string_view kPhaseEngage = "engage";
inline constexpr std::string_view kPhaseReflect = "reflect";

struct SearchItemListData {
  std::string Id{};
  std::string Outcome{};  // from the latest event that wrote the row
  std::string Phase{};    // "clarify", "organize", "engage" or "reflect"

  TARNWICK_JSON_FIELDS(Id, Outcome, Phase)
  bool operator==(const SearchItemListData&) const = default;
};

class ItemSearchListView final : public BucketView {
 public:
  explicit ItemSearchListView(std::shared_ptr<store::Database> db);
};

class ItemSearchIndexView final : public View {
 public:
  explicit ItemSearchIndexView(std::shared_ptr<search::SearchEngine> se);

  // Whether an event of this type puts its body into the index as the
  // item's document (the others it follows remove the item's document).
  static bool IndexesBody(std::string_view event_name);

 private:
  std::shared_ptr<search::SearchEngine> se_;
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_SEARCH_VIEWS_H_
