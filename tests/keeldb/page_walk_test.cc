// The page walk that is resumed slice by slice (Tx::CheckPagesFrom): damage is
// found and named wherever the slices fall, writes between slices do not
// disturb it, every page is checked once per walk, and a page in use that
// the free list offers is kept from the next write.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "file_image.h"
#include "keeldb/internal.h"
#include "test_util.h"

namespace tarnwick::keeldb {
namespace {

using testing::CheckTexts;
using testing::FileImage;
using testing::MustOpen;
using testing::ReadFile;
using testing::Small;
using testing::TempDir;

std::string WalkKey(int i) { return fmt::format("key{:05}", i); }

struct SliceWalk {
  std::vector<std::string> faults;
  uint64_t pages = 0;
  int slices = 0;
  bool freelist_rebuilt = false;
  bool done = false;
};

// Walks the whole file, a slice per read transaction, each slice ending
// after `leaves` leaves (or when `more` says so); `between` runs after each
// slice.
SliceWalk WalkInSlices(DB& db, const std::function<std::function<bool()>()>& more,
                       const std::function<void(int slice)>& between = {}) {
  SliceWalk r;
  PageWalkPosition at;
  while (!at.done && r.slices < 200'000) {
    Status s = db.View([&](Tx& tx) -> Status {
      Result<PageWalkSlice> slice = tx.CheckPagesFrom(at, more());
      if (!slice) return Fail(slice.error());
      for (const Error& e : slice->faults) {
        EXPECT_TRUE(e.Is(ErrCorrupted)) << e.Message();
        r.faults.push_back(e.Message());
      }
      r.pages += slice->pages;
      r.freelist_rebuilt = r.freelist_rebuilt || slice->freelist_rebuilt;
      at = slice->next;
      return Ok();
    });
    EXPECT_TRUE(s) << s.error().Message();
    if (!s) break;
    ++r.slices;
    if (between && !at.done) between(r.slices);
  }
  r.done = at.done;
  return r;
}

std::function<std::function<bool()>()> SliceOfLeaves(int n) {
  return [n] { return [left = n]() mutable { return --left > 0; }; };
}

bool NamesPage(const std::vector<std::string>& faults, uint64_t page) {
  std::string prefix = fmt::format("page {}:", page);
  for (const std::string& f : faults) {
    if (f.starts_with(prefix)) return true;
  }
  return false;
}

// Top-level buckets "alpha" (one leaf of its own), "beta" (a tree three levels deep,
// a nested bucket "inner" with pages of its own and an inline one "tiny"),
// "gamma", and "log", which the writes between slices use.
class PageWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("base.db");
    auto db = MustOpen(path_, Small());
    ASSERT_TRUE(db);
    Status s = db->Update([](Tx& tx) -> Status {
      for (const char* name : {"alpha", "beta", "gamma", "log"}) {
        if (auto b = tx.CreateBucket(name); !b) return Fail(b.error());
      }
      Bucket* alpha = tx.Bucket("alpha");
      for (int i = 0; i < 20; ++i) {
        if (auto s = alpha->Put(WalkKey(i), std::string(100, 'a')); !s) return s;
      }
      Bucket* beta = tx.Bucket("beta");
      for (int i = 0; i < 6000; ++i) {
        if (auto s = beta->Put(WalkKey(i), std::string(100, 'b')); !s) return s;
      }
      auto inner = beta->CreateBucket("inner");
      if (!inner) return Fail(inner.error());
      for (int i = 0; i < 400; ++i) {
        if (auto s = (*inner)->Put(WalkKey(i), std::string(60, 'i')); !s) return s;
      }
      auto tiny = beta->CreateBucket("tiny");
      if (!tiny) return Fail(tiny.error());
      if (auto s = (*tiny)->Put("t", "small"); !s) return s;
      Bucket* gamma = tx.Bucket("gamma");
      for (int i = 0; i < 300; ++i) {
        if (auto s = gamma->Put(WalkKey(i), std::string(200, 'g')); !s) return s;
      }
      return Ok();
    });
    ASSERT_TRUE(s) << s.error().Message();
    // Deletes leave pages on the free list.
    s = db->Update([](Tx& tx) -> Status {
      for (int i = 0; i < 300; i += 4) (void)tx.Bucket("gamma")->Delete(WalkKey(i));
      return Ok();
    });
    ASSERT_TRUE(s);
    ASSERT_EQ(CheckTexts(*db), std::vector<std::string>{});
    db.reset();
    base_ = ReadFile(path_);
  }

