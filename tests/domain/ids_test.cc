/*
 * Checks the order-preserving base64 text used for ids and serials: every length round-trips, text
 * order matches byte order, characters outside the alphabet fail with a message, and spare bits of
 * a final group are dropped. Ids are 22 characters built from a version 7 UUID. The generator
 * takes an injected millisecond clock, so tests can freeze, advance or rewind time and check that
 * each new id still sorts after the last. Serials are 64-bit counters written as eleven
 * characters, and their text order follows numeric order.
 */
#include "domain/ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

// The sixteen characters a NewId may begin with and the sixteen it may end with, as ShapeOfNewIds
// checks.
constexpr std::string_view kIdFirst = "FGHIJKLMNOPQRSTU";
constexpr std::string_view kIdLast = "26AEIMQUYbfjnrvz";

TEST(SortedBase64Test, EncodesAndDecodesEveryLength) {
  std::vector<uint8_t> bytes;
  // Lengths 0 to 19 cover every remainder of bytes over a three-byte group, including empty input.
  // The byte pushed at the end of each pass sets the next length.
  for (int n = 0; n < 20; ++n) {
    std::string text = SortedBase64Encoding.Encode(bytes);
    EXPECT_EQ(text.size(), Base64Encoding::EncodedLen(bytes.size()));
    auto back = SortedBase64Encoding.Decode(text);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, bytes);
    bytes.push_back(static_cast<uint8_t>(n * 37 + 11));
  }
}

TEST(SortedBase64Test, TextOrderFollowsByteOrder) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> a(9), b(9);
    for (auto& x : a) x = static_cast<uint8_t>(rng());
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    // The comma operator copies a into b and then flips the lowest bit of b's last byte, so a
    // third of the pairs differ only in their least significant bit.
    if (i % 3 == 0) b = a, b[8] ^= 1;  // differ in the last byte only
    EXPECT_EQ(a < b, SortedBase64Encoding.Encode(a) < SortedBase64Encoding.Encode(b));
  }
}

TEST(SortedBase64Test, RejectsCharactersOutsideTheAlphabet) {
  // Each string holds a plus, a slash, a padding sign, a line break, a space or bytes above ASCII,
  // none of which the sorted alphabet decodes. The error names the offending input byte.
  for (std::string_view bad : {"AB+C", "AB/C", "ABC=", "AB\nC", "AB\rC", "AB C", "A\xC3\xA9"}) {
    auto r = SortedBase64Encoding.Decode(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().Message().find("illegal base64 data at input byte"), std::string::npos);
  }
  // Five characters hold 30 bits: three full bytes plus six leftover bits, too few for a fourth
  // byte, so the input is rejected.
  EXPECT_FALSE(SortedBase64Encoding.Decode("ABCDE"));  // a lone final character
}

