/*
 * Checks HKDF-SHA256 extract and expand against the three SHA-256 cases of RFC 5869. It also
 * checks the prepared form that yields one 32-byte key, the rule that an empty salt acts as 32
 * zero bytes, and the output-length limit of expand.
 */
#include "crypto/hkdf.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace tarnwick::crypto {
namespace {

using testing::Hex;
using testing::Sequence;
using testing::ToHex;

struct HkdfVector {
  const char* name;
  Bytes ikm, salt, info;
  std::size_t length;
  const char* prk;
  const char* okm;
};

// RFC 5869, appendix A, test cases 1 to 3 (SHA-256).
TEST(HkdfTest, Rfc5869Vectors) {
  const HkdfVector vectors[] = {
      {"basic", Bytes(22, 0x0b), Sequence(13, 0x00), Sequence(10, 0xf0), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"long inputs", Sequence(80, 0x00), Sequence(80, 0x60), Sequence(80, 0xb0), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
       "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"no salt, no info",
       Bytes(22, 0x0b),
       {},
       {},
       42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const HkdfVector& v : vectors) {
    SCOPED_TRACE(v.name);
    // The pseudorandom key from the extract step is compared on its own before expand uses it.
    Key prk = HkdfSha256Extract(v.salt, v.ikm);
    EXPECT_EQ(ToHex(prk.Bytes()), v.prk);
    Bytes okm(v.length);
    ASSERT_TRUE(HkdfSha256Expand(prk, v.info, okm));
    EXPECT_EQ(ToHex(okm), v.okm);
    // The prepared form gives the first 32 bytes of the same output.
    Key first = HkdfSha256ExpandKey(HkdfSha256Prepare(prk), v.info);
    EXPECT_EQ(ToHex(first.Bytes()), std::string(v.okm).substr(0, 64));
  }
}

TEST(HkdfTest, EmptySaltEqualsThirtyTwoZeroBytes) {
  Bytes ikm = Sequence(32, 7);
  EXPECT_TRUE(HkdfSha256Extract({}, ikm).Equals(HkdfSha256Extract(Bytes(32, 0), ikm)));
}

TEST(HkdfTest, ExpandLimit) {
  Key prk = HkdfSha256Extract({}, Bytes(32, 1));
  Bytes longest(kHkdfSha256MaxOutput);
  EXPECT_TRUE(HkdfSha256Expand(prk, {}, longest));
  // One byte past the limit must fail. The 0xaa fill, checked on the next lines, shows that a
  // failed expand leaves the output buffer untouched.
  Bytes too_long(kHkdfSha256MaxOutput + 1, 0xaa);
  EXPECT_FALSE(HkdfSha256Expand(prk, {}, too_long));
  EXPECT_EQ(too_long, Bytes(kHkdfSha256MaxOutput + 1, 0xaa));
  // A shorter output is a prefix of a longer one.
  Bytes shorter(40);
  // Output length only truncates: 40 bytes must equal the start of the longest output from the
  // same PRK and info.
  ASSERT_TRUE(HkdfSha256Expand(prk, {}, shorter));
  EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), longest.begin()));
}

}  // namespace
}  // namespace tarnwick::crypto
