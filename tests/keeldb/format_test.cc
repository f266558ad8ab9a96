// The bytes on disk, the choice of meta page, and damaged files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "keeldb/internal.h"
#include "test_util.h"

namespace tarnwick::keeldb {
namespace {

using internal::LoadLE;
using testing::CheckTexts;
using testing::GetValue;
using testing::MustOpen;
using testing::PutValue;
using testing::ReadFile;
using testing::Small;
using testing::TempDir;
using testing::WriteFileAt;

constexpr int kPage = 4096;

uint64_t MetaTxid(const std::string& file, int page) {
  return LoadLE<uint64_t>(file.data() + page * kPage + 64);
}

TEST(FormatTest, NewFileIsFourPagesByteForByte) {
  TempDir dir;
  std::string path = dir.File("new.db");
  {
    auto db = MustOpen(path, Small());
    ASSERT_TRUE(db);
    EXPECT_EQ(db->Info().PageSize, kPage);
  }
  std::string f = ReadFile(path);
  ASSERT_EQ(f.size(), 4u * kPage);
  for (int i = 0; i < 2; ++i) {
    const char* p = f.data() + i * kPage;
    EXPECT_EQ(LoadLE<uint64_t>(p), static_cast<uint64_t>(i));
    EXPECT_EQ(LoadLE<uint16_t>(p + 8), 0x04);
    EXPECT_EQ(LoadLE<uint32_t>(p + 16), 0xED0CDAEDu);
    EXPECT_EQ(LoadLE<uint32_t>(p + 20), 2u);
    EXPECT_EQ(LoadLE<uint32_t>(p + 24), static_cast<uint32_t>(kPage));
    EXPECT_EQ(LoadLE<uint32_t>(p + 28), 0u);
    EXPECT_EQ(LoadLE<uint64_t>(p + 32), 3u);  // root
    EXPECT_EQ(LoadLE<uint64_t>(p + 48), 2u);  // freelist
    EXPECT_EQ(LoadLE<uint64_t>(p + 56), 4u);  // pgid
    EXPECT_EQ(LoadLE<uint64_t>(p + 64), static_cast<uint64_t>(i));
    internal::Meta m = internal::DecodeMeta(p);
    EXPECT_EQ(LoadLE<uint64_t>(p + 72), internal::MetaSum64(m));
    for (int b = 80; b < kPage; ++b) ASSERT_EQ(p[b], 0) << "page " << i << " byte " << b;
  }
  EXPECT_EQ(LoadLE<uint16_t>(f.data() + 2 * kPage + 8), 0x10);
  EXPECT_EQ(LoadLE<uint16_t>(f.data() + 2 * kPage + 10), 0);
  EXPECT_EQ(LoadLE<uint16_t>(f.data() + 3 * kPage + 8), 0x02);
  EXPECT_EQ(LoadLE<uint16_t>(f.data() + 3 * kPage + 10), 0);
}

TEST(FormatTest, ChecksumIsFnv1aOverTheFirst56Bytes) {
  internal::Meta m;
  m.magic = internal::kMagic;
  m.version = 2;
  m.page_size = 4096;
  m.root = 3;
  m.freelist = 2;
  m.pgid = 4;
  m.txid = 1;
  char buf[64];
  internal::EncodeMeta(m, buf);
  uint64_t h = 0xCBF29CE484222325ull;
  for (int i = 0; i < 56; ++i) {
    h ^= static_cast<unsigned char>(buf[i]);
    h *= 0x100000001B3ull;
  }
  EXPECT_EQ(internal::MetaSum64(m), h);
}

// Behind the record, a meta page a commit wrote carries its handle's mark:
// the writer id (8 bytes at page offset 80, picked by the handle when it
// opened the file) and FNV-1a 64 over the id's and then the record
// checksum's 8 little-endian bytes (at 88). The record, its checksum and
// the zeros behind the mark are as they always were, so builds that know
// nothing of the mark read the page as before.
TEST(FormatTest, ACommitMarksItsMetaPageBehindTheRecord) {
  TempDir dir;
  std::string path = dir.File("mark.db");
  {
    auto db = MustOpen(path, Small());
    PutValue(*db, "b", "k", "v1");  // txid 2 in meta 0
    PutValue(*db, "b", "k", "v2");  // txid 3 in meta 1
  }
  const std::string first = ReadFile(path);
  {
    auto db = MustOpen(path, Small());
    PutValue(*db, "b", "k", "v3");  // txid 4 in meta 0
  }
  const std::string second = ReadFile(path);
  auto writer = [](const std::string& f, int page) -> uint64_t {
    const char* p = f.data() + page * kPage;
    internal::Meta m = internal::DecodeMeta(p);
    EXPECT_TRUE(internal::ValidateMeta(m)) << page;
    uint64_t h = 0xCBF29CE484222325ull;
    for (int i = 0; i < 16; ++i) {
      h ^= static_cast<unsigned char>(i < 8 ? p[80 + i] : p[72 + i - 8]);
      h *= 0x100000001B3ull;
    }
    EXPECT_EQ(LoadLE<uint64_t>(p + 88), h) << page;
    for (int b = 96; b < kPage; ++b) {
      if (p[b] != 0) {
        ADD_FAILURE() << "page " << page << " byte " << b;
        break;
      }
    }
    return LoadLE<uint64_t>(p + 80);
  };
  const uint64_t a = writer(first, 0);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(writer(first, 1), a);
  const uint64_t b = writer(second, 0);
  EXPECT_NE(b, 0u);
  EXPECT_NE(b, a);
  EXPECT_EQ(writer(second, 1), a);
}

// A file whose meta pages carry no mark (zeros behind the record, as earlier
// builds write them) opens with nothing to tell, takes commits, and opens
// again.
TEST(FormatTest, AFileOfAnEarlierBuildWithoutMarksOpensAndTakesCommits) {
  TempDir dir;
  std::string path = dir.File("earlier.db");
  {
    auto db = MustOpen(path, Small());
    PutValue(*db, "b", "k1", "v");
    PutValue(*db, "b", "k2", "v");
  }
  for (int page : {0, 1}) WriteFileAt(path, page * kPage + 80, std::string(16, '\0'));
  std::vector<MetaPageDamage> told;
  OpenOptions options = Small();
  options.HoldWritesOnMetaFault = true;
  options.OnMetaDamage = [&](const MetaPageDamage& d) { told.push_back(d); };
  {
    auto db = MustOpen(path, options);
    ASSERT_TRUE(db);
    EXPECT_FALSE(db->MetaFault());
    EXPECT_TRUE(db->CheckMetaPages().empty());
    EXPECT_EQ(GetValue(*db, "b", "k2"), "v");
    PutValue(*db, "b", "k3", "v");  // txid 4 in meta 0: meta 1 keeps no mark
    EXPECT_TRUE(db->CheckMetaPages().empty());
    PutValue(*db, "b", "k4", "v");
    EXPECT_FALSE(db->Replaced());
  }
  EXPECT_TRUE(told.empty());
  auto db = MustOpen(path, options);
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->MetaFault());
  EXPECT_TRUE(CheckTexts(*db).empty());
  for (const char* key : {"k1", "k2", "k3", "k4"}) EXPECT_EQ(GetValue(*db, "b", key), "v") << key;
}

TEST(FormatTest, CommitsAlternateMetaPagesAndPutsAreLaidOutAsLeafElements) {
  TempDir dir;
  std::string path = dir.File("alt.db");
  auto db = MustOpen(path, Small());
  Status s = db->Update([](Tx& tx) -> Status {
    EXPECT_EQ(tx.ID(), 2u);
    auto b = tx.CreateBucket("b");
    if (!b) return Fail(b.error());
    return (*b)->Put("key", "value");
  });
  ASSERT_TRUE(s) << s.error().Message();
  std::string f = ReadFile(path);
  EXPECT_EQ(MetaTxid(f, 0), 2u);
  EXPECT_EQ(MetaTxid(f, 1), 1u);
  PutValue(*db, "b", "k2", "v2");
  f = ReadFile(path);
  EXPECT_EQ(MetaTxid(f, 1), 3u);

  // The bucket is inline: its value is the header plus a leaf image.
  uint64_t root = LoadLE<uint64_t>(f.data() + kPage + 32);
  const char* leaf = f.data() + root * kPage;
  ASSERT_EQ(LoadLE<uint16_t>(leaf + 8), 0x02);
  ASSERT_EQ(LoadLE<uint16_t>(leaf + 10), 1);
  EXPECT_EQ(LoadLE<uint32_t>(leaf + 16), 1u);  // nested bucket flag
  uint32_t koff = LoadLE<uint32_t>(leaf + 20);
  uint32_t ksize = LoadLE<uint32_t>(leaf + 24);
  uint32_t vsize = LoadLE<uint32_t>(leaf + 28);
  EXPECT_EQ(koff, 16u);  // data right behind the single element
  EXPECT_EQ(std::string(leaf + 16 + koff, ksize), "b");
  const char* value = leaf + 16 + koff + ksize;
  EXPECT_EQ(LoadLE<uint64_t>(value), 0u);  // inline
  const char* image = value + 16;
  EXPECT_EQ(LoadLE<uint16_t>(image + 8), 0x02);
  EXPECT_EQ(LoadLE<uint16_t>(image + 10), 2);
  EXPECT_EQ(vsize, 16u + 16 + 2 * 16 + 3 + 5 + 2 + 2);
}

TEST(FormatTest, EmptyNestedBucketIs32Bytes) {
  TempDir dir;
  auto db = MustOpen(dir.File("e.db"), Small());
  Status s = db->Update([](Tx& tx) -> Status {
    auto b = tx.CreateBucket("parent");
    if (!b) return Fail(b.error());
    return testing::AsStatus((*b)->CreateBucket("child"));
  });
  ASSERT_TRUE(s);
  s = db->View([](Tx& tx) -> Status {
    Cursor c = tx.Bucket("parent")->Cursor();
    KeyValue kv = c.First();
    EXPECT_TRUE(kv.bucket);
    EXPECT_EQ(kv.key, "child");
    return Ok();
  });
  ASSERT_TRUE(s);
}

TEST(FormatTest, PageSizeOfAnExistingFileComesFromItsMeta) {
  TempDir dir;
  std::string path = dir.File("p.db");
  {
    OpenOptions o;
    o.NewFilePageSize = 8192;
    auto db = MustOpen(path, o);
    PutValue(*db, "b", "k", "v");
  }
  auto db = MustOpen(path, Small());
  EXPECT_EQ(db->Info().PageSize, 8192);
  EXPECT_EQ(GetValue(*db, "b", "k"), "v");
}

TEST(FormatTest, DamagedMetaZeroIsFoundByProbingForMetaOne) {
  TempDir dir;
  std::string path = dir.File("probe.db");
  {
    OpenOptions o;
    o.NewFilePageSize = 16384;
    auto db = MustOpen(path, o);
    PutValue(*db, "b", "k", "v");  // txid 2 in meta 0
    PutValue(*db, "b", "k", "w");  // txid 3 in meta 1
  }
  WriteFileAt(path, 16, std::string(8, '\xFF'));  // wreck meta 0's magic
  auto db = MustOpen(path, Small());
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Info().PageSize, 16384);
  EXPECT_EQ(GetValue(*db, "b", "k"), "w");
}

