// Helpers of the status-count tests: a view database that lacks one of the
// view buckets, as a damaged or foreign "models.db" could.
#ifndef TARNWICK_TESTS_VIEWS_STATUS_SUPPORT_H_
#define TARNWICK_TESTS_VIEWS_STATUS_SUPPORT_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "harness.h"
#include "store/keel_database.h"

namespace tarnwick::views::testing {

// A zone an hour east of UTC, without summer time.
inline const Zone kPlusOne = Zone::Fixed(3600);

// A bucket owner by name alone.
struct NamedBucket final : store::Createable {
  explicit NamedBucket(std::string name) : name(std::move(name)) {}
  std::string BucketName() const override { return name; }
  std::string name;
};

// A new view database file in the scenario's directory with the bucket of
// every wired view except `missing`.
inline Result<std::shared_ptr<store::KeelDatabase>> DatabaseWithout(Scenario& s,
                                                                    std::string_view missing) {
  auto db = store::NewKeelDatabase(s.dir() + "/without-" + std::string(missing) + ".db");
  if (!db) return std::unexpected(db.error());
  std::vector<NamedBucket> names;
  names.reserve(kViewCount);
  for (int n = 1; n <= kViewCount; ++n) {
    auto* view = dynamic_cast<BucketView*>(s.view(n).get());
    if (view != nullptr && view->BucketName() != missing) names.emplace_back(view->BucketName());
  }
  std::vector<const store::Createable*> buckets;
  for (const auto& name : names) buckets.push_back(&name);
  if (auto created = (*db)->Create(buckets); !created) return std::unexpected(created.error());
  return std::shared_ptr<store::KeelDatabase>(std::move(*db));
}

}  // namespace tarnwick::views::testing

#endif  // TARNWICK_TESTS_VIEWS_STATUS_SUPPORT_H_