  FileImage Image() const { return FileImage(base_); }
  uint64_t RootOf(const FileImage& f, std::string_view bucket) const {
    return f.FindBucket(f.CurrentMeta().root, bucket)->root;
  }
  std::string Save(const FileImage& f) {
    std::string path = dir_.File(fmt::format("file{}.db", ++saved_));
    testing::WriteFile(path, f.Bytes());
    return path;
  }
  // A write between slices that leaves the damaged buckets alone.
  static void WriteLog(DB& db, int slice) {
    Status s = db.Update([&](Tx& tx) -> Status {
      Bucket* log = tx.Bucket("log");
      for (int i = 0; i < 5; ++i) {
        if (auto s = log->Put(fmt::format("{:06}-{}", slice, i), std::string(150, 'l')); !s) {
          return s;
        }
      }
      return Ok();
    });
    ASSERT_TRUE(s) << s.error().Message();
  }

  TempDir dir_;
  std::string path_;
  std::string base_;
  int saved_ = 0;
};

TEST_F(PageWalkTest, SoundFileInSlicesWithWritesBetween) {
  // Slots in use: all below the high-water mark but the metas, the
  // free-list page and the pages it lists.
  FileImage f = Image();
  internal::Meta m = f.CurrentMeta();
  uint64_t in_use =
      m.pgid - 2 - (internal::PageOverflow(f.Page(m.freelist)) + 1) - f.Count(m.freelist);
  for (int leaves : {1, 3, 1000}) {
    SCOPED_TRACE(leaves);
    std::string path = Save(f);
    auto db = MustOpen(path, Small());
    ASSERT_TRUE(db);
    // Alone, every page in use is checked exactly once, however the slices
    // fall.
    SliceWalk still = WalkInSlices(*db, SliceOfLeaves(leaves));
    EXPECT_TRUE(still.done);
    EXPECT_EQ(still.faults, std::vector<std::string>{});
    EXPECT_EQ(still.pages, in_use);
    EXPECT_FALSE(still.freelist_rebuilt);

    // Writes between slices that touch every bucket: new keys, deletes, a
    // new bucket.
    SliceWalk busy = WalkInSlices(*db, SliceOfLeaves(leaves), [&](int slice) {
      Status s = db->Update([&](Tx& tx) -> Status {
        for (const char* name : {"beta", "gamma"}) {
          Bucket* b = tx.Bucket(name);
          if (auto s = b->Put(fmt::format("{}x{}", WalkKey(slice * 7 % 6000), slice), "new"); !s) {
            return s;
          }
          if (auto s = b->Delete(WalkKey(slice * 13 % 6000)); !s) return s;
        }
        if (slice % 10 == 0) {
          auto b = tx.CreateBucketIfNotExists(fmt::format("made{}", slice));
          if (!b) return Fail(b.error());
          return (*b)->Put("k", std::string(3000, 'm'));
        }
        return Ok();
      });
      ASSERT_TRUE(s) << s.error().Message();
    });
    EXPECT_TRUE(busy.done);
    EXPECT_EQ(busy.faults, std::vector<std::string>{});
    EXPECT_FALSE(busy.freelist_rebuilt);
    EXPECT_EQ(CheckTexts(*db), std::vector<std::string>{});
  }
}

// Walks on one thread while another commits (growing the file, freeing and
// reusing pages): a page the walker's snapshot uses is never on the free list
// it asks, so nothing is reported and no rebuild is asked for.
TEST_F(PageWalkTest, WalksBesideAWriterFindNothing) {
  auto db = MustOpen(Save(Image()), Small());
  ASSERT_TRUE(db);
  db->SetNoSync(true);
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int round = 0; round < 400; ++round) {
      Status s = db->Update([&](Tx& tx) -> Status {
        Bucket* beta = tx.Bucket("beta");
        for (int i = 0; i < 20; ++i) {
          int k = (round * 97 + i * 31) % 6000;
          if (auto s = i % 2 == 0 ? beta->Delete(WalkKey(k))
                                  : beta->Put(WalkKey(k), std::string(100 + round, 'w'));
              !s) {
            return s;
          }
        }
        return tx.Bucket("log")->Put(fmt::format("{:06}", round), std::string(900, 'l'));
      });
      EXPECT_TRUE(s) << s.error().Message();
    }
    writing = false;
  });
  int walks = 0;
  while (writing || walks == 0) {
    SliceWalk r = WalkInSlices(*db, SliceOfLeaves(5));
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.faults, std::vector<std::string>{});
    EXPECT_FALSE(r.freelist_rebuilt);
    ++walks;
  }
  writer.join();
  EXPECT_EQ(CheckTexts(*db), std::vector<std::string>{});
}

