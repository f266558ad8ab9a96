#include "base/error.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

const Error kOther = Error::Sentinel("other");

TEST(ErrorTest, WrappingKeepsCausesRecognisable) {
  Error missing = Error::WithDetail(ErrDataNotFound, "abc");
  EXPECT_EQ(missing.Message(), "failed to find data: abc");
  EXPECT_TRUE(missing.Is(ErrDataNotFound));
  EXPECT_FALSE(missing.Is(kOther));

  Error outer = Error::Wrap("failed to load item", missing);
  EXPECT_EQ(outer.Message(), "failed to load item: failed to find data: abc");
  EXPECT_TRUE(outer.Is(ErrDataNotFound));
  EXPECT_TRUE(outer.Is(missing));
  EXPECT_FALSE(missing.Is(outer));
}

TEST(ErrorTest, SameTextIsNotSameError) {
  Error look_alike("failed to find data");
  EXPECT_FALSE(look_alike.Is(ErrDataNotFound));
  Error copy = ErrDataNotFound;
  EXPECT_TRUE(copy.Is(ErrDataNotFound));
}

TEST(ErrorTest, JoinedKeepsEveryCause) {
  Error e = Error::Joined("two things failed", {ErrDataNotFound, kOther});
  EXPECT_TRUE(e.Is(ErrDataNotFound));
  EXPECT_TRUE(e.Is(kOther));
  EXPECT_EQ(fmt::format("{}", e), "two things failed");
}

}  // namespace
}  // namespace tarnwick
