/*
 * Checks the password-protected key file: its byte layout, reading from bytes, a stream or a path,
 * Argon2id cost limits, recovering the content key, password changes and atomic writes. Golden
 * rebuilds a reference file from libargon2 and libsodium directly. Tests compare it with fixed
 * hex, open it through KeyData, then flip, truncate or patch it with With to reach each refusal.
 * The limits probed are iterations from 1 to 64, memory of at least 8 KiB per thread and at most
 * 256 MiB, and memory times passes of at most 262144 KiB-passes. Write tests list the directory to
 * prove no temporary file is left.
 */
#include "crypto/keydata.h"

#include <argon2.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/log_capture.h"
#include "test_util.h"

namespace tarnwick::crypto {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::LogCapture;
using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;
using testing::Hex;
using testing::Sequence;
using testing::ToHex;
using testing::ToVector;

// Small Argon2id costs the format allows, so the tests stay fast.
constexpr Argon2Params kTestParams{1, 32, 4};

// RFC 9106, section 5.3: Argon2id with secret and associated data. Pins the
// library the key file relies on.
TEST(Argon2Test, Rfc9106Argon2idVector) {
  Bytes password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04), tag(32);
  argon2_context ctx{};
  ctx.out = tag.data();
  ctx.outlen = static_cast<std::uint32_t>(tag.size());
  ctx.pwd = password.data();
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = salt.data();
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = secret.data();
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = ad.data();
  ctx.adlen = static_cast<std::uint32_t>(ad.size());
  ctx.t_cost = 3;
  ctx.m_cost = 32;
  ctx.lanes = 4;
  ctx.threads = 4;
  ctx.version = ARGON2_VERSION_13;
  // argon2_ctx is used because the vector sets a secret and associated data, which the context
  // struct carries.
  ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
  EXPECT_EQ(ToHex(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// The golden key file, built here from the raw primitives (libargon2's
// general entry point, libsodium's hashes and AEAD) with a fixed nonce.
struct Golden {
  std::string password = "correct horse battery staple";
  Bytes content_key = Sequence(32, 0xc0);
  std::uint8_t version = 2;
  std::int64_t millis = 1700000000123;  // 2023-11-14T22:13:20.123Z
  Bytes salt = Sequence(32, 0xa0);
  Bytes nonce = Sequence(24, 0x40);

  Bytes Build() const {
    Bytes header;
    // Appends v in big-endian order using size bytes, highest byte first; for example,
    // put(iterations, 4) with 1 gives 00 00 00 01.
    auto put = [&](std::uint64_t v, int size) {
      for (int s = 8 * (size - 1); s >= 0; s -= 8) header.push_back((v >> s) & 0xff);
    };
    // Header widths in order: version 1, millis 8, iterations 4, memory 4, threads 1, salt length
    // 4, ciphertext length 4. That makes 26 bytes, so the salt starts at offset 26.
    put(version, 1);
    put(static_cast<std::uint64_t>(millis), 8);
    put(kTestParams.iterations, 4);
    put(kTestParams.memory_kib, 4);
    put(kTestParams.threads, 1);
    put(salt.size(), 4);
    // The stored ciphertext field is the nonce, the sealed 32-byte content key and its 16-byte
    // tag, taken as one field: 24 + 32 + 16 = 72.
    put(24 + 32 + 16, 4);

    // The user key is Argon2id of the password over the salt with the test costs. Lanes and
    // threads both take the single threads field.
    Bytes user_key(32);
    argon2_context ctx{};
    ctx.out = user_key.data();
    ctx.outlen = 32;
    ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.t_cost = kTestParams.iterations;
    ctx.m_cost = kTestParams.memory_kib;
    ctx.lanes = ctx.threads = kTestParams.threads;
    ctx.version = ARGON2_VERSION_13;
    EXPECT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);

    // Associated data: SHA-512 over the SHA-256 of six elements, the five
    // numbers as 8 big-endian bytes each, then the salt.
    Bytes inner;
    auto add = [&](const std::uint8_t* p, std::size_t n) {
      unsigned char h[32];
      crypto_hash_sha256(h, p, n);
      inner.insert(inner.end(), h, h + 32);
    };
    // Each number is hashed as 8 bytes whatever its width in the header, so threads, stored as one
    // byte, is widened here.
    auto add_number = [&](std::uint64_t v) {
      std::uint8_t b[8];
      for (int i = 7; i >= 0; --i, v >>= 8) b[i] = v & 0xff;
      add(b, 8);
    };
    add_number(version);
    add_number(static_cast<std::uint64_t>(millis));
    add_number(kTestParams.iterations);
    add_number(kTestParams.memory_kib);
    add_number(kTestParams.threads);
    // The salt is the sixth element. The two length fields and the nonce are not part of the
    // associated data.
    add(salt.data(), salt.size());
    Bytes ad(64);
    crypto_hash_sha512(ad.data(), inner.data(), inner.size());

    // Sealing the 32-byte content key under the user key gives 32 ciphertext bytes plus the tag.
    // The output length is not needed, hence the nullptr.
    Bytes sealed(32 + 16);
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), nullptr, content_key.data(), 32,
                                               ad.data(), ad.size(), nullptr, nonce.data(),
                                               user_key.data());
    // 26 header bytes + 32 salt + 24 nonce + 48 sealed bytes = 130, the size the tests assert.
    Bytes file = header;
    file.insert(file.end(), salt.begin(), salt.end());
    file.insert(file.end(), nonce.begin(), nonce.end());
    file.insert(file.end(), sealed.begin(), sealed.end());
    return file;
  }
};

