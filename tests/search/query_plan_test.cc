#include "search/query_plan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnwick::search::search_internal {
namespace {

// The words that leave the lists leave their bytes in the arena until those
// take half of it; then the words still listed are copied anew, and the
// lists read as before.
TEST(VocabularyTest, ReclaimsTheBytesOfWordsNoLongerListed) {
  Vocabulary vocabulary;
  auto word = [](int i) { return fmt::format("word{:06}-long-enough-to-count", i); };
  WordChanges added;
  for (int i = 0; i < 60000; ++i) added["Fnotes:" + word(i)] = {1, 1};
  ApplyWordChanges(std::move(added), vocabulary);
  const std::size_t full = vocabulary.words.Bytes();
  ASSERT_GT(full, std::size_t{1} << 20);

  WordChanges dropped;
  for (int i = 0; i < 60000; ++i) {
    if (i % 4 != 0) dropped["Fnotes:" + word(i)] = {-1, 0};
  }
  dropped["Fnotes:a-new-word"] = {2, 4};
  ApplyWordChanges(std::move(dropped), vocabulary);
  EXPECT_LT(vocabulary.words.Bytes(), full / 2);

  std::vector<std::string> want = {"a-new-word"};
  for (int i = 0; i < 60000; ++i) {
    if (i % 4 == 0) want.push_back(word(i));
  }
  std::sort(want.begin(), want.end());
  const std::vector<WordEntry>& listed = vocabulary.by_field["notes"];
  ASSERT_EQ(listed.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    ASSERT_EQ(listed[k].word, want[k]);
    EXPECT_EQ(listed[k].length, want[k].size());
  }
  EXPECT_EQ(listed.front().frequency, 2);
  EXPECT_EQ(listed.front().shards, 4u);
}

}  // namespace
}  // namespace tarnwick::search::search_internal