// Each damaged file gets its exact error, never a crash.
TEST(FormatTest, DamageTable) {
  TempDir dir;
  auto make = [&](const std::string& name) {
    std::string path = dir.File(name);
    auto db = MustOpen(path, Small());
    PutValue(*db, "b", "k", "old");
    PutValue(*db, "b", "k", "new");  // newest commit: txid 3 in meta page 1
    for (int i = 0; i < 50; ++i)
      PutValue(*db, "big", "k" + std::to_string(i), std::string(300, 'x'));
    return path;
  };

  {  // A flipped byte in the newer meta: the previous commit opens.
    std::string path = dir.File("flip.db");
    {
      auto db = MustOpen(path, Small());
      PutValue(*db, "b", "k", "old");
      PutValue(*db, "b", "k", "new");
    }
    std::string f = ReadFile(path);
    char c = static_cast<char>(f[kPage + 40] ^ 0x01);
    WriteFileAt(path, kPage + 40, std::string(1, c));
    auto db = MustOpen(path, Small());
    ASSERT_TRUE(db);
    EXPECT_EQ(GetValue(*db, "b", "k"), "old");
    EXPECT_TRUE(CheckTexts(*db).empty());
  }
  {  // Both metas with a bad checksum: probing finds no valid meta, falls
     // back to the configured page size, and page 0's own fault is reported.
    std::string path = make("both.db");
    WriteFileAt(path, 72, std::string(8, '\x5A'));
    WriteFileAt(path, kPage + 72, std::string(8, '\x5A'));
    auto db = Open(path, 0600, Small());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().Message(), "checksum error");
    EXPECT_TRUE(db.error().Is(ErrChecksum));
  }
  {  // Wrong magic in both.
    std::string path = make("magic.db");
    WriteFileAt(path, 16, std::string(4, '\0'));
    WriteFileAt(path, kPage + 16, std::string(4, '\0'));
    auto db = Open(path, 0600, Small());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().Message(), "invalid database");
    EXPECT_TRUE(db.error().Is(ErrInvalid));
  }
  {  // Garbage shorter than two pages.
    std::string path = dir.File("garbage.db");
    testing::WriteFile(path, std::string(5000, 'g'));
    auto db = Open(path, 0600, Small());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().Message(), "file size too small");
  }
  {  // A truncated file: refused, no crash.
    std::string path = make("trunc.db");
    std::string f = ReadFile(path);
    testing::WriteFile(path, f.substr(0, 6 * kPage));
    auto db = Open(path, 0600, Small());
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().Is(ErrFileSizeTooSmall)) << db.error().Message();
  }
}

