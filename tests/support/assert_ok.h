// TARNWICK_ASSERT_OK(expr): asserts that a Status or Result holds no error,
// printing the expression and the error when it does.
//
//   TARNWICK_ASSERT_OK(store->Close());
#ifndef TARNWICK_TESTS_SUPPORT_ASSERT_OK_H_
#define TARNWICK_TESTS_SUPPORT_ASSERT_OK_H_

#include <gtest/gtest.h>

#define TARNWICK_ASSERT_OK(expr)                                                  \
  do {                                                                            \
    const auto& tarnwick_ok_ = (expr);                                            \
    ASSERT_TRUE(tarnwick_ok_) << #expr << ": " << tarnwick_ok_.error().Message(); \
  } while (0)

#endif  // TARNWICK_TESTS_SUPPORT_ASSERT_OK_H_