// The golden file's bytes, kept here so that a change of the format, or of
// how the test builds it, shows at once.
const char kGoldenHex[] =
    // version, timestamp, iterations, memory, threads, salt and ciphertext lengths
    "020000018bcfe5687b0000000100000020040000002000000048"
    // salt
    "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
    // nonce
    "404142434445464748494a4b4c4d4e4f5051525354555657"
    // sealed content key and tag
    "c7b687ca48dd32fc74f77acf2e67639c4518169b26c4d5226131b59dee847658867501d0f5846a5ef6e4b418ec03f9"
    "7f";

ByteView Pw(const std::string& text) { return AsBytes(text); }

void WriteBytes(const std::string& path, ByteView bytes) {
  // Truncates any earlier file at path, so bytes from a longer previous write cannot remain.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBytes(const std::string& path) { return ToVector(AsBytes(ReadFile(path))); }

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops each test early unless libsodium starts and the TempDir has a path.
    ASSERT_GE(sodium_init(), 0);
    ASSERT_FALSE(dir_.path().empty());
  }

  std::string Path(const std::string& name = "data.key") const { return dir_.File(name); }

  // Lists the names in the test directory, unsorted. Tests compare the exact contents to catch
  // leftovers such as temporary files.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename());
    }
    return names;
  }

  TempDir dir_;
};

TEST_F(KeyFileTest, GoldenFileOpensWithItsPassword) {
  Golden golden;
  const Bytes bytes = golden.Build();
  ASSERT_EQ(bytes.size(), 130u);
  EXPECT_EQ(ToHex(bytes), kGoldenHex);
  WriteBytes(Path(), bytes);

  // Reading by path goes through the same parsing as ParseKeyData, so each field must come back as
  // Golden wrote it.
  Result<KeyData> data = GetKeyDataFromFile(Path());
  ASSERT_TRUE(data) << data.error().Message();
  EXPECT_EQ(data->Version, 2);
  EXPECT_EQ(data->Timestamp.UnixSeconds(), 1700000000);
  EXPECT_EQ(data->Timestamp.Nanosecond(), 123000000);
  // Parsed timestamps come back in the local zone.
  EXPECT_TRUE(data->Timestamp.GetZone().IsLocal());
  EXPECT_EQ(data->Iterations, 1u);
  EXPECT_EQ(data->Memory, 32u);
  EXPECT_EQ(data->Threads, 4);
  EXPECT_EQ(data->Salt, golden.salt);
  EXPECT_EQ(data->Ciphertext.size(), 72u);
  // Encode turns the parsed record back into the identical 130 bytes.
  EXPECT_EQ(data->Encode(), bytes);

  // Opening twice checks that GetContentKey leaves the record usable for another call.
  for (int i = 0; i < 2; ++i) {
    Result<Key> key = data->GetContentKey(Pw(golden.password));
    ASSERT_TRUE(key) << key.error().Message();
    EXPECT_EQ(ToVector(key->Bytes()), golden.content_key);
  }
  // Wrong passwords here differ by one dropped character, by being empty, or by capitalisation.
  // Each must fail as an authentication failure, not as a format error.
  for (std::string wrong : {"correct horse battery stapl", "", "Correct horse battery staple"}) {
    Result<Key> key = data->GetContentKey(Pw(wrong));
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().Is(ErrAuthenticationFailed)) << key.error().Message();
  }
}