TEST(FormatTest, TruncatedFileOpensAtTheOtherMetaWhenThatOneFits) {
  TempDir dir;
  std::string path = dir.File("t.db");
  uint64_t before;
  {
    auto db = MustOpen(path, Small());
    PutValue(*db, "b", "k", "v1");
    before = ReadFile(path).size();
    PutValue(*db, "big", "x", std::string(200000, 'x'));  // grows the file a lot
  }
  std::string f = ReadFile(path);
  uint64_t pgid_new =
      std::max(LoadLE<uint64_t>(f.data() + 56), LoadLE<uint64_t>(f.data() + kPage + 56));
  ASSERT_GT(pgid_new * kPage, before);
  testing::WriteFile(path, f.substr(0, (pgid_new - 1) * kPage));
  auto db = MustOpen(path, Small());
  ASSERT_TRUE(db);
  EXPECT_EQ(GetValue(*db, "b", "k"), "v1");
  EXPECT_EQ(GetValue(*db, "big", "x"), std::nullopt);
}

// Faults planted in a closed file, each reported by the check with its text.
class PlantedFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("plant.db");
    auto db = MustOpen(path_, Small());
    Status s = db->Update([](Tx& tx) -> Status {
      auto b = tx.CreateBucket("b");
      if (!b) return Fail(b.error());
      for (int i = 0; i < 200; ++i) {
        char key[8];
        std::snprintf(key, sizeof(key), "key%03d", i);
        if (auto s = (*b)->Put(key, std::string(100, 'v')); !s) return s;
      }
      return Ok();
    });
    ASSERT_TRUE(s);
    PutValue(*db, "b", "key000", "changed");  // frees pages: the free list is not empty
    ASSERT_TRUE(CheckTexts(*db).empty());
  }

  std::string File() { return ReadFile(path_); }
  // Offsets of the current meta's fields.
  uint64_t MetaField(int offset) {
    std::string f = File();
    int page = MetaTxid(f, 1) > MetaTxid(f, 0) ? 1 : 0;
    return LoadLE<uint64_t>(f.data() + page * kPage + offset);
  }
  uint64_t FreelistPage() { return MetaField(48); }
  std::vector<uint64_t> FreeIds() {
    std::string f = File();
    const char* p = f.data() + FreelistPage() * kPage;
    std::vector<uint64_t> ids(LoadLE<uint16_t>(p + 10));
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = LoadLE<uint64_t>(p + 16 + 8 * i);
    return ids;
  }
  void SetFreeIds(const std::vector<uint64_t>& ids) {
    uint64_t page = FreelistPage();
    std::string count(2, '\0');
    internal::StoreLE<uint16_t>(count.data(), static_cast<uint16_t>(ids.size()));
    WriteFileAt(path_, page * kPage + 10, count);
    std::string body(8 * ids.size(), '\0');
    for (size_t i = 0; i < ids.size(); ++i)
      internal::StoreLE<uint64_t>(body.data() + 8 * i, ids[i]);
    WriteFileAt(path_, page * kPage + 16, body);
    testing::SealFreelist(path_);
  }
  // Root page of bucket "b" and the first leaf below it.
  std::pair<uint64_t, uint64_t> BucketPages() {
    std::string f = File();
    const char* root = f.data() + MetaField(32) * kPage;
    uint32_t koff = LoadLE<uint32_t>(root + 20);
    uint64_t broot = LoadLE<uint64_t>(root + 16 + koff + 1);  // value after key "b"
    const char* branch = f.data() + broot * kPage;
    EXPECT_EQ(LoadLE<uint16_t>(branch + 8), 0x01);
    return {broot, LoadLE<uint64_t>(branch + 16 + 8)};
  }
  std::vector<std::string> Check() {
    OpenOptions o = Small();
    o.OpenReadOnly = true;
    auto db = MustOpen(path_, o);
    if (!db) return {"open failed"};
    return CheckTexts(*db);
  }

  TempDir dir_;
  std::string path_;
};