struct WalkDamage {
  const char* name;
  // Spoils the image; returns the page the walk must name.
  std::function<uint64_t(FileImage&, const PageWalkTest&)> apply;
};

TEST_F(PageWalkTest, DamageIsFoundAndNamedWhereverSlicesFall) {
  // A page from another file, to paste over one of this file's.
  std::string foreign_page;
  {
    std::string other = dir_.File("other.db");
    auto db = MustOpen(other, Small());
    ASSERT_TRUE(db);
    testing::PutValue(*db, "elsewhere", "k", std::string(500, 'f'));
    db.reset();
    FileImage o(ReadFile(other));
    uint64_t leaf = o.FindBucket(o.CurrentMeta().root, "elsewhere")->root;
    foreign_page.assign(o.Page(leaf), o.PageSize());
  }
  auto beta_leaf = [this](const FileImage& f, size_t i) { return f.Leaves(RootOf(f, "beta"))[i]; };
  // A branch of beta one level below its root.
  auto beta_branch = [this](const FileImage& f) {
    uint64_t root = RootOf(f, "beta");
    EXPECT_EQ(f.Flags(root), internal::kBranchPageFlag);
    uint64_t mid = f.Children(root)[1];
    EXPECT_EQ(f.Flags(mid), internal::kBranchPageFlag) << "beta is three levels deep";
    return mid;
  };
  const WalkDamage damages[] = {
      {"a zeroed leaf",
       [&](FileImage& f, const PageWalkTest&) {
         uint64_t id = beta_leaf(f, 40);
         std::fill_n(f.MutablePage(id), f.PageSize(), '\0');
         return id;
       }},
      {"a zeroed branch",
       [&](FileImage& f, const PageWalkTest&) {
         uint64_t id = beta_branch(f);
         std::fill_n(f.MutablePage(id), f.PageSize(), '\0');
         return id;
       }},
      {"a foreign page",
       [&](FileImage& f, const PageWalkTest&) {
         uint64_t id = beta_leaf(f, 70);
         std::copy(foreign_page.begin(), foreign_page.end(), f.MutablePage(id));
         return id;
       }},
      {"a child id past the end",
       [&](FileImage& f, const PageWalkTest&) {
         uint64_t id = beta_branch(f);
         // Far enough that the writes between slices do not reach it.
         f.Put<uint64_t>(f.ChildSlot(id, 3), f.CurrentMeta().pgid + 1'000'000);
         return id;
       }},
      {"keys out of order",
       [&](FileImage& f, const PageWalkTest&) {
         uint64_t id = beta_leaf(f, 20);
         // Elements 1 and 2 trade places; offsets count from their element.
         uint64_t e1 = f.LeafElementOffset(id, 1), e2 = f.LeafElementOffset(id, 2);
         std::string a(f.Bytes(), e1, 16), b(f.Bytes(), e2, 16);
         f.Bytes().replace(e1, 16, b);
         f.Bytes().replace(e2, 16, a);
         f.Put<uint32_t>(e1 + 4, f.Get<uint32_t>(e1 + 4) + 16);
         f.Put<uint32_t>(e2 + 4, f.Get<uint32_t>(e2 + 4) - 16);
         return id;
       }},
      {"a nested bucket's root past the end",
       [&](FileImage& f, const PageWalkTest&) {
         auto inner = f.FindBucket(RootOf(f, "beta"), "inner");
         f.Put<uint64_t>(inner->root_offset, f.CurrentMeta().pgid + 1'000'000);
         return inner->leaf;
       }},
  };
  for (const WalkDamage& d : damages) {
    for (int leaves : {1, 3, 1000}) {
      SCOPED_TRACE(fmt::format("{}, {} leaves a slice", d.name, leaves));
      FileImage f = Image();
      uint64_t page = d.apply(f, *this);
      auto db = MustOpen(Save(f), Small());
      ASSERT_TRUE(db);
      SliceWalk r =
          WalkInSlices(*db, SliceOfLeaves(leaves), [&](int slice) { WriteLog(*db, slice); });
      EXPECT_TRUE(r.done);
      EXPECT_TRUE(NamesPage(r.faults, page)) << fmt::format("{}", fmt::join(r.faults, "\n"));
      // Each fault once per walk, however often the walk was resumed.
      std::set<std::string> once(r.faults.begin(), r.faults.end());
      EXPECT_EQ(once.size(), r.faults.size()) << fmt::format("{}", fmt::join(r.faults, "\n"));
    }
  }
}

