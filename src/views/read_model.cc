#include "views/read_model.h"

namespace tarnwick::views {

ReadModel::ReadModel(std::shared_ptr<store::Database> db, std::shared_ptr<search::SearchEngine> se,
                     Clock clock)
    : db_(std::move(db)),
      se_(std::move(se)),
      clock_(std::move(clock)),
      archive_order_(std::make_shared<DateGroupOrder>(
          DateGroupOrder::FieldsOf<ReflectHistoryArchiveItemNode,
                                   &ReflectHistoryArchiveItemNode::ArchivedAt>(),
          DateGroupOrder::Unit::kMonth, DateGroupOrder::GroupOrder::kNewestFirst)),
      retrospective_order_(std::make_shared<DateGroupOrder>(
          DateGroupOrder::FieldsOf<ReflectHistoryRetrospectiveItemNode,
                                   &ReflectHistoryRetrospectiveItemNode::HappenedAt>(),
          DateGroupOrder::Unit::kIsoWeek, DateGroupOrder::GroupOrder::kTextDescending)) {
  if (!clock_) clock_ = [] { return Time::Now(); };
}

Time ReadModel::Now() const { return clock_(); }

}  // namespace tarnwick::views