// A page listed twice would be handed to two writes: the list is not
// trusted at open and is rebuilt from the trees, checksum or not.
TEST_F(PlantedFaultTest, DoubleFree) {
  std::vector<uint64_t> ids = FreeIds();
  ASSERT_FALSE(ids.empty());
  uint64_t twice = ids[0];
  ids.push_back(twice);
  SetFreeIds(ids);
  std::vector<std::string> log;
  SetLogSink([&](std::string_view m) { log.emplace_back(m); });
  EXPECT_EQ(Check(), std::vector<std::string>{});
  SetLogSink({});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(fmt::format("lists page {} twice", twice)), std::string::npos) << log[0];
}

TEST_F(PlantedFaultTest, LeakedPage) {
  std::vector<uint64_t> ids = FreeIds();
  ASSERT_FALSE(ids.empty());
  uint64_t leaked = ids.back();
  ids.pop_back();
  SetFreeIds(ids);
  EXPECT_EQ(Check(), std::vector<std::string>{fmt::format("page {}: unreachable unfreed", leaked)});
}

TEST_F(PlantedFaultTest, ReachableFreedPage) {
  auto [broot, leaf] = BucketPages();
  std::vector<uint64_t> ids = FreeIds();
  ids.push_back(leaf);
  SetFreeIds(ids);
  EXPECT_EQ(Check(), std::vector<std::string>{fmt::format("page {}: reachable freed", leaf)});
}