// Pages that are not in memory (dropped from the process and from the page
// cache before every slice) are asked of the disk ahead of the walk, which
// then checks and finds the same as over pages in memory: a zeroed leaf,
// and a branch naming a child past the end among the children asked for.
TEST_F(PageWalkTest, PagesNotInMemoryAreWalkedAsPagesInMemory) {
  FileImage f = Image();
  const uint64_t root = RootOf(f, "beta");
  const uint64_t branch = f.Children(root)[1];
  const uint64_t leaf = f.Leaves(root)[40];
  std::fill_n(f.MutablePage(leaf), f.PageSize(), '\0');
  f.Put<uint64_t>(f.ChildSlot(branch, 3), f.CurrentMeta().pgid + 1'000'000);
  const std::string path = Save(f);
  auto drop = [&](DB& db) {
    ASSERT_TRUE(db.View([](Tx& tx) -> Status {
      tx.ReleaseMappedPages();
      return Ok();
    }));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    ::close(fd);
  };
  for (int leaves : {1, 3, 1000}) {
    SCOPED_TRACE(leaves);
    SliceWalk in_memory;
    {
      auto db = MustOpen(path, Small());
      ASSERT_TRUE(db);
      in_memory = WalkInSlices(*db, SliceOfLeaves(leaves));
    }
    auto db = MustOpen(path, Small());
    ASSERT_TRUE(db);
    drop(*db);
    SliceWalk cold = WalkInSlices(*db, SliceOfLeaves(leaves), [&](int) { drop(*db); });
    EXPECT_TRUE(cold.done);
    EXPECT_EQ(cold.pages, in_memory.pages);
    EXPECT_EQ(cold.faults, in_memory.faults);
    EXPECT_TRUE(NamesPage(cold.faults, leaf)) << fmt::format("{}", fmt::join(cold.faults, "\n"));
    EXPECT_TRUE(NamesPage(cold.faults, branch)) << fmt::format("{}", fmt::join(cold.faults, "\n"));
  }
}

// A page in use that the free list offers: the walk names it, and the next
// write rebuilds the list before it allocates, so the page is never written.
TEST_F(PageWalkTest, PageListedAsFreeIsKeptFromTheNextWrite) {
  for (int leaves : {1, 3, 1000}) {
    SCOPED_TRACE(leaves);
    FileImage f = Image();
    internal::Meta m = f.CurrentMeta();
    // The first leaf the walk reaches takes the place of the lowest free id;
    // the meta holds no checksum, as files of the build before, so the list
    // is taken as it is at open.
    uint64_t live = RootOf(f, "alpha");
    ASSERT_GT(f.Count(m.freelist), 0);
    f.Put<uint64_t>(f.Offset(m.freelist) + 16, live);
    f.DropFreelistChecksums();
    std::string path = Save(f);
    std::string live_bytes(f.Page(live), f.PageSize());
    auto db = MustOpen(path, Small());
    ASSERT_TRUE(db);
    SliceWalk r =
        WalkInSlices(*db, SliceOfLeaves(leaves), [&](int slice) { WriteLog(*db, slice); });
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(r.freelist_rebuilt);
    EXPECT_TRUE(NamesPage(r.faults, live)) << fmt::format("{}", fmt::join(r.faults, "\n"));
    WriteLog(*db, -1);  // rebuilds the list, then allocates
    db.reset();
    EXPECT_EQ(ReadFile(path).substr(f.Offset(live), f.PageSize()), live_bytes);
    db = MustOpen(path, Small());
    ASSERT_TRUE(db);
    EXPECT_EQ(CheckTexts(*db), std::vector<std::string>{});
    EXPECT_EQ(testing::GetValue(*db, "alpha", WalkKey(4)), std::string(100, 'a'));
  }
}