TEST_F(KeyFileTest, EveryChangedByteFails) {
  Golden golden;
  const Bytes bytes = golden.Build();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    Bytes changed = bytes;
    changed[i] ^= 0x01;
    Result<KeyData> data = ParseKeyData(changed);
    // A flip in a length or cost field can make parsing refuse the file. Any flip the parser
    // accepts must still keep the content key shut, so no byte goes unchecked.
    if (!data) continue;  // refused when read: fine
    Result<Key> key = data->GetContentKey(Pw(golden.password));
    EXPECT_FALSE(key) << "byte " << i << " still opens";
  }
}

// Reads the bytes the three ways a key file can be read.
std::vector<Result<KeyData>> ReadAllWays(ByteView bytes, const std::string& path) {
  // Parses from a view, from an istream and from a file at path, so each expectation is checked
  // for all three readers. The file at path is overwritten on each call.
  std::vector<Result<KeyData>> results;
  results.push_back(ParseKeyData(bytes));
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  results.push_back(GetKeyDataFromReader(in));
  WriteBytes(path, bytes);
  results.push_back(GetKeyDataFromFile(path));
  return results;
}

TEST_F(KeyFileTest, EveryTruncationFails) {
  const Bytes bytes = Golden().Build();
  // Field starts: a cut there ends the input between fields.
  const std::vector<std::size_t> boundaries = {0, 1, 9, 13, 17, 18, 22, 26, 58};
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // A cut at 58, before the single 72-byte nonce-and-ciphertext field, ends input cleanly. A cut
    // at 82, inside that field, is unexpected.
    bool between = std::find(boundaries.begin(), boundaries.end(), n) != boundaries.end();
    for (const Result<KeyData>& r : ReadAllWays(ByteView(bytes).first(n), Path())) {
      ASSERT_FALSE(r) << "cut at " << n;
      EXPECT_TRUE(r.error().Is(between ? ErrEndOfInput : ErrUnexpectedEndOfInput))
          << "cut at " << n << ": " << r.error().Message();
    }
  }
  // Bytes after the ciphertext are not read.
  Bytes longer = bytes;
  // The three trailing bytes are ignored by all readers, and Encode gives back the original 130
  // bytes.
  longer.insert(longer.end(), {1, 2, 3});
  for (const Result<KeyData>& r : ReadAllWays(longer, Path())) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Encode(), bytes);
  }
}

// The bytes with a big-endian number of `size` bytes put at `offset`.
Bytes With(Bytes bytes, std::size_t offset, std::uint64_t value, int size) {
  // Writes value big-endian into the copy, lowest byte last; With(b, 18, 1025, 4) puts 00 00 04 01
  // at offsets 18 to 21.
  for (int i = size - 1; i >= 0; --i, value >>= 8) {
    bytes[offset + static_cast<std::size_t>(i)] = value & 0xff;
  }
  return bytes;
}

TEST_F(KeyFileTest, AbsurdLengthsAndCostsAreRefusedBeforeUse) {
  const Bytes golden = Golden().Build();
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Patch offsets follow the header: 9 iterations, 13 memory, 17 threads, 18 salt length, 22
  // ciphertext length. Golden has 4 threads and 32 KiB, so 31 KiB falls below 4 × 8, and 255
  // threads would need 2040 KiB.
  const Case refused[] = {
      {"salt length 2^32-1", With(golden, 18, 0xffffffff, 4)},
      {"salt length 1025", With(golden, 18, 1025, 4)},
      {"ciphertext length 2^32-1", With(golden, 22, 0xffffffff, 4)},
      {"ciphertext length 1025", With(golden, 22, 1025, 4)},
      {"iterations 0", With(golden, 9, 0, 4)},
      {"iterations 65", With(golden, 9, 65, 4)},
      {"iterations 2^32-1", With(golden, 9, 0xffffffff, 4)},
      {"threads 0", With(golden, 17, 0, 1)},
      {"memory 0", With(golden, 13, 0, 4)},
      {"memory below 8 KiB per thread", With(golden, 13, 31, 4)},
      {"memory above 1 GiB", With(golden, 13, 1024 * 1024 + 1, 4)},
      {"memory 2^32-1", With(golden, 13, 0xffffffff, 4)},
      {"memory above 256 MiB", With(golden, 13, kMaxMemoryKiB + 1, 4)},
      {"255 threads in 32 KiB", With(golden, 17, 255, 1)},
      // Each field in its range, but too much work together.
      {"1 GiB times 64 passes", With(With(golden, 13, 1024 * 1024, 4), 9, 64, 4)},
      {"256 MiB times 2 passes", With(With(golden, 13, 256 * 1024, 4), 9, 2, 4)},
      {"4 MiB and 1 KiB times 64 passes", With(With(golden, 13, 4097, 4), 9, 64, 4)},
  };
  for (const Case& c : refused) {
    // Each case must fail as ErrInvalidKeyData in all three readers. Because the length cases fail
    // this way and not as end of input, lengths are checked before their bytes are read.
    for (const Result<KeyData>& r : ReadAllWays(c.bytes, Path())) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().Is(ErrInvalidKeyData)) << c.name << ": " << r.error().Message();
    }
  }
  // At the limits the file reads (its key then fails to open, as the costs
  // are part of the associated data).
  EXPECT_TRUE(ParseKeyData(With(golden, 9, 64, 4)));
  // 256 MiB with 1 pass, and 4096 KiB with 64 passes, both come to 262144 KiB-passes, the largest
  // product accepted.
  EXPECT_TRUE(ParseKeyData(With(golden, 13, 256 * 1024, 4)));
  EXPECT_TRUE(ParseKeyData(With(With(golden, 13, 4096, 4), 9, 64, 4)));
  // 255 threads need 255 × 8 = 2040 KiB, which is exactly enough.
  EXPECT_TRUE(ParseKeyData(With(With(golden, 17, 255, 1), 13, 255 * 8, 4)));
  // A 1 KiB length is allowed; the bytes must then be there.
  Result<KeyData> big_salt = ParseKeyData(With(golden, 18, 1024, 4));
  ASSERT_FALSE(big_salt);
  EXPECT_TRUE(big_salt.error().Is(ErrUnexpectedEndOfInput));
}

