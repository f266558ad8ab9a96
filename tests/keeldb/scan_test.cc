// The salvage scan (ScanFileRecords): every record of a file is found from
// its leaf pages alone, whatever happened to the metas, the tree above the
// leaves, or other pages; nothing is taken from a spoiled page.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "file_image.h"
#include "keeldb/internal.h"
#include "test_util.h"

namespace tarnwick::keeldb {
namespace {

using testing::FileImage;
using testing::MustOpen;
using testing::ReadFile;
using testing::Small;
using testing::TempDir;

struct FoundRecord {
  uint64_t page;
  std::string key, value;
  bool bucket;
  bool in_tree;
};

Result<std::vector<FoundRecord>> ScanAll(const std::string& path, FileScanStats* stats = nullptr) {
  std::vector<FoundRecord> out;
  Result<FileScanStats> r = ScanFileRecords(
      path,
      [&](const ScannedRecord& rec) -> Status {
        out.push_back(FoundRecord{rec.page, std::string(rec.key), std::string(rec.value),
                                  rec.bucket, rec.in_tree});
        return Ok();
      },
      {}, {}, 4096);
  if (!r) return Fail(r.error());
  if (stats != nullptr) *stats = *r;
  return out;
}

// What the scan counts of `bytes` with the slots `zeroed` zeroed and the
// page heads of `spoiled` overwritten, written to `path`.
FileScanStats ScanDamaged(const std::string& bytes, const std::vector<uint64_t>& zeroed,
                          const std::vector<uint64_t>& spoiled, const std::string& path) {
  FileImage f(bytes);
  for (uint64_t id : zeroed) std::fill_n(f.MutablePage(id), f.PageSize(), '\0');
  for (uint64_t id : spoiled) std::fill_n(f.MutablePage(id), internal::kPageHeaderSize, '\xa5');
  testing::WriteFile(path, f.Bytes());
  FileScanStats stats;
  Result<std::vector<FoundRecord>> found = ScanAll(path, &stats);
  EXPECT_TRUE(found) << found.error().Message();
  return stats;
}

// Buckets "events" (many keys, a few values larger than a page), nested in
// it "sub" (pages of its own) and "tiny" (inline), and "other"; updates and
// deletes leave stale copies in freed pages. Keys differ between buckets.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("base.db");
    auto db = MustOpen(path_, Small());
    ASSERT_TRUE(db);
    db->SetNoSync(true);
    auto put = [&](Bucket* b, const std::string& key, const std::string& value) -> Status {
      history_[key].insert(value);
      live_[key] = value;
      return b->Put(key, value);
    };
    Status s = db->Update([&](Tx& tx) -> Status {
      auto events = tx.CreateBucket("events");
      if (!events) return Fail(events.error());
      for (int i = 0; i < 1500; ++i) {
        std::string v(i % 97 == 0 ? 9000 + i : 40 + i % 200, static_cast<char>('a' + i % 26));
        if (auto s = put(*events, fmt::format("ev{:05}", i), v); !s) return s;
      }
      auto sub = (*events)->CreateBucket("sub");
      if (!sub) return Fail(sub.error());
      for (int i = 0; i < 400; ++i) {
        if (auto s = put(*sub, fmt::format("sub{:05}", i), std::string(70, 's')); !s) return s;
      }
      auto tiny = (*events)->CreateBucket("tiny");
      if (!tiny) return Fail(tiny.error());
      for (int i = 0; i < 3; ++i) {
        if (auto s = put(*tiny, fmt::format("tiny{}", i), "t"); !s) return s;
      }
      auto other = tx.CreateBucket("other");
      if (!other) return Fail(other.error());
      for (int i = 0; i < 500; ++i) {
        if (auto s = put(*other, fmt::format("oth{:05}", i), std::string(120, 'o')); !s) return s;
      }
      return Ok();
    });
    ASSERT_TRUE(s) << s.error().Message();
    for (int round = 0; round < 3; ++round) {
      s = db->Update([&](Tx& tx) -> Status {
        Bucket* events = tx.Bucket("events");
        for (int i = round; i < 1500; i += 17) {
          if (auto s = put(events, fmt::format("ev{:05}", i), fmt::format("updated{}", round));
              !s) {
            return s;
          }
        }
        Bucket* other = tx.Bucket("other");
        for (int i = round; i < 500; i += 29) {
          std::string key = fmt::format("oth{:05}", i);
          live_.erase(key);
          if (auto s = other->Delete(key); !s) return s;
        }
        return Ok();
      });
      ASSERT_TRUE(s) << s.error().Message();
    }
    db.reset();
    base_ = ReadFile(path_);

