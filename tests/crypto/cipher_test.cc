/*
 * Checks the crypto/cipher layer against fixed vectors and its own rules. It covers the sealed
 * form used by Encrypt and Decrypt, how HashByteVector and PairDigest digest a list of elements,
 * and how ChachaCipher, NullCipherPtr and CipherSlot choose and use keys. The known-answer test
 * compares libsodium's XChaCha20-Poly1305 output with published values, then feeds the same bytes
 * through Decrypt, which pins the nonce-ciphertext-tag layout. Other tests flip bytes, shorten
 * inputs or change keys and expect typed errors. The last test swaps the slot's cipher from the
 * main thread while three threads seal and open.
 */
#include "crypto/cipher.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace tarnwick::crypto {
namespace {

using testing::Hex;
using testing::Sequence;
using testing::ToHex;

// draft-irtf-cfrg-xchacha, appendix A.3.1.
const std::string kVectorPlaintext =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
    "future, sunscreen would be it.";
const Bytes kVectorAad = Hex("50515253c0c1c2c3c4c5c6c7");
const Bytes kVectorKey = Sequence(32, 0x80);
const Bytes kVectorNonce = Sequence(24, 0x40);
const Bytes kVectorCiphertext =
    Hex("bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
        "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
        "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
        "21f9664c97637da9768812f615c68b13b52e");
const Bytes kVectorTag = Hex("c0875924c1c7987947deafd8780acf49");

// Builds the layout Decrypt reads: the 24-byte nonce, then the ciphertext, then the 16-byte tag. A
// sealed message is therefore always 40 bytes longer than its plaintext.
Bytes VectorSealed() {
  Bytes sealed = kVectorNonce;
  sealed.insert(sealed.end(), kVectorCiphertext.begin(), kVectorCiphertext.end());
  sealed.insert(sealed.end(), kVectorTag.begin(), kVectorTag.end());
  return sealed;
}

TEST(SealTest, XChaChaKnownAnswer) {
  // sodium_init must not return a negative value before the raw libsodium call below; a negative
  // result means the library could not start.
  ASSERT_GE(sodium_init(), 0);
  // The primitive itself gives the draft's output...
  Bytes out(kVectorPlaintext.size() + kTagSize);
  unsigned long long out_len = 0;
  // The nullptr is the unused secret-nonce argument of libsodium's AEAD interface.
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out.data(), &out_len, AsBytes(kVectorPlaintext).data(), kVectorPlaintext.size(),
      kVectorAad.data(), kVectorAad.size(), nullptr, kVectorNonce.data(), kVectorKey.data());
  EXPECT_EQ(ToHex(out), ToHex(kVectorCiphertext) + ToHex(kVectorTag));
  // ...and our sealed form is nonce, ciphertext, tag.
  Result<Bytes> plain = Decrypt(kVectorKey, VectorSealed(), kVectorAad);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(std::string(plain->begin(), plain->end()), kVectorPlaintext);
}

TEST(SealTest, EveryChangedByteFailsAuthentication) {
  const Bytes sealed = VectorSealed();
  // Flipping the low bit of each byte in turn reaches every nonce, ciphertext and tag byte. Each
  // flip must fail as ErrAuthenticationFailed, not just with any error.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes changed = sealed;
    changed[i] ^= 0x01;
    Result<Bytes> r = Decrypt(kVectorKey, changed, kVectorAad);
    ASSERT_FALSE(r) << "byte " << i;
    EXPECT_TRUE(r.error().Is(ErrAuthenticationFailed));
  }
  Bytes other_key = kVectorKey;
  other_key[31] ^= 1;
  Bytes other_aad = kVectorAad;
  other_aad.push_back(0);
  // The right sealed bytes are tried with a key one bit off, with associated data that has an
  // extra zero byte, and with no associated data. Each must fail with the exact message text, so
  // the wording is part of the checked behaviour.
  for (const auto& [key, aad] : {std::pair{other_key, kVectorAad}, std::pair{kVectorKey, other_aad},
                                 std::pair{kVectorKey, Bytes()}}) {
    Result<Bytes> r = Decrypt(key, sealed, aad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "chacha20poly1305: message authentication failed");
  }
}