// Three characters hold 18 bits, which is two bytes plus two spare bits. The final 3 and 4 are
// expected to differ only in those spare bits, so both decode to the same two bytes.
TEST(SortedBase64Test, IgnoresSpareBitsOfTheLastGroup) {
  auto a = SortedBase64Encoding.Decode("--3");
  auto b = SortedBase64Encoding.Decode("--4");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

// The all-ones UUID gives U, the last character of kIdFirst, followed by 21 z.
TEST(IdTest, FixedUuids) {
  Uuid zero{};
  EXPECT_EQ(IdFromUuid(zero), "F--------------------2");
  Uuid ones;
  ones.fill(0xFF);
  EXPECT_EQ(IdFromUuid(ones), "U" + std::string(21, 'z'));
}

TEST(IdTest, ShapeOfNewIds) {
  for (int i = 0; i < 200; ++i) {
    std::string id = NewId();
    ASSERT_EQ(id.size(), 22u);
    EXPECT_NE(kIdFirst.find(id.front()), std::string_view::npos) << id;
    EXPECT_NE(kIdLast.find(id.back()), std::string_view::npos) << id;
    for (char c : id) EXPECT_TRUE(SortedBase64Encoding.Contains(c)) << id;
  }
}

TEST(IdTest, CarriesVersionSevenUuidWithTimestamp) {
  // The clock gives 0x0123456789AB milliseconds, a 48-bit value that the version 7 layout stores
  // big-endian in bytes 0 to 5, so byte 0 is 0x01 and byte 5 is 0xAB.
  UuidV7Generator gen([] { return int64_t{0x0123456789AB}; });
  Uuid u = gen.Next();
  EXPECT_EQ(u[0], 0x01);
  EXPECT_EQ(u[5], 0xAB);
  EXPECT_EQ(u[6] >> 4, 7);     // version
  EXPECT_EQ(u[8] >> 6, 0b10);  // variant
}

// Ids must keep increasing while thousands share one millisecond, after the clock steps ten
// milliseconds back, and again after it jumps a second ahead.
TEST(IdTest, IncreasesWithinAMillisecondAndWhenTheClockGoesBack) {
  int64_t now = 1'700'000'000'000;
  UuidV7Generator gen([&] { return now; });
  std::string last = IdFromUuid(gen.Next());
  for (int i = 0; i < 5000; ++i) {
    if (i == 2000) now -= 10;  // the clock steps back
    std::string next = IdFromUuid(gen.Next());
    ASSERT_LT(last, next) << "at " << i;
    last = next;
  }
  now += 1000;
  EXPECT_LT(last, IdFromUuid(gen.Next()));
}

TEST(IdTest, LaterMillisecondComparesGreater) {
  int64_t now = 1'700'000'000'000;
  UuidV7Generator gen([&] { return now; });
  std::string early = IdFromUuid(gen.Next());
  now += 1;
  std::string late = IdFromUuid(gen.Next());
  EXPECT_LT(early, late);
}

TEST(IdTest, ProcessGeneratorIsUniqueAcrossThreads) {
  std::vector<std::vector<std::string>> per_thread(4);
  std::vector<std::thread> threads;
  for (auto& ids : per_thread) {
    // Each thread fills only its own vector, so the vectors need no lock. The process-wide
    // generator behind NewId must give each thread increasing ids and no id twice.
    threads.emplace_back([&ids] {
      for (int i = 0; i < 500; ++i) ids.push_back(NewId());
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::string> all;
  for (auto& ids : per_thread) {
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    all.insert(all.end(), ids.begin(), ids.end());
  }
  std::sort(all.begin(), all.end());
  // Once all 2000 ids are sorted, any equal neighbours would be a duplicate.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(SerialTest, KnownSerials) {
  struct Case {
    uint64_t n;
    std::string_view text;
  };
  // Each character carries six bits, so 64 bits take eleven characters with two spare bits at the
  // end. As the expectations show, 1 sits in the last character shifted left by two, 15 is the
  // highest value that still fits there, and 16 carries into the character before it.
  const Case cases[] = {
      {0, "-----------"},
      {1, "----------3"},
      {15, "----------w"},
      {16, "---------0-"},
      {1000, "---------yV"},
      {uint64_t{1} << 63, "V----------"},
      {std::numeric_limits<uint64_t>::max(), "zzzzzzzzzzw"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SerialText(c.n), c.text) << c.n;
    auto back = Base64ToUint64(c.text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.n);
  }
}

TEST(SerialTest, Base64ToUint64EdgeCases) {
  struct Case {
    std::string_view text;
    uint64_t want;
  };
  // Text shorter than eleven characters is read as the low end of the number, and empty text gives
  // 0. So 0- gives 16 as in the full serial, and 3 and 4 both give 1 because the spare bits are
  // dropped.
  for (const Case& c : {Case{"", 0}, Case{"-", 0}, Case{"3", 1}, Case{"4", 1}, Case{"0-", 16}}) {
    auto r = Base64ToUint64(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // Twelve characters hold 72 bits, more than a uint64 can take, so the length alone rejects the
  // input.
  auto too_long = Base64ToUint64("------------");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().Message(), "base64 input too long for uint64");
  for (std::string_view bad : {"+", "--/", "=", "---\n", "\r"}) {
    auto r = Base64ToUint64(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().Message().find("illegal base64 data"), std::string::npos);
  }
}

TEST(SerialTest, RoundTripsAndKeepsNumericOrder) {
  std::mt19937_64 rng(11);
  std::vector<uint64_t> values = {
      0, 1, 2, 63, 64, 65, 4095, 4096, uint64_t{1} << 32, std::numeric_limits<uint64_t>::max() - 1};
  // Shifting right by a random amount spreads the values over every magnitude instead of bunching
  // them near the top.
  for (int i = 0; i < 2000; ++i) values.push_back(rng() >> (rng() % 64));
  for (uint64_t v : values) {
    std::string text = SerialText(v);
    ASSERT_EQ(text.size(), 11u);
    // With two spare bits, the last character of any serial is one of these sixteen.
    EXPECT_NE(std::string_view("-37BFJNRVZcgkosw").find(text.back()), std::string_view::npos);
    auto back = Base64ToUint64(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
  }
  // Neighbours in list order give a mix of smaller and larger pairs, so both directions of the
  // order are checked.
  for (size_t i = 1; i < values.size(); ++i) {
    EXPECT_EQ(values[i - 1] < values[i], SerialText(values[i - 1]) < SerialText(values[i]));
  }
}

}  // namespace
}  // namespace tarnwick