// A key file written with the costs the application uses reads back and
// opens. One flipped bit in its iterations or memory field either stays
// within a few times the usual work or is refused before anything is
// derived: a damaged file never makes an unlock take seconds and gigabytes.
TEST_F(KeyFileTest, TheApplicationsCostsReadAndFlippedCostBitsStayBounded) {
  const std::string password = "correct horse";
  // Uses the costs from kDefaultArgon2Params; read back, they are 65536 KiB and 1 pass.
  Result<KeyData> data = NewKeyDataFromPassword(Pw(password), kDefaultArgon2Params);
  ASSERT_TRUE(data) << data.error().Message();
  ASSERT_TRUE(data->WriteFile(Path()));
  Result<KeyData> read = GetKeyDataFromFile(Path());
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->Memory, 65536u);
  EXPECT_EQ(read->Iterations, 1u);
  EXPECT_TRUE(read->GetContentKey(Pw(password)));
  const Bytes bytes = ReadBytes(Path());

  struct Case {
    const char* name;
    std::size_t offset;  // of the big-endian 4-byte field
    int bit;
    bool reads;
  };
  // Starting from 65536 KiB and 1 pass: memory bit 17 gives 196608 KiB, while bit 18 gives 327680,
  // over the 256 MiB cap. Iterations bit 1 gives 3 passes and 196608 KiB-passes, while bit 2 gives
  // 5 passes and 327680, over the 262144 product.
  const Case cases[] = {
      {"memory bit 17: 192 MiB", 13, 17, true},
      {"memory bit 18: 320 MiB", 13, 18, false},
      {"memory bit 19: 576 MiB", 13, 19, false},
      {"memory bit 20: 1 GiB and 64 MiB", 13, 20, false},
      {"memory bit 31", 13, 31, false},
      {"memory bit 0: 64 MiB and 1 KiB", 13, 0, true},
      {"iterations bit 1: 3 passes", 9, 1, true},
      {"iterations bit 2: 5 passes", 9, 2, false},
      {"iterations bit 5: 33 passes", 9, 5, false},
      {"iterations bit 31", 9, 31, false},
  };
  for (const Case& c : cases) {
    Bytes flipped = bytes;
    // Bit b of a 4-byte big-endian field lives in byte offset + 3 − b/8, at bit b % 8. Memory bit
    // 17, for example, changes byte 14 with mask 0x02.
    flipped[c.offset + 3 - c.bit / 8] ^= static_cast<std::uint8_t>(1u << (c.bit % 8));
    Result<KeyData> r = ParseKeyData(flipped);
    ASSERT_EQ(r.has_value(), c.reads) << c.name;
    if (!r) {
      EXPECT_TRUE(r.error().Is(ErrInvalidKeyData)) << c.name << ": " << r.error().Message();
    }
  }

  // A record in memory with hostile costs fails before deriving, with the
  // error naming the work asked for when each field alone is in range.
  KeyData hostile = *read;
  // Fields set directly skip parsing, so GetContentKey must check the costs itself. 1 GiB is over
  // the memory cap, and 262144 KiB with 64 passes is within each field's limit but over the
  // product.
  for (const auto& [memory, passes] :
       {std::pair{1024u * 1024u, 64u}, std::pair{kMaxMemoryKiB, 64u}}) {
    hostile.Memory = memory;
    hostile.Iterations = passes;
    Result<Key> key = hostile.GetContentKey(Pw(password));
    ASSERT_FALSE(key) << memory;
    EXPECT_TRUE(key.error().Is(ErrInvalidKeyData)) << key.error().Message();
  }
  // hostile still holds the loop's last pair, 262144 KiB and 64 passes, which the message names.
  Result<Key> key = hostile.GetContentKey(Pw(password));
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Message(),
            "invalid key data: argon2id cost of 262144 KiB times 64 passes above 262144 "
            "KiB-passes");
  // WriteFile refuses a record that reading would refuse.
  EXPECT_FALSE(hostile.WriteFile(Path()));
}