TEST(SealTest, RoundTripsWithFreshNonces) {
  const Bytes key = Sequence(32, 1);
  const Bytes aad = Hex("0102");
  // The sizes sit on both sides of the 64-byte ChaCha20 block and include empty plaintext. Each
  // seal draws a fresh nonce, so sealing the same input twice gives different bytes, and both must
  // open.
  for (std::size_t n : {0, 1, 63, 64, 65, 1000}) {
    Bytes plain = Sequence(n, 7);
    Result<Bytes> a = Encrypt(key, plain, aad);
    Result<Bytes> b = Encrypt(key, plain, aad);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), n + kSealOverhead);
    EXPECT_NE(*a, *b) << "two seals of the same data must differ";
    EXPECT_EQ(*Decrypt(key, *a, aad), plain);
    EXPECT_EQ(*Decrypt(key, *b, aad), plain);
  }
}

TEST(SealTest, ShortInputAndBadKeysFailCleanly) {
  const Bytes key = Sequence(32, 1);
  struct Case {
    std::size_t size;
    const Error& want;
  };
  // Anything shorter than the 24-byte nonce is refused as too short. From 24 bytes on the length
  // check passes, even with no room for a tag, and the failure is reported as authentication; the
  // 24 and 39 cases show this.
  for (const Case& c : {Case{0, ErrCiphertextTooShort}, Case{23, ErrCiphertextTooShort},
                        Case{24, ErrAuthenticationFailed}, Case{39, ErrAuthenticationFailed}}) {
    Result<Bytes> r = Decrypt(key, Bytes(c.size, 0), {});
    ASSERT_FALSE(r) << c.size;
    EXPECT_TRUE(r.error().Is(c.want)) << c.size << ": " << r.error().Message();
  }
  // Keys of 0, 16, 31 and 33 bytes are refused by both calls. Decrypt gets 60 bytes, so its length
  // check cannot be the thing that fails.
  for (std::size_t n : {0, 16, 31, 33}) {
    Result<Bytes> e = Encrypt(Bytes(n, 1), Bytes(5, 0), {});
    Result<Bytes> d = Decrypt(Bytes(n, 1), Bytes(60, 0), {});
    ASSERT_FALSE(e || d);
    EXPECT_EQ(e.error().Message(), "chacha20poly1305: bad key length");
    EXPECT_TRUE(d.error().Is(ErrBadKeyLength));
  }
}

// Reference for HashByteVector computed directly with libsodium. It takes the SHA-256 of each
// part, concatenates the digests, then takes SHA-512 of that; two parts feed 64 bytes to the outer
// hash.
Bytes Sha512OfSha256s(std::initializer_list<std::string_view> parts) {
  Bytes inner;
  for (std::string_view p : parts) {
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(p.data()), p.size());
    inner.insert(inner.end(), h, h + sizeof h);
  }
  Bytes out(crypto_hash_sha512_BYTES);
  crypto_hash_sha512(out.data(), inner.data(), inner.size());
  return out;
}

