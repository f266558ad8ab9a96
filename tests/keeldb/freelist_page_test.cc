// The free-list page as it is trusted at open: the checksum the meta record
// carries for it, the cheap checks every file gets, and the rebuild from the
// trees when the page is found wrong. A spoiled page must never let a commit
// write into a page that is still in use.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "file_image.h"
#include "keeldb/internal.h"
#include "support/log_capture.h"
#include "test_util.h"

namespace tarnwick::keeldb {
namespace {

using testing::CheckTexts;
using testing::FileImage;
using tarnwick::testing::LogCapture;
using testing::MustOpen;
using testing::ReadFile;
using testing::Small;
using testing::TempDir;

using BucketValues = std::map<std::string, std::map<std::string, std::string>>;

std::string ListKey(int i) { return fmt::format("key{:04}", i); }

// Every bucket's keys and values, by bucket path ("b", "b/n").
BucketValues ReadBucketValues(DB& db) {
  BucketValues out;
  Status s = db.View([&](Tx& tx) -> Status {
    for (std::vector<std::string> path : {std::vector<std::string>{"b"}, {"b", "n"}}) {
      Bucket* b = tx.Bucket(path[0]);
      if (b != nullptr && path.size() > 1) b = b->GetBucket(path[1]);
      if (b == nullptr) continue;
      auto& values = out[path.size() > 1 ? "b/n" : "b"];
      if (auto s = b->ForEach([&](std::string_view k, std::string_view v) -> Status {
            if (v.data() != nullptr) values[std::string(k)] = std::string(v);
            return Ok();
          });
          !s) {
        return s;
      }
    }
    return Ok();
  });
  EXPECT_TRUE(s) << s.error().Message();
  return out;
}

// Bucket "b" with many keys and a nested bucket "n" on pages of its own;
// deletes leave several pages on the free list.
class FreelistPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = dir_.File("base.db");
    auto db = MustOpen(path, Small());
    ASSERT_TRUE(db);
    Status s = db->Update([](Tx& tx) -> Status {
      auto b = tx.CreateBucket("b");
      if (!b) return Fail(b.error());
      for (int i = 0; i < 400; ++i) {
        if (auto s = (*b)->Put(ListKey(i), std::string(120, 'v')); !s) return s;
      }
      auto n = (*b)->CreateBucket("n");
      if (!n) return Fail(n.error());
      for (int i = 0; i < 200; ++i) {
        if (auto s = (*n)->Put(ListKey(i), std::string(90, 'w')); !s) return s;
      }
      return Ok();
    });
    ASSERT_TRUE(s) << s.error().Message();
    s = db->Update([](Tx& tx) -> Status {
      for (int i = 0; i < 400; i += 3) (void)tx.Bucket("b")->Delete(ListKey(i));
      return Ok();
    });
    ASSERT_TRUE(s);
    ASSERT_EQ(CheckTexts(*db), std::vector<std::string>{});
    model_ = ReadBucketValues(*db);
    db.reset();
    base_ = ReadFile(path);
    FileImage f(base_);
    ASSERT_NE(f.CurrentMeta().flags, 0u) << "a commit stores the free-list page's checksum";
    ASSERT_GE(f.Count(f.CurrentMeta().freelist), 4) << "the deletes leave free pages";
  }

  // The base file as this build wrote it, or with the checksum taken out of
  // both meta records, as the build before wrote it.
  FileImage Image(bool with_checksum) const {
    FileImage f(base_);
    if (!with_checksum) f.DropFreelistChecksums();
    return f;
  }
  std::string Save(const FileImage& f) {
    std::string path = dir_.File(fmt::format("file{}.db", ++saved_));
    testing::WriteFile(path, f.Bytes());
    return path;
  }

  TempDir dir_;
  std::string base_;
  BucketValues model_;
  int saved_ = 0;
};