    // Where each live record lies in the sound file: the first slot of its
    // page and how many slots the page spans.
    Result<std::vector<FoundRecord>> found = ScanAll(path_);
    ASSERT_TRUE(found) << found.error().Message();
    FileImage f(base_);
    for (const FoundRecord& r : *found) {
      auto it = live_.find(r.key);
      if (r.bucket || it == live_.end() || it->second != r.value) continue;
      homes_[r.key].push_back({r.page, internal::PageOverflow(f.Page(r.page)) + 1});
    }
  }

  std::string Save(const FileImage& f) {
    std::string path = dir_.File(fmt::format("file{}.db", ++saved_));
    testing::WriteFile(path, f.Bytes());
    return path;
  }

  // What a scan of a spoiled copy must show: no record of a spoiled page,
  // no value never written, and every live record with an unspoiled copy.
  void ExpectSalvaged(const std::vector<FoundRecord>& found, const std::set<uint64_t>& spoiled,
                      uint64_t slots) {
    auto hit = [&](uint64_t page, uint64_t span) {
      if (page + span > slots) return true;
      for (uint64_t s = page; s < page + span; ++s) {
        if (spoiled.contains(s)) return true;
      }
      return false;
    };
    FileImage f(base_);
    std::map<std::string, std::set<std::string>> values;
    for (const FoundRecord& r : found) {
      EXPECT_FALSE(spoiled.contains(r.page))
          << "record " << r.key << " from spoiled page " << r.page;
      if (r.bucket) {
        EXPECT_TRUE(r.key == "events" || r.key == "sub" || r.key == "tiny" || r.key == "other")
            << r.key;
        continue;
      }
      // A page whose later slots were spoiled may carry spoiled bytes.
      if (hit(r.page, internal::PageOverflow(f.Page(r.page)) + 1)) continue;
      auto h = history_.find(r.key);
      ASSERT_NE(h, history_.end()) << "a key never written: " << r.key;
      EXPECT_TRUE(h->second.contains(r.value)) << "a value never written for " << r.key;
      values[r.key].insert(r.value);
    }
    int expected = 0;
    for (const auto& [key, value] : live_) {
      const auto& homes = homes_[key];
      bool intact = std::any_of(homes.begin(), homes.end(),
                                [&](const auto& h) { return !hit(h.first, h.second); });
      if (!intact) continue;
      ++expected;
      EXPECT_TRUE(values[key].contains(value)) << "live record " << key << " not found";
    }
    EXPECT_GT(expected, static_cast<int>(live_.size() / 2));
  }

  TempDir dir_;
  std::string path_;
  std::string base_;
  std::map<std::string, std::set<std::string>> history_;  // every value written, by key
  std::map<std::string, std::string> live_;
  std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> homes_;
  int saved_ = 0;
};

TEST_F(ScanTest, SoundFileYieldsEveryLiveRecord) {
  FileScanStats stats;
  Result<std::vector<FoundRecord>> found = ScanAll(path_, &stats);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(stats.page_size, 4096);
  EXPECT_EQ(stats.pages, base_.size() / 4096);
  EXPECT_GT(stats.leaf_pages, 0u);
  ExpectSalvaged(*found, {}, stats.pages);
  // Values larger than a page come from pages with overflow slots.
  EXPECT_TRUE(std::any_of(homes_.begin(), homes_.end(),
                          [](const auto& h) { return h.second.front().second > 1; }));
  // Inline bucket records are handed out with their parent's page.
  EXPECT_EQ(homes_.count("tiny0"), 1u);
}

TEST_F(ScanTest, MetasAndRootLostStillYieldEveryRecordElsewhere) {
  FileImage f(base_);
  uint64_t root = f.CurrentMeta().root;
  std::set<uint64_t> spoiled{0, 1, root};
  for (uint64_t id : spoiled) std::fill_n(f.MutablePage(id), f.PageSize(), '\0');
  std::string path = Save(f);
  // Not a database any more.
  EXPECT_FALSE(Open(path, 0600, Small()));
  FileScanStats stats;
  Result<std::vector<FoundRecord>> found = ScanAll(path, &stats);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(stats.page_size, 4096);
  EXPECT_GE(stats.skipped_pages, 3u);
  ExpectSalvaged(*found, spoiled, stats.pages);
}

