/*
 * Checks Key: building one from exactly 32 bytes or from randomness, its unpadded URL-safe base64
 * text, moves that zero the source, XOR masking, and the free Wipe helpers for byte spans and
 * strings.
 */
#include "crypto/key.h"

#include <gtest/gtest.h>

#include <utility>

#include "test_util.h"

namespace tarnwick::crypto {
namespace {

using testing::Sequence;
using testing::ToVector;

bool IsZero(ByteView bytes) {
  // Also true for an empty view, since all_of over no elements is true.
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(KeyTest, FromBytesNeedsExactly32Bytes) {
  for (std::size_t n : {0, 16, 31, 33, 64}) {
    EXPECT_FALSE(Key::FromBytes(Bytes(n, 1))) << n;
  }
  Result<Key> key = Key::FromBytes(Sequence(32, 0));
  ASSERT_TRUE(key);
  EXPECT_EQ(ToVector(key->Bytes()), Sequence(32, 0));
}

TEST(KeyTest, RandomKeysDiffer) {
  Result<Key> a = Key::Random();
  Result<Key> b = Key::Random();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->Equals(*b));
  // A random key must differ from another random key and must not be all zero bytes.
  EXPECT_FALSE(IsZero(a->Bytes()));
}

TEST(KeyTest, StringIsUnpaddedUrlSafeBase64) {
  Key key = *Key::FromBytes(Sequence(32, 0));
  // Thirty-two bytes are 256 bits, which unpadded base64 writes as 43 characters.
  EXPECT_EQ(key.String(), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  Key high = *Key::FromBytes(Bytes(32, 0xfb));
  EXPECT_EQ(high.String(), "-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s");
}

TEST(KeyTest, MoveHandsOverAndZeroesTheSource) {
  Key a = *Key::FromBytes(Sequence(32, 1));
  Key b(std::move(a));
  // Reading a moved-from Key is deliberate: the move must leave 32 zero bytes behind, not a copy
  // of the key.
  EXPECT_TRUE(IsZero(a.Bytes()));  // NOLINT(bugprone-use-after-move): checked on purpose
  EXPECT_EQ(ToVector(b.Bytes()), Sequence(32, 1));
  // Default-constructed, so the move assignment below writes into an existing Key.
  Key c;
  c = std::move(b);
  EXPECT_TRUE(IsZero(b.Bytes()));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(ToVector(c.Bytes()), Sequence(32, 1));
}

TEST(KeyTest, XorMaskAndWipe) {
  Key key = *Key::FromBytes(Sequence(32, 0));
  Key mask = *Key::FromBytes(Bytes(32, 0xff));
  key.XorMask(mask);
  // Byte i becomes i XOR 0xff; for example, byte 2 becomes 0xfd. Applying the same mask again
  // restores the original bytes.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(key.Bytes()[i], 0xff ^ i);
  key.XorMask(mask);
  EXPECT_EQ(ToVector(key.Bytes()), Sequence(32, 0));
  key.Wipe();
  EXPECT_TRUE(IsZero(key.Bytes()));
}

TEST(KeyTest, WipeBytesAndText) {
  Bytes bytes = Sequence(10, 1);
  Wipe(bytes);
  EXPECT_EQ(bytes, Bytes(10, 0));
  Wipe(std::span<std::uint8_t>());  // nothing to do, no crash

  std::string text = "a rather long secret password text";
  // The pointer and size are taken before Wipe, so the old characters can be inspected after the
  // string is cleared.
  const char* storage = text.data();
  std::size_t size = text.size();
  Wipe(text);
  EXPECT_TRUE(text.empty());
  // clear() keeps the buffer, so the old characters can be checked.
  EXPECT_TRUE(IsZero(ByteView(reinterpret_cast<const std::uint8_t*>(storage), size)));
}

}  // namespace
}  // namespace tarnwick::crypto