TEST_F(KeyFileTest, UnusableRecordsFailWithoutDeriving) {
  Golden golden;
  KeyData data = *ParseKeyData(golden.Build());
  struct Case {
    const char* name;
    KeyData data;
    const Error* want;
  };
  // Each copy breaks one field in memory, and GetContentKey must catch it before running Argon2id.
  KeyData short_ct = data, short_salt = data, zero_iter = data, empty = data, odd_key = data;
  short_ct.Ciphertext.resize(23);
  short_salt.Salt.resize(7);
  zero_iter.Iterations = 0;
  empty.Ciphertext.clear();
  Case cases[] = {
      {"ciphertext shorter than a nonce", short_ct, &ErrCiphertextTooShort},
      {"empty ciphertext", empty, &ErrCiphertextTooShort},
      {"salt shorter than 8 bytes", short_salt, &ErrInvalidKeyData},
      {"zero iterations", zero_iter, &ErrInvalidKeyData},
  };
  for (const Case& c : cases) {
    Result<Key> key = c.data.GetContentKey(Pw(golden.password));
    ASSERT_FALSE(key) << c.name;
    EXPECT_TRUE(key.error().Is(*c.want)) << c.name << ": " << key.error().Message();
  }
  // A record that reading would refuse is not written either.
  EXPECT_FALSE(zero_iter.WriteFile(Path()));
  // The fixture directory starts empty, so an empty listing shows that no temporary or partial
  // file was left.
  EXPECT_TRUE(Entries().empty());
}

TEST_F(KeyFileTest, VersionOneFileOpensAndIsRewrittenAsVersionTwo) {
  Golden golden;
  // The version byte is part of the associated data, so the version 1 file is sealed under version
  // 1 and still opens.
  golden.version = 1;
  WriteBytes(Path(), golden.Build());
  KeyData data = *GetKeyDataFromFile(Path());
  EXPECT_EQ(data.Version, 1);
  ASSERT_EQ(ToVector(data.GetContentKey(Pw(golden.password))->Bytes()), golden.content_key);
  // Changing the password re-seals the record at the current version. The written file therefore
  // starts with 2 and keeps its 130-byte size.
  ASSERT_TRUE(data.UpdateUserKey(Pw(golden.password), Pw("new"), kTestParams));
  ASSERT_TRUE(data.WriteFile(Path()));
  Bytes written = ReadBytes(Path());
  ASSERT_EQ(written.size(), 130u);
  EXPECT_EQ(written[0], 2);
  // The content key survives both the password change and the version change.
  EXPECT_EQ(ToVector(GetKeyDataFromFile(Path())->GetContentKey(Pw("new"))->Bytes()),
            golden.content_key);
}