TEST_F(ScanTest, ZeroedForeignAndCutPagesYieldNothingSpoiled) {
  // Pages of another file, with keys this one never had.
  std::vector<std::string> foreign;
  {
    std::string other = dir_.File("other.db");
    auto db = MustOpen(other, Small());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->Update([](Tx& tx) -> Status {
      auto b = tx.CreateBucket("foreign");
      if (!b) return Fail(b.error());
      for (int i = 0; i < 300; ++i) {
        if (auto s = (*b)->Put(fmt::format("foreign{:04}", i), std::string(100, 'f')); !s) return s;
      }
      return Ok();
    }));
    db.reset();
    FileImage o(ReadFile(other));
    for (uint64_t leaf : o.Leaves(o.FindBucket(o.CurrentMeta().root, "foreign")->root)) {
      foreign.emplace_back(o.Page(leaf), o.PageSize());
    }
  }
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    FileImage f(base_);
    uint64_t slots = f.Pages();
    std::set<uint64_t> spoiled;
    for (uint64_t i = 0; i < slots / 10; ++i) {
      uint64_t id = rng() % slots;
      std::fill_n(f.MutablePage(id), f.PageSize(), '\0');
      spoiled.insert(id);
    }
    for (int i = 0; i < 6; ++i) {
      uint64_t id = rng() % slots;
      const std::string& page = foreign[rng() % foreign.size()];
      if (internal::PageId(page.data()) == id) continue;  // its own slot: not foreign
      std::copy(page.begin(), page.end(), f.MutablePage(id));
      spoiled.insert(id);
    }
    // Cut in the middle of a slot in the last fifth of the file.
    uint64_t cut = slots - 1 - rng() % (slots / 5);
    f.Bytes().resize(cut * f.PageSize() + f.PageSize() / 2);
    spoiled.insert(cut);
    std::string path = Save(f);

    FileScanStats stats;
    Result<std::vector<FoundRecord>> found = ScanAll(path, &stats);
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_EQ(stats.pages, cut + 1);
    for (const FoundRecord& r : *found) {
      EXPECT_FALSE(r.key.starts_with("foreign")) << r.key << " from page " << r.page;
    }
    ExpectSalvaged(*found, spoiled, cut);
  }
}

// Each record says whether the newest commit's tree reaches its page: the
// current values do, the old ones left in freed pages do not. A page of the
// tree that is lost is named with the bucket and the keys it held, and the
// slots the file lost are counted up to its high-water mark.
TEST_F(ScanTest, TheCurrentTreeIsToldFromOldPages) {
  FileScanStats stats;
  Result<std::vector<FoundRecord>> found = ScanAll(path_, &stats);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_TRUE(stats.tree.found);
  EXPECT_TRUE(stats.tree.both_metas);
  EXPECT_EQ(stats.tree.lost, 0u);
  EXPECT_EQ(stats.lost_pages, 0u);
  EXPECT_GT(stats.tree.pages, 0u);
  std::set<std::string> in_tree;
  size_t old = 0;
  for (const FoundRecord& r : *found) {
    if (r.bucket) continue;
    auto live = live_.find(r.key);
    if (r.in_tree) {
      ASSERT_NE(live, live_.end()) << r.key << " is no longer in the file";
      EXPECT_EQ(r.value, live->second) << r.key;
      in_tree.insert(r.key);
    } else if (live == live_.end() || live->second != r.value) {
      ++old;
    }
  }
  EXPECT_EQ(in_tree.size(), live_.size());
  EXPECT_GT(old, 0u);

  // A leaf of "other" in the middle lost, and the last slots cut off.
  FileImage f(base_);
  const auto other = f.FindBucket(f.CurrentMeta().root, "other");
  ASSERT_TRUE(other);
  const std::vector<uint64_t> leaves = f.Leaves(other->root);
  ASSERT_GT(leaves.size(), 2u);
  const uint64_t lost = leaves[leaves.size() / 2];
  std::string first_key, next_first_key;
  for (const FoundRecord& r : *found) {
    if (r.page == lost && r.in_tree && (first_key.empty() || r.key < first_key)) first_key = r.key;
    if (r.page == leaves[leaves.size() / 2 + 1] && r.in_tree &&
        (next_first_key.empty() || r.key < next_first_key)) {
      next_first_key = r.key;
    }
  }
  std::fill_n(f.MutablePage(lost), f.PageSize(), '\0');
  const uint64_t high_water = f.CurrentMeta().pgid;
  f.Bytes().resize((high_water - 3) * f.PageSize());
  std::string path = Save(f);
  found = ScanAll(path, &stats);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_TRUE(stats.tree.found);
  EXPECT_EQ(stats.lost_pages, 1u + 3u);
  bool named = false;
  for (const FileScanStats::Tree::LostPage& page : stats.tree.lost_at) {
    if (page.bucket != "other") continue;
    named = true;
    EXPECT_FALSE(page.buckets);
    ASSERT_TRUE(page.lower && page.upper);
    EXPECT_LE(*page.lower, first_key);
    EXPECT_EQ(*page.upper, next_first_key);
  }
  EXPECT_TRUE(named);
}

