#include <algorithm>
#include <functional>
#include <iterator>

#include "views/read_model.h"

namespace tarnwick::views {
namespace {

// The phases whose tabs read whole buckets when they load.
constexpr std::string_view kPhasesReadAhead[] = {"clarify", "organize", "reflect", "engage"};

// A query's result reduced to its status: read ahead, only what the view
// database keeps counts.
template <typename T>
Status ReadStatus(const Result<T>& read) {
  if (!read) return std::unexpected(read.error());
  return Ok();
}

}  // namespace

bool ReadModel::ReadsAhead(std::string_view phase) {
  return std::ranges::find(kPhasesReadAhead, phase) != std::end(kPhasesReadAhead);
}

Status ReadModel::ReadAhead(std::string_view phase, std::stop_token stop) const {
  // Each read takes whole buckets as the tab's queries take them (the status
  // counts read the buckets of the tab's trees and lists, in place).
  std::vector<std::function<Status()>> reads;
  if (phase == "clarify") {
    reads.push_back(
        [this] { return ReadStatus(SharedRecords<ClarifyItemListData>(kClarifyItemListBucket)); });
  } else if (phase == "organize") {
    reads.push_back([this] { return ReadStatus(GetOrganizeBucketStatusMap()); });
    reads.push_back([this] {
      return ReadStatus(SharedRecords<OrganizeProjectNode>(kOrganizeProjectTreeBucket));
    });
  } else if (phase == "reflect") {
    reads.push_back([this] { return ReadStatus(GetReflectStatusCounts(Now(), Time())); });
    reads.push_back([this] {
      return ReadStatus(SharedRecords<OrganizeProjectNode>(kOrganizeProjectTreeBucket));
    });
  } else if (phase == "engage") {
    reads.push_back(
        [this] { return ReadStatus(SharedRecords<EngageItemNode>(kEngageItemTreeBucket)); });
  }
  for (const auto& read : reads) {
    if (stop.stop_requested()) return Ok();
    if (Status s = read(); !s) return s;
  }
  return Ok();
}

}  // namespace tarnwick::views