TEST(HashByteVectorTest, DigestOfDigestsWithBoundaries) {
  // SHA-512 of empty input.
  EXPECT_EQ(ToHex(HashByteVector({})),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  // "ab"+"c", "a"+"bc" and "abc" all concatenate to the same text, yet hashing each element
  // separately keeps their digests apart.
  Digest ab_c = HashByteVector({AsBytes("ab"), AsBytes("c")});
  Digest a_bc = HashByteVector({AsBytes("a"), AsBytes("bc")});
  Digest abc = HashByteVector({AsBytes("abc")});
  EXPECT_NE(ab_c, a_bc);
  EXPECT_NE(ab_c, abc);
  EXPECT_NE(a_bc, abc);
  EXPECT_EQ(testing::ToVector(ab_c), Sha512OfSha256s({"ab", "c"}));
  EXPECT_EQ(testing::ToVector(abc), Sha512OfSha256s({"abc"}));
  // An empty element still counts.
  EXPECT_NE(HashByteVector({AsBytes("a")}), HashByteVector({AsBytes("a"), AsBytes("")}));
  // A std::vector of views must give the same digest as the braced list.
  std::vector<ByteView> list = {AsBytes("ab"), AsBytes("c")};
  EXPECT_EQ(HashByteVector(list), ab_c);
}

TEST(HashByteVectorTest, PairDigestEqualsTheTwoElementList) {
  // The cases include empty elements and an embedded NUL, which the explicit length of 4 keeps
  // inside the string_view.
  const std::string_view pairs[][2] = {
      {"ab", "c"},
      {"", ""},
      {"ClarifyItemDetail", ""},
      {"", "key"},
      {"OrganizeEngageItemTree", "6f1d7a52-3c7e-4d8e-9a51-0b3c8f2d4e61"},
      {"b", std::string_view("k\0ey", 4)},
  };
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(std::string(first) + "/" + std::string(second));
    // PairDigest does the work for the first element once, so With only adds the second. The
    // result must equal the two-element HashByteVector exactly.
    PairDigest prefix(AsBytes(first));
    EXPECT_EQ(prefix.With(AsBytes(second)), HashByteVector({AsBytes(first), AsBytes(second)}));
    // The same prefix serves any number of seconds.
    EXPECT_EQ(prefix.With(AsBytes("x")), HashByteVector({AsBytes(first), AsBytes("x")}));
  }
}

// Each seed gives a key set built from 32 copies of that byte, so MakeSet(1) and MakeSet(2) hold
// different keys.
std::shared_ptr<KeySet> MakeSet(std::uint8_t seed) { return *NewKeySetFromBytes(Bytes(32, seed)); }