TEST_F(KeyFileTest, NewRecordWritesA130ByteFileThatOpens) {
  const std::string password = "s3cret";
  Result<KeyData> data = NewKeyDataFromPassword(Pw(password), kTestParams);
  ASSERT_TRUE(data) << data.error().Message();
  EXPECT_EQ(data->Version, kKeyDataVersion);
  EXPECT_EQ(data->Salt.size(), 32u);
  ASSERT_TRUE(data->WriteFile(Path()));

  Bytes bytes = ReadBytes(Path());
  ASSERT_EQ(bytes.size(), 130u);
  EXPECT_EQ(bytes[0], 2);
  // Bytes 18 to 25 hold the salt length 0x20 = 32 and the ciphertext length 0x48 = 72.
  EXPECT_EQ(ToHex(ByteView(bytes).subspan(18, 8)), "0000002000000048");
  struct stat st;
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  // The key file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"data.key"});  // no temporary file left

  Key in_memory = *data->GetContentKey(Pw(password));
  KeyData read = *GetKeyDataFromFile(Path());
  Key from_file = *read.GetContentKey(Pw(password));
  EXPECT_TRUE(in_memory.Equals(from_file));
  // A trailing space makes a different password.
  EXPECT_FALSE(read.GetContentKey(Pw("s3cret ")));

  // Two records from the same password hold different salts and content keys.
  KeyData other = *NewKeyDataFromPassword(Pw(password), kTestParams);
  EXPECT_NE(other.Salt, data->Salt);
  EXPECT_FALSE(other.GetContentKey(Pw(password))->Equals(in_memory));
}

TEST_F(KeyFileTest, EmptyPasswordWorks) {
  KeyData data = *NewKeyDataFromPassword({}, kTestParams);
  // An empty password is accepted, and a single space must not match it.
  EXPECT_TRUE(data.GetContentKey({}));
  EXPECT_FALSE(data.GetContentKey(Pw(" ")));
}

TEST_F(KeyFileTest, TimestampKeepsMilliseconds) {
  for (std::int64_t nanos : {1700000000123456789LL, -1500000000LL, 0LL}) {
    KeyData data = *NewKeyData(kTestParams);
    // A UTC zone is set here, but reading gives back local time, as checked below.
    data.Timestamp = Time::FromUnixNano(nanos, Zone::Utc());
    KeyData read = *ParseKeyData(data.Encode());
    // Floors to whole milliseconds, also below zero: −1500000000 ns gives (−1500000000 − 999999) /
    // 1000000 = −1500 ms, and −1500000001 ns would give −1501 ms.
    std::int64_t millis = nanos >= 0 ? nanos / 1000000 : (nanos - 999999) / 1000000;
    EXPECT_TRUE(read.Timestamp.Equal(Time::FromUnixNano(millis * 1000000))) << nanos;
    EXPECT_TRUE(read.Timestamp.GetZone().IsLocal());
    // The associated data sees only the milliseconds.
    EXPECT_EQ(read.HashByteVector(), data.HashByteVector()) << nanos;
  }
}

TEST_F(KeyFileTest, ChangingThePasswordKeepsTheContentKey) {
  Golden golden;
  KeyData data = *ParseKeyData(golden.Build());
  const Bytes old_salt = data.Salt;
  const Time old_time = data.Timestamp;

  // These costs differ from Golden's, so the test can see that the change stores them.
  constexpr Argon2Params kOther{2, 64, 2};
  ASSERT_TRUE(data.UpdateUserKey(Pw(golden.password), Pw("new password"), kOther));
  EXPECT_EQ(ToVector(data.GetContentKey(Pw("new password"))->Bytes()), golden.content_key);
  EXPECT_TRUE(data.GetContentKey(Pw(golden.password)).error().Is(ErrAuthenticationFailed));
  EXPECT_NE(data.Salt, old_salt);
  // The change draws a new salt and stamps a new timestamp; only the content key carries over.
  EXPECT_TRUE(data.Timestamp.After(old_time));
  EXPECT_EQ(data.Iterations, 2u);
  EXPECT_EQ(data.Memory, 64u);
  EXPECT_EQ(data.Threads, 2);

  // Written and read back, it still opens with the new password.
  ASSERT_TRUE(data.WriteFile(Path()));
  EXPECT_EQ(ToVector(GetKeyDataFromFile(Path())->GetContentKey(Pw("new password"))->Bytes()),
            golden.content_key);
}

TEST_F(KeyFileTest, FailedPasswordChangeLeavesTheRecordAlone) {
  Golden golden;
  KeyData data = *ParseKeyData(golden.Build());
  const Bytes before = data.Encode();
  // A wrong old password fails as an authentication error. Comparing Encode before and after shows
  // that no field changed.
  Status s = data.UpdateUserKey(Pw("wrong"), Pw("new"), kTestParams);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrAuthenticationFailed));
  EXPECT_EQ(data.Encode(), before);
  // Refused costs for the new record: also unchanged.
  s = data.UpdateUserKey(Pw(golden.password), Pw("new"), Argon2Params{0, 32, 4});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrInvalidKeyData));
  EXPECT_EQ(data.Encode(), before);
}

