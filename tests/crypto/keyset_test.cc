#include "crypto/keyset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/hkdf.h"
#include "crypto/labels.h"
#include "test_util.h"

namespace tarnwick::crypto {
namespace {

using testing::Sequence;
using testing::ToVector;

// HKDF-SHA256 of `ikm` with no salt and `info`, 32 bytes: what DeriveKey is
// meant to compute, from the RFC-pinned primitives.
Bytes Hkdf(ByteView ikm, ByteView info) {
  Bytes out(32);
  EXPECT_TRUE(HkdfSha256Expand(HkdfSha256Extract({}, ikm), info, out));
  return out;
}

Bytes Derive(KeySet& set, std::string_view info) {
  Result<Key> key = set.DeriveKey(AsBytes(info));
  EXPECT_TRUE(key) << (key ? "" : key.error().Message());
  return key ? ToVector(key->Bytes()) : Bytes();
}

bool Contains(ByteView haystack, ByteView needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

TEST(KeySetTest, NewKeySetTakesTheKeyAndKeepsItMasked) {
  const Bytes plain = Sequence(32, 0x30);
  Key key = *Key::FromBytes(plain);
  Result<std::shared_ptr<KeySet>> set = NewKeySet(std::move(key));
  ASSERT_TRUE(set);
  // The caller's storage no longer holds the key.
  EXPECT_EQ(ToVector(key.Bytes()), Bytes(32, 0));  // NOLINT(bugprone-use-after-move)
  // Nor does any byte range of the set itself.
  ByteView object(reinterpret_cast<const std::uint8_t*>(set->get()), sizeof(KeySet));
  EXPECT_FALSE(Contains(object, plain));
  // Nor the extract of the key, nor the HMAC state keyed with it, which the
  // set keeps for its derivations.
  Key prk = HkdfSha256Extract({}, plain);
  HkdfSha256Prepared expand = HkdfSha256Prepare(prk);
  EXPECT_FALSE(Contains(object, prk.Bytes()));
  EXPECT_FALSE(Contains(object, ByteView(expand).first(32)));
  EXPECT_FALSE(Contains(object, ByteView(expand).subspan(104, 32)));
  // Yet the key is there, and derivations use it.
  EXPECT_EQ(ToVector((*set)->Bytes()->Bytes()), plain);
  EXPECT_EQ(Derive(**set, "info"), Hkdf(plain, AsBytes("info")));
  EXPECT_FALSE(Contains(object, plain));
  EXPECT_FALSE(Contains(object, prk.Bytes()));
}

// Record keys are what the stored files were sealed with: HKDF of the plain
// key, whatever the length of the info (the hash block boundaries around the
// HMAC's 64-byte key block included), the 64-byte record digests among them.
TEST(KeySetTest, RecordKeysEqualTheHkdfOfThePlainKey) {
  const Bytes plain = Sequence(32, 0x41);
  auto set = *NewKeySetFromBytes(plain);
  auto store = *set->DeriveKeySet(AsBytes(kViewDatabaseKeyLabel));
  const Bytes store_key = Hkdf(plain, AsBytes(kViewDatabaseKeyLabel));
  const Digest digest = HashByteVector({AsBytes("ClarifyItemDetail"), AsBytes("item-1")});
  const Bytes infos[] = {
      {},
      Sequence(1, 9),
      Sequence(54, 1),
      Sequence(55, 2),
      Sequence(56, 3),
      Sequence(63, 4),
      Sequence(64, 5),
      Sequence(65, 6),
      Bytes(digest.begin(), digest.end()),
      Sequence(200, 7),
  };
  for (const Bytes& info : infos) {
    SCOPED_TRACE(info.size());
    EXPECT_EQ(Derive(*set, AsText(info)), Hkdf(plain, info));
    EXPECT_EQ(Derive(*store, AsText(info)), Hkdf(store_key, info));
  }
}

TEST(KeySetTest, FromBytesPadsShortInputAndCutsLongInput) {
  Bytes sixteen = Sequence(16, 1);
  Bytes padded = sixteen;
  padded.resize(32, 0);
  Bytes forty = Sequence(40, 1);
  auto short_set = *NewKeySetFromBytes(sixteen);
  auto padded_set = *NewKeySetFromBytes(padded);
  auto long_set = *NewKeySetFromBytes(forty);
  auto first32_set = *NewKeySetFromBytes(ByteView(forty).first(32));
  EXPECT_EQ(Derive(*short_set, "x"), Derive(*padded_set, "x"));
  EXPECT_EQ(Derive(*long_set, "x"), Derive(*first32_set, "x"));
  EXPECT_NE(Derive(*short_set, "x"), Derive(*long_set, "x"));
  // The input is left as it was; wiping it is the caller's business.
  EXPECT_EQ(forty, Sequence(40, 1));
}

TEST(KeySetTest, DerivationIsHkdfAndChains) {
  const Bytes plain = Sequence(32, 0x80);
  auto set = *NewKeySetFromBytes(plain);
  EXPECT_EQ(Derive(*set, "label"), Derive(*set, "label"));
  EXPECT_NE(Derive(*set, "label"), Derive(*set, "other"));
  EXPECT_EQ(Derive(*set, "label"), Hkdf(plain, AsBytes("label")));
  EXPECT_EQ(Derive(*set, ""), Hkdf(plain, {}));

  // A derived set derives HKDF(y) of HKDF(x) of the plain key.
  Result<std::shared_ptr<KeySet>> child = set->DeriveKeySet(AsBytes("x"));
  ASSERT_TRUE(child);
  EXPECT_EQ(Derive(**child, "y"), Hkdf(Hkdf(plain, AsBytes("x")), AsBytes("y")));
  // The parent is unchanged by deriving.
  EXPECT_EQ(ToVector(set->Bytes()->Bytes()), plain);
}

// Holds tells the set's own key from every other, one differing bit
// included, and holds nothing once wiped.
TEST(KeySetTest, HoldsOnlyItsOwnKey) {
  const Bytes plain = Sequence(32, 0x21);
  auto set = *NewKeySetFromBytes(plain);
  EXPECT_TRUE(set->Holds(*Key::FromBytes(plain)));
  for (std::size_t byte : {std::size_t{0}, std::size_t{17}, std::size_t{31}}) {
    Bytes changed = plain;
    changed[byte] ^= 0x01;
    EXPECT_FALSE(set->Holds(*Key::FromBytes(changed))) << byte;
  }
  EXPECT_FALSE(set->Holds(Key()));
  // The set stays masked and usable.
  EXPECT_EQ(ToVector(set->Bytes()->Bytes()), plain);
  set->Wipe();
  EXPECT_FALSE(set->Holds(*Key::FromBytes(plain)));
  EXPECT_FALSE(set->Holds(Key()));
}

TEST(KeySetTest, WipedSetRefusesToDerive) {
  auto set = *NewKeySetFromBytes(Sequence(32, 5));
  auto child = *set->DeriveKeySet(AsBytes("store"));
  set->Wipe();
  ByteView object(reinterpret_cast<const std::uint8_t*>(set.get()), sizeof(KeySet));
  EXPECT_FALSE(Contains(object, Sequence(32, 5)));
  Result<Key> derived = set->DeriveKey(AsBytes("store"));
  Result<Key> plain = set->Bytes();
  Result<std::shared_ptr<KeySet>> derived_set = set->DeriveKeySet(AsBytes("store"));
  ASSERT_FALSE(derived || plain || derived_set);
  EXPECT_TRUE(derived.error().Is(ErrKeySetWiped));
  EXPECT_TRUE(plain.error().Is(ErrKeySetWiped));
  EXPECT_TRUE(derived_set.error().Is(ErrKeySetWiped));
  // Sets derived earlier live on: locking wipes the content key set while the
  // store key sets stay in use.
  EXPECT_EQ(Derive(*child, "record").size(), 32u);
}

TEST(KeySetTest, ConcurrentDerivationsAgree) {
  auto set = *NewKeySetFromBytes(Sequence(32, 9));
  const Bytes expected = Hkdf(Sequence(32, 9), AsBytes("record"));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        Result<Key> key = set->DeriveKey(AsBytes("record"));
        if (!key || ToVector(key->Bytes()) != expected) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(KeySetTest, StoreLabelsAreDistinctAndFixedInLength) {
  EXPECT_EQ(kEventStoreKeyLabel.size(), 15u);
  EXPECT_EQ(kViewDatabaseKeyLabel.size(), 12u);
  EXPECT_EQ(kSettingsDatabaseKeyLabel.size(), 21u);
  std::set<std::string_view> labels = {kEventStoreKeyLabel, kViewDatabaseKeyLabel,
                                       kSettingsDatabaseKeyLabel, kCommandLogKeyLabel};
  EXPECT_EQ(labels.size(), 4u);
  // Each label gives its store keys of its own.
  auto content = *NewKeySetFromBytes(Sequence(32, 3));
  std::set<Bytes> keys;
  for (std::string_view label : labels) {
    auto store = *content->DeriveKeySet(AsBytes(label));
    keys.insert(Derive(*store, "same record"));
  }
  EXPECT_EQ(keys.size(), 4u);
}

}  // namespace
}  // namespace tarnwick::crypto