// Pages in use in the image: neither listed free, nor the free-list page.
std::vector<uint64_t> LivePages(const FileImage& f, const std::set<uint64_t>& free) {
  internal::Meta m = f.CurrentMeta();
  std::vector<uint64_t> out;
  for (uint64_t id = 2; id < m.pgid; ++id) {
    if (id != m.freelist && !free.contains(id)) out.push_back(id);
  }
  return out;
}

std::set<uint64_t> ListedIds(const FileImage& f) {
  internal::Meta m = f.CurrentMeta();
  std::set<uint64_t> out;
  for (size_t i = 0; i < f.Count(m.freelist); ++i) {
    out.insert(f.Get<uint64_t>(f.Offset(m.freelist) + 16 + 8 * i));
  }
  return out;
}

struct Spoil {
  const char* name;
  std::function<void(FileImage&, uint64_t live_page)> apply;
  // Only the checksum can tell: the cheap checks see a plausible list.
  bool checksum_only = false;
};

TEST_F(FreelistPageTest, SpoiledFreeListIsRebuiltAndNoLivePageIsWritten) {
  auto id_slot = [](const FileImage& f, size_t i) {
    return f.Offset(f.CurrentMeta().freelist) + 16 + 8 * i;
  };
  const Spoil spoils[] = {
      {"an id changed to a live page's id",
       [&](FileImage& f, uint64_t live) { f.Put<uint64_t>(id_slot(f, 1), live); }, true},
      {"an id repeated",
       [&](FileImage& f, uint64_t) {
         f.Put<uint64_t>(id_slot(f, 1), f.Get<uint64_t>(id_slot(f, 0)));
       }},
      {"an id past the end",
       [&](FileImage& f, uint64_t) { f.Put<uint64_t>(id_slot(f, 2), f.CurrentMeta().pgid + 3); }},
      {"an id below 2", [&](FileImage& f, uint64_t) { f.Put<uint64_t>(id_slot(f, 0), 1); }},
      {"the count one less",
       [](FileImage& f, uint64_t) {
         uint64_t fl = f.CurrentMeta().freelist;
         f.SetCount(fl, static_cast<uint16_t>(f.Count(fl) - 1));
       },
       true},
      {"the count one more",
       [](FileImage& f, uint64_t) {
         uint64_t fl = f.CurrentMeta().freelist;
         f.SetCount(fl, static_cast<uint16_t>(f.Count(fl) + 1));
       }},
      {"a zeroed free-list page",
       [](FileImage& f, uint64_t) {
         std::fill_n(f.MutablePage(f.CurrentMeta().freelist), f.PageSize(), '\0');
       }},
      {"its header's id changed",
       [](FileImage& f, uint64_t live) {
         internal::SetPageId(f.MutablePage(f.CurrentMeta().freelist), live);
       }},
  };
  for (bool with_checksum : {true, false}) {
    for (const Spoil& spoil : spoils) {
      // Without a checksum, these spoils look like a sound list: the file
      // is opened as the build before opened it, and the damage stays
      // unseen until a check of the whole file finds it.
      if (spoil.checksum_only && !with_checksum) continue;
      SCOPED_TRACE(fmt::format("{}, {}", spoil.name, with_checksum ? "checksum" : "no checksum"));
      FileImage f = Image(with_checksum);
      std::vector<uint64_t> live = LivePages(f, ListedIds(f));
      // A leaf of "b", so that the page is in use in the current tree.
      uint64_t live_leaf = f.Leaves(f.FindBucket(f.CurrentMeta().root, "b")->root).front();
      spoil.apply(f, live_leaf);
      std::string path = Save(f);

      LogCapture log;
      auto db = MustOpen(path, Small());
      ASSERT_TRUE(db);
      ASSERT_EQ(log.Lines().size(), 1u);
      EXPECT_NE(log.Lines()[0].find(path), std::string::npos) << log.Lines()[0];
      EXPECT_NE(log.Lines()[0].find("not trusted"), std::string::npos) << log.Lines()[0];

      // A commit that needs many pages: every free page is taken.
      Status s = db->Update([](Tx& tx) -> Status {
        Bucket* n = tx.Bucket("b")->GetBucket("n");
        for (int i = 0; i < 200; ++i) {
          if (auto s = n->Put(fmt::format("new{:04}", i), std::string(300, 'x')); !s) return s;
        }
        return Ok();
      });
      ASSERT_TRUE(s) << s.error().Message();
      db.reset();

      std::string after = ReadFile(path);
      for (uint64_t id : live) {
        ASSERT_EQ(after.compare(f.Offset(id), f.PageSize(), f.Bytes(), f.Offset(id), f.PageSize()),
                  0)
            << "page " << id << " was in use and has been written";
      }
      FileImage g(after);
      EXPECT_NE(g.CurrentMeta().flags, 0u);

      db = MustOpen(path, Small());
      ASSERT_TRUE(db);
      EXPECT_EQ(CheckTexts(*db), std::vector<std::string>{});
      BucketValues want = model_;
      for (int i = 0; i < 200; ++i) want["b/n"][fmt::format("new{:04}", i)] = std::string(300, 'x');
      EXPECT_EQ(ReadBucketValues(*db), want);
    }
  }
}

