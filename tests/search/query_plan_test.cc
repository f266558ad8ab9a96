#include "search/query_plan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "search/text_analysis.h"

namespace tarnwick::search::search_internal {
namespace {

// The optimal string alignment distance as its definition reads: the whole
// table of the distances between every two beginnings of `a` and `b`.
int TableDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Words over small alphabets, so that shared letters, near misses and swaps
// of neighbours are common: of ASCII letters (a byte per code point), with
// other letters among them, and long ones (targets beyond 64 code points,
// words beyond 128). Each word is either drawn anew or made from the target
// by a few random edits.
TEST(EditDistanceTest, AgreesWithTheWholeTable) {
  std::mt19937 rng(3);
  auto uniform = [&rng](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
  };
  const std::vector<std::vector<std::string>> alphabets = {
      {"a", "b"}, {"a", "b", "c", "d", "e"}, {"a", "é", "東", "b"}, {"x", "ÿ", "y"}};
  auto draw = [&](const std::vector<std::string>& alphabet, int size) {
    std::string word;
    for (int i = 0; i < size; ++i) word += alphabet[uniform(0, alphabet.size() - 1)];
    return word;
  };
  auto edit = [&](const std::vector<std::string>& alphabet, std::u32string word) {
    const std::u32string letters = CodePoints(draw(alphabet, 1));
    for (int edits = uniform(0, 3); edits > 0; --edits) {
      const std::size_t at = uniform(0, word.size());
      switch (uniform(0, 3)) {
        case 0:
          word.insert(at, letters);
          break;
        case 1:
          if (at < word.size()) word.erase(at, 1);
          break;
        case 2:
          if (at < word.size()) word[at] = letters[0];
          break;
        default:
          if (at + 1 < word.size()) std::swap(word[at], word[at + 1]);
          break;
      }
    }
    return word;
  };
  auto utf8 = [](const std::u32string& word) {
    std::string out;
    for (char32_t c : word) {
      for (const char* letter : {"a", "b", "c", "d", "e", "x", "y", "é", "東", "ÿ"}) {
        if (CodePoints(letter)[0] == c) out += letter;
      }
    }
    return out;
  };
  for (int trial = 0; trial < 20000; ++trial) {
    const auto& alphabet = alphabets[trial % alphabets.size()];
    const bool long_words = trial % 50 == 0;
    const std::u32string target =
        CodePoints(draw(alphabet, long_words ? uniform(60, 140) : uniform(0, 10)));
    const std::u32string word =
        uniform(0, 1) == 0
            ? edit(alphabet, target)
            : CodePoints(draw(alphabet, long_words ? uniform(60, 140) : uniform(0, 12)));
    const int max = uniform(0, 3);
    const int want = std::min(TableDistance(target, word), max + 1);
    SCOPED_TRACE(fmt::format("{} to {} within {}", utf8(target), utf8(word), max));
    EXPECT_EQ(EditDistance(target, word, max), want);
    const std::string bytes = utf8(word);
    EXPECT_EQ(EditDistanceFrom(target).To(bytes, CodePointCount(bytes), max), want);
  }
}

// One EditDistanceFrom serves many words in turn, of either kind.
TEST(EditDistanceTest, OneTargetForManyWords) {
  EditDistanceFrom from(CodePoints("grocer"));
  struct Case {
    const char* word;
    int max;
    int want;
  };
  for (const Case& c : {Case{"grocer", 2, 0}, Case{"grcoer", 2, 1}, Case{"grocér", 2, 1},
                        Case{"rgocre", 2, 2}, Case{"grace", 2, 2}, Case{"groceries", 2, 3},
                        Case{"grocers", 0, 1}, Case{"東京", 1, 2}, Case{"grocer", 0, 0}}) {
    EXPECT_EQ(from.To(c.word, CodePointCount(c.word), c.max), c.want) << c.word;
  }
}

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
