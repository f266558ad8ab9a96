/*
 * Builds the read model's state: the database and search engine, the clock, and four order objects
 * kept between queries. The archive order groups by month, newest group first; the retrospective
 * order groups by ISO week, by group text descending. The two record orders take their rules from
 * the functions above, each pairing a keep function that picks a record's key with a comparison
 * returning negative, zero or positive.
 */
#include "views/read_model.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "views/sorting.h"

namespace tarnwick::views {
namespace {

// The finished actions latest first.
RecordOrder<Time>::Rules WeeklyActionsOrderRules() {
  // keep takes FinishedAt as the entry's key; compare puts the later time first: with a at noon
  // and b at nine, InstantGreater(a, b) holds and a gets -1.
  return {
      .keep = [](const store::DecodedRecord& r) -> std::optional<Time> {
        return store::RecordValue<ReflectWeeklyActionItemNode>(r).FinishedAt;
      },
      .compare =
          [](const auto& a, const auto& b, const auto& /*records*/) {
            return InstantGreater(a.kept, b.kept) ? -1 : InstantGreater(b.kept, a.kept) ? 1 : 0;
          },
  };
}

// The items waited for by lower-cased outcome.
RecordOrder<bool>::Rules WaitingOrderRules() {
  using Entry = RecordOrder<bool>::Entry;
  using Records = RecordOrder<bool>::Records;
  auto outcome = [](const Records& records, const Entry& e) -> const std::string& {
    return store::RecordValue<ReflectDelegateItemListData>(*records[e.at]).Outcome;
  };
  // keep always returns true, so every record takes part and the entry carries no key; outcomes
  // are read back through records[e.at].
  return {
      .keep = [](const store::DecodedRecord&) -> std::optional<bool> { return true; },
      .compare =
          [outcome](const Entry& a, const Entry& b, const Records& records) {
            return LowerCaseKey(outcome(records, a)).compare(LowerCaseKey(outcome(records, b)));
          },
      // Each outcome lower-cased once.
      .sort =
          [outcome](std::vector<Entry>& entries, const Records& records) {
            // Pairing each entry with its lowered outcome avoids lowering both sides of every
            // comparison; ties fall back to `at`, the record's position, so equal outcomes keep a
            // fixed order.
            std::vector<std::pair<std::string, Entry>> keyed;
            keyed.reserve(entries.size());
            for (const Entry& e : entries) keyed.emplace_back(LowerCaseKey(outcome(records, e)), e);
            std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
              const int c = x.first.compare(y.first);
              return c != 0 ? c < 0 : x.second.at < y.second.at;
            });
            for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = keyed[i].second;
          },
  };
}

}  // namespace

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
          DateGroupOrder::Unit::kIsoWeek, DateGroupOrder::GroupOrder::kTextDescending)),
      weekly_actions_order_(std::make_shared<RecordOrder<Time>>(WeeklyActionsOrderRules())),
      waiting_order_(std::make_shared<RecordOrder<bool>>(WaitingOrderRules())) {
  // An empty clock from the caller is replaced here so that Now() can always call clock_.
  if (!clock_) clock_ = [] { return Time::Now(); };
}

Time ReadModel::Now() const { return clock_(); }

}  // namespace tarnwick::views
