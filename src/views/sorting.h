// Sorting rules shared by the queries.
//
//  - Text is compared byte by byte (unsigned bytes, a proper prefix first):
//    ByteLess, which is also what std::string's operator< does.
//  - Without regard to case: both sides go through the Unicode lower-case
//    mapping first and are then compared byte by byte: LowerCaseKey,
//    LowerLess. "Home" and "home" are equal keys.
//  - Times are compared as instants, whatever their zone: InstantLess.
//  - Sorts are not stable: entries with equal keys come out in no defined
//    order. Without a sort, lists keep the bucket's key order (the order in
//    which items and projects were created).
//
// SortByKey computes each entry's key once, which matters for the
// lower-case keys:
//
//   SortByKey(rows, [](const Row& r) { return LowerCaseKey(r.Outcome); });
//   SortByKey(rows, [](const Row& r) { return r.StartsAt; }, InstantLess);
#ifndef TARNWICK_VIEWS_SORTING_H_
#define TARNWICK_VIEWS_SORTING_H_

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"

namespace tarnwick::views {

// `text` with the Unicode lower-case mapping applied to each character.
std::string LowerCaseKey(std::string_view text);

inline bool ByteLess(std::string_view a, std::string_view b) { return a < b; }
bool LowerLess(std::string_view a, std::string_view b);
inline bool InstantLess(const Time& a, const Time& b) { return a.Before(b); }
// Latest first.
inline bool InstantGreater(const Time& a, const Time& b) { return a.After(b); }

// Sorts `items` by `key(item)` under `less` (not stable).
template <typename T, typename KeyFn, typename Less = std::less<>>
void SortByKey(std::vector<T>& items, KeyFn key, Less less = {}) {
  using Key = std::decay_t<decltype(key(items.front()))>;
  std::vector<std::pair<Key, std::size_t>> order;
  order.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) order.emplace_back(key(items[i]), i);
  std::sort(order.begin(), order.end(),
            [&less](const auto& a, const auto& b) { return less(a.first, b.first); });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (auto& [k, i] : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// Sorts texts (identifiers of groups named by their text, for example) by
// their lower-cased form.
void SortByLowerCase(std::vector<std::string>& texts);

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_SORTING_H_
