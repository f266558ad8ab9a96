#include "search/text_analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::search {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SplitWordsTest, CutsAtNonWordCharactersAndLowerCases) {
  EXPECT_THAT(SplitWords("Re: e-mail to Jo_Ann (URGENT!)"),
              ElementsAre("re", "e", "mail", "to", "jo_ann", "urgent"));
  EXPECT_THAT(SplitWords("ÜBERSEE Straße café"), ElementsAre("übersee", "straße", "café"));
  EXPECT_THAT(SplitWords("Version 2.5, 10:30"), ElementsAre("version", "2", "5", "10", "30"));
  EXPECT_THAT(SplitWords("  -- ...  "), IsEmpty());
}

TEST(SplitWordsTest, UnspacedScriptsGiveOneWordPerCharacter) {
  EXPECT_THAT(SplitWords("東京タワーを見る"),
              ElementsAre("東", "京", "タ", "ワ", "ー", "を", "見", "る"));
  // Scripts with spaces between words keep whole words.
  EXPECT_THAT(SplitWords("서울 타워"), ElementsAre("서울", "타워"));
}

TEST(SplitWordsTest, DropsOverlongWordsAndSurvivesInvalidUtf8) {
  std::string long_word(kMaxWordBytes + 1, 'x');
  EXPECT_THAT(SplitWords("keep " + long_word + " this"), ElementsAre("keep", "this"));
  EXPECT_THAT(SplitWords(std::string(kMaxWordBytes, 'y')),
              ElementsAre(std::string(kMaxWordBytes, 'y')));
  // A stray byte is read as Latin-1 rather than failing.
  EXPECT_EQ(SplitWords("caf\xE9 ok").size(), 2u);
}

TEST(LowerCaseTest, LowerCasesEveryCharacterAndKeepsTheRest) {
  EXPECT_EQ(LowerCase("Fo-O*Ä?"), "fo-o*ä?");
}

// ASCII text takes a shortcut; other text, stray bytes among it, is read
// character by character. Both count what they give, and the form that fills
// a given string leaves nothing of what it held.
TEST(CodePointsTest, ReadsEveryTextAlike) {
  struct Case {
    const char* text;
    std::u32string code_points;
  };
  std::u32string reused = U"left over from before";
  for (const Case& c :
       {Case{"", U""}, Case{"grocer", U"grocer"}, Case{"café", U"café"}, Case{"東京", U"東京"},
        Case{"caf\xE9", U"caf\u00E9"}, Case{"a\xC3", U"a\u00C3"}}) {
    EXPECT_EQ(CodePoints(c.text), c.code_points) << c.text;
    EXPECT_EQ(CodePointCount(c.text), c.code_points.size()) << c.text;
    CodePoints(c.text, reused);
    EXPECT_EQ(reused, c.code_points) << c.text;
  }
}

}  // namespace
}  // namespace tarnwick::search
