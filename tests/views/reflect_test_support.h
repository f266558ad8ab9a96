// Helpers of the reflect and history scenario tests: times in a zone, and
// planting raw records the way an old or damaged database could hold them.
// Tree walks come from tree_walk.h.
#ifndef TARNWICK_TESTS_VIEWS_REFLECT_TEST_SUPPORT_H_
#define TARNWICK_TESTS_VIEWS_REFLECT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/time.h"
#include "harness.h"
#include "tree_walk.h"

namespace tarnwick::views::testing {

// A time in a zone given by its offset in minutes east of UTC.
inline Time At(int year, int month, int day, int hour = 12, int minute = 0,
               int offset_minutes = 0) {
  Zone zone = offset_minutes == 0 ? Zone::Utc() : Zone::Fixed(offset_minutes * 60);
  return Time::FromDate(year, month, day, hour, minute, 0, 0, zone);
}

// Stores a raw JSON record under `key`, bypassing the views.
inline void Plant(Scenario& s, std::string_view bucket, std::string_view key, Json record) {
  auto put = s.models().PutJson(bucket, key, record);
  ASSERT_TRUE(put) << put.error().Message();
}

}  // namespace tarnwick::views::testing

#endif  // TARNWICK_TESTS_VIEWS_REFLECT_TEST_SUPPORT_H_
