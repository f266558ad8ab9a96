#include "app/left_out_items.h"

#include <string>
#include <string_view>
#include <vector>

#include "app/scrub_record.h"
#include "base/error.h"
#include "base/log.h"

namespace tarnwick::app {

LeftOutItems::LeftOutItems(const std::vector<FileFinding::Item>& named) {
  for (const FileFinding::Item& item : named) {
    // An item some of whose changes are gone shows what is left of it.
    if (!item.aggregate_id.empty() && !item.gone) ids_.insert(item.aggregate_id);
  }
}

bool LeftOutItems::Meet(std::string_view aggregate_id, const Error& cause) {
  Logf("an event of {} cannot be read; the item is left out of the views: {}",
       aggregate_id.empty() ? std::string_view("an unknown item") : aggregate_id, cause.Message());
  return !aggregate_id.empty() && ids_.emplace(aggregate_id).second;
}

}  // namespace tarnwick::app
