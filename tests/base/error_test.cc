/*
 * Tests for Error values: identity comes from the sentinel an error was made from, and Is()
 * matches it through WithDetail, Wrap and Joined, while the message is built by prefixing the
 * wrapper's text and ": ". A user text attached with WithText leaves message and identity alone
 * and stays reachable through any outer wrap or join.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/user_text.h"

namespace tarnwick {
namespace {

// A second sentinel, distinct from ErrDataNotFound, so the checks can show that Is() matches one
// identity and not just any error.
const Error kOther = Error::Sentinel("other");

TEST(ErrorTest, WrappingKeepsCausesRecognisable) {
  Error missing = Error::WithDetail(ErrDataNotFound, "abc");
  EXPECT_EQ(missing.Message(), "failed to find data: abc");
  EXPECT_TRUE(missing.Is(ErrDataNotFound));
  EXPECT_FALSE(missing.Is(kOther));

  Error outer = Error::Wrap("failed to load item", missing);
  EXPECT_EQ(outer.Message(), "failed to load item: failed to find data: abc");
  EXPECT_TRUE(outer.Is(ErrDataNotFound));
  // Is runs only from the outside in: the wrapper matches its cause, but the cause never matches
  // the wrapper.
  EXPECT_TRUE(outer.Is(missing));
  EXPECT_FALSE(missing.Is(outer));
}

TEST(ErrorTest, SameTextIsNotSameError) {
  // Same text as ErrDataNotFound, yet Is fails, so identity does not come from the message; a
  // plain copy, in contrast, keeps it.
  Error look_alike("failed to find data");
  EXPECT_FALSE(look_alike.Is(ErrDataNotFound));
  Error copy = ErrDataNotFound;
  EXPECT_TRUE(copy.Is(ErrDataNotFound));
}

TEST(ErrorTest, JoinedKeepsEveryCause) {
  Error e = Error::Joined("two things failed", {ErrDataNotFound, kOther});
  EXPECT_TRUE(e.Is(ErrDataNotFound));
  EXPECT_TRUE(e.Is(kOther));
  // A joined error formats as its own message alone, without the causes' texts.
  EXPECT_EQ(fmt::format("{}", e), "two things failed");
}

// A user text rides along with the error: the message and the identity are
// the error's own, and wrapping (or joining) keeps the text reachable from
// the outside, the nearest one first.
TEST(ErrorTest, AUserTextStaysReachableThroughWrapping) {
  constexpr TextKey kAt{"test.at", "wrong at {{.Position}}"};
  constexpr TextKey kOuter{"test.outer", "outer"};
  Error plain = Error::WithDetail(kOther, "wrong at 3");
  EXPECT_EQ(plain.Text(), nullptr);

  Error told = Error::WithText(plain, UserText::Of(kAt, {{"Position", "3"}}));
  EXPECT_EQ(told.Message(), "other: wrong at 3");
  EXPECT_TRUE(told.Is(kOther));
  EXPECT_TRUE(told.SameIdentity(plain));
  ASSERT_NE(told.Text(), nullptr);
  EXPECT_EQ(told.Text()->key, "test.at");
  EXPECT_EQ(told.Text()->English(), "wrong at 3");

  // In the join only the second cause carries a text, and it is still found.
  for (const Error& outer : {Error::Wrap("search", told), Error::Joined("both", {plain, told})}) {
    SCOPED_TRACE(outer.Message());
    ASSERT_NE(outer.Text(), nullptr);
    EXPECT_EQ(outer.Text()->key, "test.at");
  }
  // A text attached further out takes precedence over the one inside.
  Error retold = Error::WithText(Error::Wrap("search", told), UserText::Of(kOuter));
  EXPECT_EQ(retold.Text()->key, "test.outer");
}

}  // namespace
}  // namespace tarnwick