TEST(CipherTest, NullCipherPassesDataThrough) {
  // The null cipher returns its input unchanged and ignores the associated data on both sides, as
  // the mismatched "a" and "something else" show.
  CipherPtr null = NullCipherPtr();
  const Bytes data = Sequence(10, 3);
  Result<Bytes> sealed = null->Encrypt(data, AsBytes("a"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, data);
  EXPECT_EQ(*null->Decrypt(*sealed, AsBytes("something else")), data);
  EXPECT_EQ(*null->Encrypt({}, {}), Bytes());
}

TEST(CipherTest, ChachaCipherSealsEachRecordUnderItsOwnKey) {
  auto set = MakeSet(1);
  ChachaCipher cipher(set);
  // Two associated-data digests that differ only in the record's key name.
  Digest ad_a = HashByteVector({AsBytes("Bucket"), AsBytes("key-a")});
  Digest ad_b = HashByteVector({AsBytes("Bucket"), AsBytes("key-b")});
  const Bytes data = Sequence(100, 0);

  Result<Bytes> sealed = cipher.Encrypt(data, ad_a);
  ASSERT_TRUE(sealed);
  // A record seal adds the same fixed overhead as the free Encrypt function.
  EXPECT_EQ(sealed->size(), data.size() + kSealOverhead);
  EXPECT_EQ(*cipher.Decrypt(*sealed, ad_a), data);
  // The record key is HKDF of the store key set with the associated data as
  // info: files written by one build open in the next.
  Key record_key = *set->DeriveKey(ad_a);
  EXPECT_EQ(*Decrypt(record_key.Bytes(), *sealed, ad_a), data);

  // Moved to another key, read with another key set, or changed: no plaintext.
  Bytes changed = *sealed;
  // Offset 30 lies past the 24-byte nonce, so this changes a ciphertext byte.
  changed[30] ^= 4;
  struct Case {
    const char* name;
    Result<Bytes> result;
  };
  // Each result is computed once, when the array is built. "too short" passes 20 bytes, fewer than
  // a nonce.
  Case cases[] = {
      {"other associated data", cipher.Decrypt(*sealed, ad_b)},
      {"other key set", ChachaCipher(MakeSet(2)).Decrypt(*sealed, ad_a)},
      {"changed byte", cipher.Decrypt(changed, ad_a)},
      {"too short", cipher.Decrypt(ByteView(*sealed).first(20), ad_a)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.result) << c.name;
  }
  // Read with NullCipher it is just opaque bytes.
  EXPECT_EQ(*NullCipherPtr()->Decrypt(*sealed, ad_a), *sealed);
}

TEST(CipherTest, ChachaCipherWithoutUsableKeysFails) {
  // With no key set there is nothing to derive a record key from, so both calls fail instead of
  // passing the data through.
  EXPECT_FALSE(ChachaCipher(nullptr).Encrypt(Bytes(3, 0), {}));
  EXPECT_FALSE(ChachaCipher(nullptr).Decrypt(Bytes(50, 0), {}));
  auto set = MakeSet(4);
  ChachaCipher cipher(set);
  Bytes sealed = *cipher.Encrypt(Bytes(3, 0), {});
  // After Wipe, the same cipher refuses new seals and also data it sealed earlier. It reports
  // ErrKeySetWiped rather than an authentication failure.
  set->Wipe();
  Result<Bytes> e = cipher.Encrypt(Bytes(3, 0), {});
  Result<Bytes> d = cipher.Decrypt(sealed, {});
  ASSERT_FALSE(e || d);
  EXPECT_TRUE(e.error().Is(ErrKeySetWiped));
  EXPECT_TRUE(d.error().Is(ErrKeySetWiped));
}

TEST(CipherSlotTest, StartsWithNullCipherAndResetsToIt) {
  CipherSlot slot;
  // An empty slot and a slot Set to nullptr both hand out the shared NullCipherPtr instance,
  // compared here by pointer.
  EXPECT_EQ(slot.Get(), NullCipherPtr());
  auto chacha = std::make_shared<ChachaCipher>(MakeSet(1));
  slot.Set(chacha);
  EXPECT_EQ(slot.Get(), chacha);
  slot.Set(nullptr);
  EXPECT_EQ(slot.Get(), NullCipherPtr());
}

// Readers and writers keep working while another thread swaps the cipher:
// each operation takes one cipher and uses it throughout.
TEST(CipherSlotTest, SwappingWhileInUse) {
  CipherSlot slot;
  // The nullptr entry makes the main thread switch the slot back to the null cipher too. That
  // cipher still round-trips, since it passes data through.
  std::vector<CipherPtr> ciphers = {std::make_shared<ChachaCipher>(MakeSet(1)),
                                    std::make_shared<ChachaCipher>(MakeSet(2)), nullptr};
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> operations{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 3; ++t) {
    users.emplace_back([&, t] {
      const Bytes data = Sequence(64, static_cast<std::uint8_t>(t));
      Digest ad = HashByteVector({AsBytes("Events"), AsBytes(std::to_string(t))});
      // Workers keep going until the swapping is done and, between them, at least 300 operations
      // have run. The check therefore covers some minimum work even if the swaps finish first.
      while (!stop.load() || operations.load() < 300) {
        // One Get per iteration: sealing and opening with the same pointer is what makes the round
        // trip hold. A second Get could return a cipher under another key set.
        CipherPtr cipher = slot.Get();
        Result<Bytes> sealed = cipher->Encrypt(data, ad);
        // A failed seal is carried into opened, so it counts as a failure.
        Result<Bytes> opened = sealed ? cipher->Decrypt(*sealed, ad) : sealed;
        if (!opened || *opened != data) ++failures;
        ++operations;
      }
    });
  }
  // The 300 Set calls cycle through the first key set, the second key set and nullptr in turn.
  for (int i = 0; i < 300; ++i) slot.Set(ciphers[static_cast<std::size_t>(i) % ciphers.size()]);
  stop = true;
  for (auto& u : users) u.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace tarnwick::crypto