// The root page's own loss is told apart from that of any other page: a
// root holds the buckets' headers, not their records.
TEST_F(ScanTest, TheRootsLossIsToldApart) {
  const FileImage sound(base_);
  const uint64_t root = sound.CurrentMeta().root;
  const auto other = sound.FindBucket(root, "other");
  ASSERT_TRUE(other);
  // A leaf of one slot: zeroing it loses that slot alone.
  uint64_t leaf = 0;
  for (uint64_t id : sound.Leaves(other->root)) {
    if (internal::PageOverflow(sound.Page(id)) == 0) leaf = id;
  }
  ASSERT_NE(leaf, 0u);
  const struct {
    const char* name;
    std::vector<uint64_t> zeroed;
    bool root_lost;
  } kCases[] = {
      {"nothing", {}, false},
      {"the root", {root}, true},
      {"a leaf", {leaf}, false},
      {"the root and a leaf", {root, leaf}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FileImage f(base_);
    for (uint64_t id : c.zeroed) std::fill_n(f.MutablePage(id), f.PageSize(), '\0');
    FileScanStats stats;
    ASSERT_TRUE(ScanAll(Save(f), &stats));
    EXPECT_EQ(stats.tree.root, root);
    EXPECT_EQ(stats.tree.root_lost, c.root_lost);
    EXPECT_EQ(stats.lost_pages, c.zeroed.size());
  }
}

// The slots after a lost page head that are no page head (neither zeroed
// nor naming their own slot) are its rest, counted with it as one lost page,
// only where no page names them as pages of their own: a leaf of the tree
// whose head was spoiled, beside a zeroed one, is a lost page of its own,
// the root lost or not; the rest of a leaf that spans slots is counted with
// its head, which a branch page names also when the root is lost.
TEST_F(ScanTest, ALeafBesideALostOneIsNoRestOfIt) {
  const FileImage sound(base_);
  const uint64_t root = sound.CurrentMeta().root;
  // The leaves of "events" and "other", below branch pages: one of a slot
  // whose next slot is another, and one that spans slots.
  std::set<uint64_t> single;
  uint64_t spanning = 0;
  for (const char* name : {"events", "other"}) {
    const auto bucket = sound.FindBucket(root, name);
    ASSERT_TRUE(bucket);
    ASSERT_EQ(sound.Flags(bucket->root), internal::kBranchPageFlag) << name;
    for (uint64_t leaf : sound.Leaves(bucket->root)) {
      if (internal::PageOverflow(sound.Page(leaf)) == 0) {
        single.insert(leaf);
      } else if (spanning == 0) {
        spanning = leaf;
      }
    }
  }
  const auto pair = std::find_if(single.begin(), single.end(),
                                 [&](uint64_t leaf) { return single.contains(leaf + 1); });
  ASSERT_NE(pair, single.end());
  ASSERT_NE(spanning, 0u);
  const uint64_t leaf = *pair;
  const uint64_t rest = internal::PageOverflow(sound.Page(spanning));
  const struct {
    const char* name;
    std::vector<uint64_t> zeroed, spoiled;
    uint64_t lost, rests;
  } kCases[] = {
      {"a leaf zeroed, the leaf after it spoiled", {leaf}, {leaf + 1}, 2, 0},
      {"the root and a leaf zeroed, the leaf after it spoiled", {root, leaf}, {leaf + 1}, 3, 0},
      {"the head of a leaf that spans slots zeroed", {spanning}, {}, 1 + rest, rest},
      {"the root and the head of a leaf that spans slots zeroed",
       {root, spanning},
       {},
       2 + rest,
       rest},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const FileScanStats stats = ScanDamaged(base_, c.zeroed, c.spoiled, dir_.File("damaged.db"));
    EXPECT_EQ(stats.lost_pages, c.lost);
    EXPECT_EQ(stats.lost_tail_pages, c.rests);
  }
}

// The pages only the root or the meta names: a bucket's root and the
// free-list page take their rests with them, a bucket's root is no rest of
// the page before it, nor is a page after a lost root (it may be a bucket's
// root that only the root named).
TEST_F(ScanTest, WhatTheRootAndTheMetaNameIsNoRest) {
  // Buckets of one leaf each: "big" of three slots, "a" and "b" of one; a
  // free list of two slots; and the root before "big".
  const std::string path = dir_.File("small.db");
  {
    auto db = MustOpen(path, Small());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->Update([](Tx& tx) -> Status {
      auto big = tx.CreateBucket("big");
      if (!big) return Fail(big.error());
      if (Status s = (*big)->Put("big", std::string(9000, 'g')); !s) return s;
      for (const char* name : {"a", "b"}) {
        auto b = tx.CreateBucket(name);
        if (!b) return Fail(b.error());
        for (int i = 0; i < 3; ++i) {
          if (Status s = (*b)->Put(fmt::format("{}{}", name, i), std::string(500, name[0])); !s) {
            return s;
          }
        }
      }
      return Ok();
    }));
    // 700 pages freed: the free list spans two slots.
    ASSERT_TRUE(db->Update([](Tx& tx) -> Status {
      auto c = tx.CreateBucket("c");
      if (!c) return Fail(c.error());
      for (int i = 0; i < 700; ++i) {
        if (Status s = (*c)->Put(fmt::format("c{:03}", i), std::string(3000, 'c')); !s) return s;
      }
      return Ok();
    }));
    ASSERT_TRUE(db->Update([](Tx& tx) -> Status { return tx.DeleteBucket("c"); }));
    // Three small commits that rewrite "a", "b" and the root into the slots
    // freed before "big".
    for (const char* name : {"a", "b", "a"}) {
      ASSERT_TRUE(db->Update([&](Tx& tx) -> Status { return tx.Bucket(name)->Put("x", "y"); }));
    }
  }
  const std::string bytes = ReadFile(path);
  const FileImage sound(bytes);
  const internal::Meta meta = sound.CurrentMeta();
  const uint64_t a = sound.FindBucket(meta.root, "a")->root;
  const uint64_t b = sound.FindBucket(meta.root, "b")->root;
  const uint64_t big = sound.FindBucket(meta.root, "big")->root;
  ASSERT_EQ(b, a + 1);
  ASSERT_EQ(big, meta.root + 1);
  ASSERT_EQ(internal::PageOverflow(sound.Page(big)), 2u);
  ASSERT_EQ(internal::PageOverflow(sound.Page(meta.freelist)), 1u);
  // Free slots whose heads later writes took are lost in the sound file too.
  const FileScanStats before = ScanDamaged(bytes, {}, {}, dir_.File("sound.db"));
  EXPECT_EQ(before.lost_pages, before.lost_free_pages);
  EXPECT_EQ(before.lost_tail_pages, 0u);
  const struct {
    const char* name;
    std::vector<uint64_t> zeroed, spoiled;
    uint64_t lost, rests;
  } kCases[] = {
      {"the head of a bucket's root that spans slots zeroed", {big}, {}, 3, 2},
      {"the head of the free list zeroed", {meta.freelist}, {}, 2, 1},
      {"a bucket's root zeroed, the bucket's root after it spoiled", {a}, {b}, 2, 0},
      {"the root zeroed, the bucket's root after it spoiled", {meta.root}, {big}, 4, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const FileScanStats stats = ScanDamaged(bytes, c.zeroed, c.spoiled, dir_.File("damaged.db"));
    EXPECT_EQ(stats.lost_pages, before.lost_pages + c.lost);
    EXPECT_EQ(stats.lost_tail_pages, c.rests);
  }
}

TEST_F(ScanTest, StopsOnAnErrorOfFnOrAStopRequest) {
  int calls = 0;
  Result<FileScanStats> r = ScanFileRecords(path_, [&](const ScannedRecord&) -> Status {
    return ++calls == 10 ? Fail(Error("enough")) : Ok();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "enough");
  EXPECT_EQ(calls, 10);

  std::stop_source stop;
  calls = 0;
  r = ScanFileRecords(
      path_,
      [&](const ScannedRecord&) -> Status {
        if (++calls == 10) stop.request_stop();
        return Ok();
      },
      stop.get_token());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCheckStopped));

  r = ScanFileRecords(dir_.File("missing.db"), [](const ScannedRecord&) { return Ok(); });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("missing.db"), std::string::npos) << r.error().Message();
}

}  // namespace
}  // namespace tarnwick::keeldb