TEST_F(KeyFileTest, WriteFileReplacesAtomicallyAndCleansUp) {
  KeyData first = *NewKeyDataFromPassword(Pw("one"), kTestParams);
  KeyData second = *NewKeyDataFromPassword(Pw("two"), kTestParams);
  // The second write replaces the first in place, and only data.key remains in the directory.
  ASSERT_TRUE(first.WriteFile(Path()));
  ASSERT_TRUE(second.WriteFile(Path()));
  EXPECT_EQ(ReadBytes(Path()), second.Encode());
  EXPECT_EQ(Entries(), std::vector<std::string>{"data.key"});

  // A path without a directory part writes into the working directory.
  fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  Status relative = first.WriteFile("data.key");
  // Restores the working directory before asserting, so a failure does not leave later tests
  // running inside the temporary directory.
  fs::current_path(cwd);
  ASSERT_TRUE(relative);
  EXPECT_EQ(ReadBytes(Path()), first.Encode());

  // Failures leave the old file and no temporary file behind.
  fs::create_directory(Path("occupied"));
  // "occupied" holds "inner", so it is not empty, and no write may replace it.
  fs::create_directory(Path("occupied/inner"));
  EXPECT_FALSE(second.WriteFile(Path("occupied")));          // a directory is in the way
  EXPECT_FALSE(second.WriteFile(Path("missing/data.key")));  // no such directory
  // The trailing slash makes the path name a directory, not a file.
  EXPECT_FALSE(second.WriteFile(Path("occupied/")));         // names a directory
  std::vector<std::string> entries = Entries();
  // Directory iteration order is unspecified, hence the sort.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"data.key", "occupied"}));
  EXPECT_EQ(ReadBytes(Path()), first.Encode());
}

// WriteFileAt writes through the open directory: its path moved away and
// another directory put there when the write begins, the key file lands in
// the directory opened, under a temporary name that IsTemporaryKeyFileName
// knows until its rename, and the stages come in order.
TEST_F(KeyFileTest, WriteFileAtLandsInTheOpenDirectory) {
  KeyData data = *NewKeyDataFromPassword(Pw("pw"), kTestParams);
  // The directory is opened first, so WriteFileAt is given this descriptor as well as the path
  // string of the same directory.
  const int dir_fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  const std::string away = dir_.path() + ".away";
  std::vector<KeyFileWriteStage> stages;
  std::vector<std::string> temporary;
  Status written = data.WriteFileAt(dir_fd, "data.key", dir_.path(), [&](KeyFileWriteStage stage) {
    stages.push_back(stage);
    if (stage == KeyFileWriteStage::kBegin) {
      // At kBegin the directory moves to ".away" and a new empty one is made at the old path. A
      // write that resolved the path again would land in the new one.
      fs::rename(dir_.path(), away);
      fs::create_directory(dir_.path());
    }
    if (stage == KeyFileWriteStage::kSynced) {
      // By kSynced the temporary file has been written and synced but not yet renamed. It should
      // be the only entry in the moved directory.
      for (const auto& e : fs::directory_iterator(away)) temporary.push_back(e.path().filename());
    }
  });
  ::close(dir_fd);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(stages,
            (std::vector<KeyFileWriteStage>{KeyFileWriteStage::kBegin, KeyFileWriteStage::kCreated,
                                            KeyFileWriteStage::kWritten, KeyFileWriteStage::kSynced,
                                            KeyFileWriteStage::kRenamed}));
  ASSERT_EQ(temporary.size(), 1u);
  EXPECT_TRUE(IsTemporaryKeyFileName(temporary[0])) << temporary[0];
  // The new directory at the old path stays empty: nothing was written through the path.
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(ReadBytes(away + "/data.key"), data.Encode());
  // TempDir's own path now names the new directory, so the moved one is removed here.
  fs::remove_all(away);
}

