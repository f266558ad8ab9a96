// LeftOutItems: the items that the views and the search index leave out
// whole, those with an event that cannot be read. It starts with the items
// DataHealth names unreadable and grows with those a walk of the stored
// events meets on its way (each logged once it is met). Events not known to
// be whose (no aggregate) leave no item out: nothing else of theirs is shown.
//
//   LeftOutItems left_out(health.UnreadableItems());
//   if (!left_out.Contains(aggregate_id)) bus.Publish(event);
//   if (left_out.Meet(aggregate_id, cause)) ...;  // remove what the views hold of it
//
// Threads: Contains may be asked on several threads at once; Meet is not
// called meanwhile.
#ifndef TARNWICK_APP_LEFT_OUT_ITEMS_H_
#define TARNWICK_APP_LEFT_OUT_ITEMS_H_

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/scrub_record.h"
#include "base/error.h"

namespace tarnwick::app {

class LeftOutItems {
 public:
  // The items named unreadable (DataHealth::UnreadableItems).
  explicit LeftOutItems(const std::vector<FileFinding::Item>& named);

  // Whether the item of `aggregate_id` is left out.
  bool Contains(std::string_view aggregate_id) const { return ids_.contains(aggregate_id); }
  // An event of `aggregate_id` ("" when not known whose) did not read, for
  // `cause`: logs it, and the item is left out from here on. True when it was
  // not left out before: what the views already hold of it is the caller's to
  // remove.
  bool Meet(std::string_view aggregate_id, const Error& cause);
  // Every item left out, in the order of their identifiers.
  const std::set<std::string, std::less<>>& ids() const { return ids_; }

 private:
  std::set<std::string, std::less<>> ids_;
};

}  // namespace tarnwick::app

#endif  // TARNWICK_APP_LEFT_OUT_ITEMS_H_