TEST_F(PlantedFaultTest, SwappedKeys) {
  auto [broot, leaf] = BucketPages();
  std::string f = File();
  const char* p = f.data() + leaf * kPage;
  ASSERT_EQ(LoadLE<uint16_t>(p + 8), 0x02);
  uint64_t k0 = leaf * kPage + 16 + LoadLE<uint32_t>(p + 20);
  uint64_t k1 = leaf * kPage + 32 + LoadLE<uint32_t>(p + 36);
  ASSERT_EQ(f.substr(k0, 6), "key000");
  ASSERT_EQ(f.substr(k1, 6), "key001");
  WriteFileAt(path_, k0, "key001");
  WriteFileAt(path_, k1, "key000");
  EXPECT_EQ(Check(), std::vector<std::string>{fmt::format(
                         "key[1]=(hex)6b6579303030 on leaf page({}) needs to be > (found <) than "
                         "previous element (hex)6b6579303031. Stack: [{} {}]",
                         leaf, broot, leaf)});
}

TEST_F(PlantedFaultTest, DamagedPagesGiveErrorsNotCrashes) {
  auto [broot, leaf] = BucketPages();
  // An element whose key offset points far outside its page.
  WriteFileAt(path_, leaf * kPage + 20, std::string("\xF0\xFF\xFF\x7F", 4));
  // A branch element pointing beyond the high-water mark.
  WriteFileAt(path_, broot * kPage + 16 + 16 + 8,
              std::string("\xFF\xFF\xFF\x00\x00\x00\x00\x00", 8));
  auto db = MustOpen(path_, Small());
  ASSERT_TRUE(db);
  Status s = db->View([](Tx& tx) -> Status {
    Bucket* b = tx.Bucket("b");
    if (b == nullptr) return Ok();
    Cursor c = b->Cursor();
    for (KeyValue kv = c.First(); kv; kv = c.Next()) {
    }
    (void)b->Get("key150");
    return Ok();
  });
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrCorrupted)) << s.error().Message();
  // A write that meets the damage is refused, and the file stays as it was.
  s = db->Update([](Tx& tx) -> Status {
    auto b = tx.CreateBucketIfNotExists("b");
    if (!b) return Fail(b.error());
    for (int i = 0; i < 200; ++i) (void)(*b)->Put(fmt::format("key{:03}", i), "x");
    return Ok();
  });
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrCorrupted)) << s.error().Message();
  EXPECT_FALSE(CheckTexts(*db).empty());
}

}  // namespace
}  // namespace tarnwick::keeldb