TEST_F(PageWalkTest, RebuildBeforeNextWriteMendsAListNamingALivePage) {
  FileImage f = Image();
  internal::Meta m = f.CurrentMeta();
  uint64_t live = f.Leaves(RootOf(f, "gamma")).front();
  f.Put<uint64_t>(f.Offset(m.freelist) + 16, live);
  f.DropFreelistChecksums();
  std::string path = Save(f);
  auto db = MustOpen(path, Small());
  ASSERT_TRUE(db);
  // Found some other way than a walk: the caller asks for the rebuild.
  db->RebuildFreelistBeforeNextWrite();
  for (int i = 0; i < 20; ++i) testing::PutValue(*db, "log", WalkKey(i), std::string(2000, 'x'));
  EXPECT_EQ(ReadFile(path).substr(f.Offset(live), f.PageSize()),
            std::string(f.Page(live), f.PageSize()));
  EXPECT_EQ(CheckTexts(*db), std::vector<std::string>{});
}

TEST_F(PageWalkTest, PositionInADeletedBucketGoesOnWithTheNextKey) {
  auto db = MustOpen(Save(Image()), Small());
  ASSERT_TRUE(db);
  PageWalkPosition at{{"beta", "inner"}, WalkKey(100), false};
  for (const std::vector<std::string>& doomed :
       {std::vector<std::string>{"beta", "inner"}, std::vector<std::string>{"beta"}}) {
    SCOPED_TRACE(doomed.back());
    ASSERT_TRUE(db->Update([&](Tx& tx) -> Status {
      if (doomed.size() == 1) return tx.DeleteBucket(doomed[0]);
      return tx.Bucket(doomed[0])->DeleteBucket(doomed[1]);
    }));
    ASSERT_TRUE(db->View([&](Tx& tx) -> Status {
      Result<PageWalkSlice> slice = tx.CheckPagesFrom(at, [] { return false; });
      if (!slice) return Fail(slice.error());
      EXPECT_TRUE(slice->faults.empty());
      EXPECT_FALSE(slice->next.done);
      // On past the deleted bucket's name, in its parent.
      std::vector<std::string> parent(doomed.begin(), doomed.end() - 1);
      EXPECT_TRUE(slice->next.buckets.size() >= parent.size() &&
                  std::equal(parent.begin(), parent.end(), slice->next.buckets.begin()));
      std::string_view after = slice->next.buckets.size() > parent.size()
                                   ? std::string_view(slice->next.buckets[parent.size()])
                                   : std::string_view(slice->next.key);
      EXPECT_GT(after, doomed.back());
      return Ok();
    }));
  }
  SliceWalk rest = WalkInSlices(*db, SliceOfLeaves(2));
  EXPECT_TRUE(rest.done);
  EXPECT_EQ(rest.faults, std::vector<std::string>{});
}

// 100,000 keys walked in slices of some 5 ms: the walk ends, and each page
// is checked once, as by a walk in one slice.
TEST_F(PageWalkTest, LargeBucketInShortSlicesEnds) {
  std::string path = dir_.File("large.db");
  auto db = MustOpen(path, Small());
  ASSERT_TRUE(db);
  db->SetNoSync(true);
  ASSERT_TRUE(db->Update([](Tx& tx) -> Status {
    auto b = tx.CreateBucket("many");
    if (!b) return Fail(b.error());
    for (int i = 0; i < 100'000; ++i) {
      if (auto s = (*b)->Put(WalkKey(i), std::string(40, 'v')); !s) return s;
    }
    return Ok();
  }));
  SliceWalk whole = WalkInSlices(*db, SliceOfLeaves(1 << 30));
  ASSERT_TRUE(whole.done);
  EXPECT_EQ(whole.slices, 1);
  auto five_ms = [] {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    return [until] { return std::chrono::steady_clock::now() < until; };
  };
  SliceWalk sliced = WalkInSlices(*db, five_ms);
  EXPECT_TRUE(sliced.done);
  EXPECT_EQ(sliced.faults, std::vector<std::string>{});
  EXPECT_EQ(sliced.pages, whole.pages);
  // One leaf a slice at the least: never more slices than pages.
  EXPECT_LE(static_cast<uint64_t>(sliced.slices), whole.pages);
}

}  // namespace
}  // namespace tarnwick::keeldb