// A sound file opens without a walk of its trees, whether or not its meta
// holds a checksum; one of the build before gets a checksum at its next
// commit.
TEST_F(FreelistPageTest, SoundFilesOpenWithoutAScan) {
  for (bool with_checksum : {true, false}) {
    SCOPED_TRACE(with_checksum ? "checksum" : "no checksum");
    std::string path = Save(Image(with_checksum));
    LogCapture log;
    auto db = MustOpen(path, Small());
    ASSERT_TRUE(db);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{});
    // The scan reads the trees in read transactions of its own.
    EXPECT_EQ(db->Stats().TxN, 0);
    testing::PutValue(*db, "b", "another", "value");
    db.reset();

    FileImage f(ReadFile(path));
    internal::Meta m = f.CurrentMeta();
    uint64_t overflow = internal::PageOverflow(f.Page(m.freelist));
    internal::PageRef page{f.Page(m.freelist), (overflow + 1) * f.PageSize(), m.freelist};
    ASSERT_NE(m.flags, 0u);
    EXPECT_EQ(internal::FreelistPageSum(page), m.flags);
    // A reader that ignores the field, as the build before does, takes the
    // record and the list as they are.
    EXPECT_TRUE(internal::ValidateMeta(m));
    internal::Freelist old("array");
    EXPECT_TRUE(old.Read(page, m.pgid));
    db = MustOpen(path, Small());
    ASSERT_TRUE(db);
    EXPECT_EQ(CheckTexts(*db), std::vector<std::string>{});
  }
}

// The checksum covers the header and the counted ids, not the slack behind.
TEST(FreelistPageSumTest, CoversHeaderAndCountedIds) {
  std::vector<char> page(4096, 0);
  internal::SetPageId(page.data(), 7);
  internal::SetPageFlags(page.data(), internal::kFreelistPageFlag);
  internal::SetPageCount(page.data(), 3);
  for (int i = 0; i < 3; ++i) internal::StoreLE<uint64_t>(page.data() + 16 + 8 * i, 10 + i);
  internal::PageRef ref{page.data(), page.size(), 7};
  std::optional<uint32_t> sum = internal::FreelistPageSum(ref);
  ASSERT_TRUE(sum);
  EXPECT_NE(*sum, 0u);
  page[16 + 8 * 3] = 1;  // slack
  EXPECT_EQ(internal::FreelistPageSum(ref), sum);
  for (size_t offset : {size_t{0}, size_t{12}, size_t{16 + 8 * 2 + 7}}) {
    std::vector<char> changed = page;
    changed[offset] ^= 0x40;
    EXPECT_NE(internal::FreelistPageSum(internal::PageRef{changed.data(), changed.size(), 7}), sum)
        << offset;
  }
  // A count whose ids run past the page has no checksum.
  internal::SetPageCount(page.data(), 0xFFFF);
  internal::StoreLE<uint64_t>(page.data() + 16, 600);
  EXPECT_EQ(internal::FreelistPageSum(ref), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::keeldb