TEST(KeyDataTest, TemporaryKeyFileNames) {
  struct Case {
    const char* name;
    bool temporary;
  };
  // A temporary name is the base, a dash and a decimal number from 0 to 4294967295. It has no
  // leading zero, sign or trailing text, but "0" itself counts.
  const Case cases[] = {
      {"data.key-0", true},
      {"data.key-7", true},
      {"data.key-3721094856", true},
      {"data.key-4294967295", true},
      {"data.key", false},
      {"data.key-", false},
      {"data.key-01", false},
      {"data.key-4294967296", false},
      {"data.key-12345678901", false},
      {"data.key-12a", false},
      {"data.key--1", false},
      {"data.key-+1", false},
      {"data.key-1 ", false},
      {"data.key.bak", false},
      {"xdata.key-12", false},
      {"data.keys-12", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTemporaryKeyFileName(c.name), c.temporary) << c.name;
  // The second argument replaces the default base "data.key".
  EXPECT_TRUE(IsTemporaryKeyFileName("other.key-12", "other.key"));
  EXPECT_FALSE(IsTemporaryKeyFileName("data.key-12", "other.key"));
}

TEST_F(KeyFileTest, ReadingSomethingElseFailsCleanly) {
  Result<KeyData> missing = GetKeyDataFromFile(Path());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrKeyFileNotFound));
  // The message names the path that was asked for.
  EXPECT_EQ(missing.error().Message(), "key file not found: " + Path());

  fs::create_directory(Path("dir.key"));
  EXPECT_FALSE(GetKeyDataFromFile(Path("dir.key")));
  // A FIFO must neither block the open nor be read.
  ASSERT_EQ(::mkfifo(Path("fifo.key").c_str(), 0600), 0);
  Result<KeyData> fifo = GetKeyDataFromFile(Path("fifo.key"));
  ASSERT_FALSE(fifo);
  // The FIFO exists, so its failure must not be reported as a missing file.
  EXPECT_FALSE(fifo.error().Is(ErrKeyFileNotFound));
}

// Nothing here logs: no password, key or key-file byte can reach a log line.
TEST_F(KeyFileTest, KeyOperationsLogNothing) {
  LogCapture log;
  KeyData data = *NewKeyDataFromPassword(Pw("pw"), kTestParams);
  EXPECT_TRUE(data.WriteFile(Path()));
  EXPECT_TRUE(GetKeyDataFromFile(Path())->GetContentKey(Pw("pw")));
  EXPECT_FALSE(data.GetContentKey(Pw("wrong")));
  // After this change the password is "new", so the next change with "pw" fails.
  EXPECT_TRUE(data.UpdateUserKey(Pw("pw"), Pw("new"), kTestParams));
  EXPECT_FALSE(data.UpdateUserKey(Pw("pw"), Pw("new"), kTestParams));
  // 50 bytes end inside the salt, which spans offsets 26 to 57, so parsing fails.
  EXPECT_FALSE(ParseKeyData(ByteView(data.Encode()).first(50)));
  // Successes and failures alike must leave the capture empty.
  EXPECT_TRUE(log.Lines().empty());
}

TEST(KeyDataTest, NewRecordDefaultsAndParameterChecks) {
  Result<KeyData> data = NewKeyData();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->Version, 2);
  EXPECT_EQ(data->Iterations, 1u);
  EXPECT_EQ(data->Memory, 65536u);
  EXPECT_EQ(data->Threads, 4);
  EXPECT_EQ(data->Salt.size(), 32u);
  EXPECT_TRUE(data->Ciphertext.empty());
  // The new record is stamped at creation, so its timestamp lies within a minute of now.
  EXPECT_LT(Time::Now().Sub(data->Timestamp), kMinute);

  struct Case {
    Argon2Params params;
    bool ok;
  };
  // Each group probes one limit from both sides. Memory must be at least 8 KiB per thread, so 7
  // KiB, and 2039 KiB with 255 threads, fail. Iterations must be 1 to 64, and memory at most
  // 262144 KiB. The product must be at most 262144 KiB-passes: 4096 × 64 and 65536 × 4 pass, 4097
  // × 64 and 65536 × 5 fail.
  for (const Case& c :
       {Case{{1, 8, 1}, true}, Case{{1, 256 * 1024, 255}, true}, Case{{64, 4096, 255}, true},
        Case{{4, 64 * 1024, 4}, true}, Case{{0, 64, 1}, false}, Case{{65, 64, 1}, false},
        Case{{1, 64, 0}, false}, Case{{1, 7, 1}, false}, Case{{1, 2039, 255}, false},
        Case{{1, 256 * 1024 + 1, 1}, false}, Case{{64, 4097, 1}, false},
        Case{{5, 64 * 1024, 4}, false}, Case{{64, 1024 * 1024, 4}, false}}) {
    EXPECT_EQ(CheckArgon2Params(c.params).has_value(), c.ok)
        << c.params.iterations << " " << c.params.memory_kib << " " << int{c.params.threads};
    // NewKeyData must accept and refuse exactly the costs that CheckArgon2Params does.
    EXPECT_EQ(NewKeyData(c.params).has_value(), c.ok);
  }
}

}  // namespace
}  // namespace tarnwick::crypto
