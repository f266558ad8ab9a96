// Files damaged on purpose: every walk ends with an error that reports the
// damage, a rebuilt free list never hands out a page in use, and a commit
// never frees a page something still points at.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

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

std::string KeyOf(int i) { return fmt::format("key{:03}", i); }
// The writer id of a handle other than the tests' own.
constexpr uint64_t kAnotherWriter = 0x5EC0'4D00'7417'0001;
// Keys of the nested bucket differ from its parent's: a walk led from one
// into the other shows up as a repeated key.
std::string NestedKey(int i) { return fmt::format("nested{:03}", i); }

// Bucket "b" (several leaves below a branch) holding a nested bucket "n"
// large enough to have pages of its own; a few deletes fill the free list.
class DamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("base.db");
    auto db = MustOpen(path_, Small());
    ASSERT_TRUE(db);
    Status s = db->Update([](Tx& tx) -> Status {
      auto b = tx.CreateBucket("b");
      if (!b) return Fail(b.error());
      for (int i = 0; i < 300; ++i) {
        if (auto s = (*b)->Put(KeyOf(i), std::string(100, 'v')); !s) return s;
      }
      auto n = (*b)->CreateBucket("n");
      if (!n) return Fail(n.error());
      for (int i = 0; i < 150; ++i) {
        if (auto s = (*n)->Put(NestedKey(i), std::string(100, 'w')); !s) return s;
      }
      return Ok();
    });
    ASSERT_TRUE(s) << s.error().Message();
    s = db->Update([](Tx& tx) -> Status {
      for (int i = 0; i < 300; i += 7) (void)tx.Bucket("b")->Delete(KeyOf(i));
      return Ok();
    });
    ASSERT_TRUE(s);
    ASSERT_TRUE(CheckTexts(*db).empty());
    db.reset();
    base_ = ReadFile(path_);
  }

  FileImage Image() const { return FileImage(base_); }
  uint64_t BucketRoot(const FileImage& f) const {
    return f.FindBucket(f.CurrentMeta().root, "b")->root;
  }
  // Writes a damaged image to its own file and returns the path.
  std::string Save(const FileImage& f) {
    std::string path = dir_.File(fmt::format("damaged{}.db", ++saved_));
    testing::WriteFile(path, f.Bytes());
    return path;
  }

  TempDir dir_;
  std::string path_;
  std::string base_;
  int saved_ = 0;
};

// Walks everything the file holds through the API: Check, Stats, and a
// cursor over every bucket. Each must end; what they report is damage.
void WalkEverything(DB& db) {
  Status s = db.View([](Tx& tx) -> Status {
    for (const Error& e : tx.Check()) {
      EXPECT_TRUE(e.Is(ErrCorrupted)) << e.Message();
    }
    return Ok();
  });
  EXPECT_TRUE(s || s.error().Is(ErrCorrupted)) << s.error().Message();
  for (std::vector<std::string> path : {std::vector<std::string>{"b"}, {"b", "n"}}) {
    s = db.View([&](Tx& tx) -> Status {
      Bucket* b = tx.Bucket(path[0]);
      for (size_t i = 1; b != nullptr && i < path.size(); ++i) b = b->GetBucket(path[i]);
      if (b == nullptr) return Ok();
      (void)b->Stats();
      std::set<std::string> seen;
      Status walk = b->ForEach([&](std::string_view k, std::string_view) -> Status {
        EXPECT_TRUE(seen.insert(std::string(k)).second) << "key handed out twice: " << k;
        return Ok();
      });
      // Backwards too: the walk in the other direction has its own record.
      Cursor c = b->Cursor();
      std::set<std::string> back;
      for (KeyValue kv = c.Last(); kv; kv = c.Prev()) {
        EXPECT_TRUE(back.insert(std::string(kv.key)).second) << "key handed out twice";
      }
      return walk;
    });
    EXPECT_TRUE(s || s.error().Is(ErrCorrupted)) << s.error().Message();
  }
  (void)db.Stats();
}

struct Damage {
  const char* name;
  std::function<void(FileImage&, uint64_t bucket_root)> apply;
};

TEST_F(DamageTest, EveryWalkEndsOnDamagedTrees) {
  const Damage damages[] = {
      {"leaf overflow count near 2^32",
       [](FileImage& f, uint64_t root) { f.SetOverflow(f.Leaves(root)[1], 0xFFFFFFF0u); }},
      {"branch overflow count at its largest",
       [](FileImage& f, uint64_t root) { f.SetOverflow(root, 0xFFFFFFFFu); }},
      {"nested bucket rooted at its parent's root",
       [](FileImage& f, uint64_t root) {
         auto n = f.FindBucket(root, "n");
         f.Put<uint64_t>(n->root_offset, root);
       }},
      {"nested bucket rooted at the leaf holding it",
       [](FileImage& f, uint64_t root) {
         auto n = f.FindBucket(root, "n");
         f.Put<uint64_t>(n->root_offset, n->leaf);
       }},
      {"branch whose children are all itself",
       [](FileImage& f, uint64_t root) {
         for (size_t i = 0; i < f.Count(root); ++i) f.Put<uint64_t>(f.ChildSlot(root, i), root);
       }},
      {"branch whose children are all its first child",
       [](FileImage& f, uint64_t root) {
         uint64_t first = f.Children(root)[0];
         for (size_t i = 0; i < f.Count(root); ++i) f.Put<uint64_t>(f.ChildSlot(root, i), first);
       }},
      {"nested branch whose last child is the outer root",
       [](FileImage& f, uint64_t root) {
         uint64_t nroot = f.FindBucket(root, "n")->root;
         f.Put<uint64_t>(f.ChildSlot(nroot, f.Count(nroot) - 1), root);
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    FileImage f = Image();
    d.apply(f, BucketRoot(f));
    std::string path = Save(f);
    {
      OpenOptions ro = Small();
      ro.OpenReadOnly = true;
      auto db = MustOpen(path, ro);
      ASSERT_TRUE(db);
      std::vector<std::string> faults = CheckTexts(*db);
      EXPECT_FALSE(faults.empty());
      WalkEverything(*db);
    }
    // The same damage met while the free list is rebuilt by a scan (its
    // page unreadable): Open ends with an error naming the damage.
    FileImage g = f;
    g.SetFlags(g.CurrentMeta().freelist, internal::kLeafPageFlag);
    Result<std::unique_ptr<DB>> db = Open(Save(g), 0600, Small());
    if (db) {
      WalkEverything(**db);
    } else {
      EXPECT_TRUE(db.error().Is(ErrCorrupted)) << db.error().Message();
    }
  }
}

// A free list rebuilt by a scan must leave out the free-list page the meta
// names and every page either meta's tree uses; many commits later the file
// still passes the check and holds what was written.
TEST_F(DamageTest, RebuiltFreeListSurvivesManyCommits) {
  for (const char* kind : {"array", "hashmap"}) {
    SCOPED_TRACE(kind);
    FileImage f = Image();
    f.SetFlags(f.CurrentMeta().freelist, internal::kLeafPageFlag);
    std::string path = Save(f);
    OpenOptions o = Small();
    o.FreelistType = kind;
    auto db = MustOpen(path, o);
    ASSERT_TRUE(db);
    std::map<std::string, std::string> model;
    ASSERT_TRUE(db->View([&](Tx& tx) -> Status {
      return tx.Bucket("b")->GetBucket("n")->ForEach([&](std::string_view k, std::string_view v) {
        model[std::string(k)] = std::string(v);
        return Ok();
      });
    }));
    for (int round = 0; round < 25; ++round) {
      SCOPED_TRACE(round);
      Status s = db->Update([&](Tx& tx) -> Status {
        Bucket* n = tx.Bucket("b")->GetBucket("n");
        for (int i = 0; i < 20; ++i) {
          std::string k = NestedKey((round * 37 + i * 11) % 400);
          if (i % 3 == 0) {
            model.erase(k);
            if (auto s = n->Delete(k); !s) return s;
          } else {
            std::string v(50 + (round * 131 + i) % 900, static_cast<char>('a' + round % 26));
            model[k] = v;
            if (auto s = n->Put(k, v); !s) return s;
          }
        }
        return tx.Bucket("b")->Put(KeyOf(round), std::string(3000, 'z'));
      });
      ASSERT_TRUE(s) << s.error().Message();
      ASSERT_EQ(CheckTexts(*db), std::vector<std::string>{});
    }
    db.reset();
    db = MustOpen(path, o);
    ASSERT_TRUE(db);
    EXPECT_EQ(CheckTexts(*db), std::vector<std::string>{});
    std::map<std::string, std::string> stored;
    ASSERT_TRUE(db->View([&](Tx& tx) -> Status {
      return tx.Bucket("b")->GetBucket("n")->ForEach([&](std::string_view k, std::string_view v) {
        stored[std::string(k)] = std::string(v);
        return Ok();
      });
    }));
    EXPECT_EQ(stored, model);
  }
}

// A free list that names its own page: the next commit frees that page,
// which would then be listed twice.
TEST_F(DamageTest, FreeListNamingItsOwnPageIsRebuilt) {
  FileImage f = Image();
  uint64_t fl = f.CurrentMeta().freelist;
  ASSERT_GT(f.Count(fl), 0);
  f.Put<uint64_t>(f.Offset(fl) + 16, fl);
  std::string path = Save(f);
  auto db = MustOpen(path, Small());
  ASSERT_TRUE(db);
  for (int round = 0; round < 5; ++round) {
    testing::PutValue(*db, "b", KeyOf(round), std::string(2000, 'x'));
    ASSERT_EQ(CheckTexts(*db), std::vector<std::string>{});
  }
}

// Pages a merge would misread: the merge finds a child by its first key and
// frees it. A write that reaches such a page is refused, and the file stays
// as it was.
TEST_F(DamageTest, WriterRefusesPagesAMergeWouldMisread) {
  const Damage damages[] = {
      {"leaf element count zero",
       [](FileImage& f, uint64_t root) { f.SetCount(f.Leaves(root)[2], 0); }},
      {"first key one byte shorter",
       [](FileImage& f, uint64_t root) {
         uint64_t leaf = f.Leaves(root)[2];
         uint64_t ksize = f.LeafElementOffset(leaf, 0) + 8;
         f.Put<uint32_t>(ksize, f.Get<uint32_t>(ksize) - 1);
       }},
      // Copied as it is into a new page, the id would name a page the
      // commit itself hands out.
      {"child beyond the high-water mark",
       [](FileImage& f, uint64_t root) {
         f.Put<uint64_t>(f.ChildSlot(root, 1), f.CurrentMeta().pgid + 2);
       }},
      // Merges find children by binary search over these keys.
      {"branch keys out of order",
       [](FileImage& f, uint64_t root) {
         uint64_t e1 = f.Offset(root) + 16 + 16, e2 = e1 + 16;
         uint32_t off1 = f.Get<uint32_t>(e1), off2 = f.Get<uint32_t>(e2);
         f.Put<uint32_t>(e1, off2 + 16);  // offsets count from their element
         f.Put<uint32_t>(e2, off1 - 16);
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    FileImage f = Image();
    d.apply(f, BucketRoot(f));
    std::string path = Save(f);
    auto db = MustOpen(path, Small());
    ASSERT_TRUE(db);
    // Emptying the bucket merges every leaf into its neighbour.
    Status s = db->Update([](Tx& tx) -> Status {
      Bucket* b = tx.Bucket("b");
      for (int i = 0; i < 300; ++i) {
        if (auto s = b->Delete(KeyOf(i)); !s) return s;
      }
      return Ok();
    });
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrCorrupted)) << s.error().Message();
    db.reset();
    EXPECT_EQ(ReadFile(path), f.Bytes());
  }
}

// A meta whose txid is the largest value (with a valid checksum): the next
// commit would wrap to 0 and lose to the older meta on reopen.
TEST_F(DamageTest, LargestTxidIsRefusedNotWrapped) {
  FileImage f = Image();
  internal::Meta m = f.CurrentMeta();
  m.txid = ~uint64_t{0};
  f.SetMeta(f.CurrentMetaPage(), m);
  std::string path = Save(f);
  {
    auto db = MustOpen(path, Small());
    ASSERT_TRUE(db);
    Status s = db->Update([](Tx& tx) { return tx.Bucket("b")->Put("new", "value"); });
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrCorrupted)) << s.error().Message();
  }
  EXPECT_EQ(ReadFile(path), f.Bytes());
  auto db = MustOpen(path, Small());
  ASSERT_TRUE(db);
  EXPECT_EQ(testing::GetValue(*db, "b", KeyOf(1)), std::string(100, 'v'));
}

// A meta page that does not read (zeroed, a bit flipped, torn by a write
// cut short) while the other does: the file opens at the other commit. When
// the lost one was the newer, its pages are still in the file, in pages the
// older commit calls free; with HoldWritesOnMetaFault no write reuses them
// before the owner looked (ScanUnusedPages), and the write that resolves the
// fault writes the page anew.
TEST_F(DamageTest, AMetaPageThatDoesNotReadHoldsWritesUntilLookedInto) {
  const struct {
    const char* name;
    bool newest;  // the newest commit's page, else the older one's
    std::function<void(FileImage&, int page)> spoil;
  } kCases[] = {
      {"newest zeroed", true,
       [](FileImage& f, int page) { std::fill_n(f.MutablePage(page), f.PageSize(), '\0'); }},
      {"newest with one bit flipped", true,
       [](FileImage& f, int page) { f.MutablePage(page)[16 + 40] ^= 0x04; }},
      {"newest torn: its second half is the older record's", true,
       [](FileImage& f, int page) {
         const int other = 1 - page;
         std::copy_n(f.Page(other) + 16 + 40, 40, f.MutablePage(page) + 16 + 40);
       }},
      {"older zeroed", false,
       [](FileImage& f, int page) { std::fill_n(f.MutablePage(page), f.PageSize(), '\0'); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Three more commits; the last one's key can only be found in pages the
    // one before calls free.
    std::string path = dir_.File(fmt::format("meta-{}.db", ++saved_));
    testing::WriteFile(path, base_);
    {
      auto db = MustOpen(path, Small());
      ASSERT_TRUE(db);
      for (const char* key : {"first", "second", "third"}) {
        ASSERT_TRUE(db->Update([&](Tx& tx) { return tx.Bucket("b")->Put(key, "saved"); }));
      }
    }
    FileImage f(ReadFile(path));
    const int newest = f.CurrentMetaPage();
    const uint64_t newest_txid = f.CurrentMeta().txid;
    c.spoil(f, c.newest ? newest : 1 - newest);
    testing::WriteFile(path, f.Bytes());

    // Without the option, as before: the file opens and takes writes.
    OpenOptions hold = Small();
    hold.HoldWritesOnMetaFault = true;
    auto db = MustOpen(path, hold);
    ASSERT_TRUE(db);
    std::optional<MetaPageFault> fault = db->MetaFault();
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->page, static_cast<uint64_t>(c.newest ? newest : 1 - newest));
    EXPECT_EQ(fault->opened_txid, c.newest ? newest_txid - 1 : newest_txid);
    EXPECT_EQ(testing::GetValue(*db, "b", "third").has_value(), !c.newest);
    Status refused = db->Update([](Tx& tx) { return tx.Bucket("b")->Put("fourth", "x"); });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrMetaFault)) << refused.error().Message();

    std::set<std::string> unused;
    ASSERT_TRUE(db->ScanUnusedPages([&](const ScannedRecord& r) -> Status {
      if (!r.bucket) unused.insert(std::string(r.key));
      return Ok();
    }));
    if (c.newest) EXPECT_TRUE(unused.contains("third"));

    ASSERT_TRUE(db->UpdateResolvingMetaFault(
        [&](Tx& tx) -> Status { return c.newest ? tx.Bucket("b")->Put("third", "saved") : Ok(); }));
    EXPECT_FALSE(db->MetaFault());
    ASSERT_TRUE(db->Update([](Tx& tx) { return tx.Bucket("b")->Put("fourth", "x"); }));
    EXPECT_TRUE(testing::CheckTexts(*db).empty());
    db.reset();

    db = MustOpen(path, hold);
    ASSERT_TRUE(db);
    EXPECT_FALSE(db->MetaFault());
    EXPECT_EQ(testing::GetValue(*db, "b", "third"), "saved");
    EXPECT_EQ(testing::GetValue(*db, "b", "fourth"), "x");
  }
}

// Without the option a handle opens at the readable meta and writes as it
// always did; the fault is only logged.
TEST_F(DamageTest, AMetaPageThatDoesNotReadIsPassedOverWithoutTheOption) {
  FileImage f = Image();
  std::fill_n(f.MutablePage(f.CurrentMetaPage()), f.PageSize(), '\0');
  auto db = MustOpen(Save(f), Small());
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->MetaFault());
  EXPECT_TRUE(db->Update([](Tx& tx) { return tx.Bucket("b")->Put("new", "value"); }));
}

// A meta page spoiled under an open handle: the handle goes on from the
// commit it made (a read still sees it, the next commit builds on it, no
// saved key is rolled back), tells the damage once, and its next commit
// writes the page back, so that the file opens at every commit made.
TEST_F(DamageTest, AMetaPageSpoiledUnderAnOpenHandleIsMendedFromMemory) {
  constexpr uint64_t kPage = 4096;
  const struct {
    const char* name;
    bool newest;  // the page of the handle's last commit
    bool older;   // the other page
    // What is written over a page; `other` is the other page's bytes.
    std::function<void(std::string& page, const std::string& other)> spoil;
  } kCases[] = {
      {"newest zeroed", true, false,
       [](std::string& page, const std::string&) { page.assign(page.size(), '\0'); }},
      {"newest with one bit of its record flipped", true, false,
       [](std::string& page, const std::string&) { page[16 + 40] ^= 0x04; }},
      {"newest holding the older commit's record", true, false,
       [](std::string& page, const std::string& other) { page.replace(16, 64, other, 16, 64); }},
      // The mark still checks against the checksum the record holds: a page
      // that does not read is damage whoever's mark it carries.
      {"newest with a bit of its record flipped behind another handle's mark", true, false,
       [](std::string& page, const std::string&) {
         internal::EncodeMetaMark(kAnotherWriter, page.data());
         page[16 + 40] ^= 0x04;
       }},
      {"older zeroed", false, true,
       [](std::string& page, const std::string&) { page.assign(page.size(), '\0'); }},
      {"both zeroed", true, true,
       [](std::string& page, const std::string&) { page.assign(page.size(), '\0'); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.File(fmt::format("open-meta-{}.db", ++saved_));
    testing::WriteFile(path, base_);
    std::vector<MetaPageDamage> told;
    OpenOptions options = Small();
    options.HoldWritesOnMetaFault = true;
    options.OnMetaDamage = [&](const MetaPageDamage& d) { told.push_back(d); };
    auto db = MustOpen(path, options);
    ASSERT_TRUE(db);
    for (const char* key : {"first", "second", "third"}) {
      ASSERT_TRUE(db->Update([&](Tx& tx) { return tx.Bucket("b")->Put(key, "saved"); }));
    }
    const std::string before = ReadFile(path);
    const int newest = FileImage(before).CurrentMetaPage();
    const uint64_t committed = FileImage(before).CurrentMeta().txid;
    std::set<uint64_t> spoiled;
    for (int page : {newest, 1 - newest}) {
      if (!(page == newest ? c.newest : c.older)) continue;
      std::string bytes = before.substr(page * kPage, kPage);
      c.spoil(bytes, before.substr((1 - page) * kPage, kPage));
      testing::WriteFileAt(path, page * kPage, bytes);
      spoiled.insert(static_cast<uint64_t>(page));
    }

    // Reads and the scrub's check see the handle's commit, and the damage.
    EXPECT_EQ(testing::GetValue(*db, "b", "third"), "saved");
    std::set<uint64_t> found;
    for (const MetaPageDamage& d : db->CheckMetaPages()) {
      found.insert(d.page);
      EXPECT_TRUE(d.cause.Is(ErrCorrupted)) << d.cause.Message();
      EXPECT_EQ(d.committed_txid, committed);
    }
    EXPECT_EQ(found, spoiled);
    // Told once for each page, however often it is met.
    EXPECT_EQ(testing::GetValue(*db, "b", "second"), "saved");
    std::set<uint64_t> told_pages;
    for (const MetaPageDamage& d : told) told_pages.insert(d.page);
    EXPECT_EQ(told.size(), spoiled.size());
    EXPECT_EQ(told_pages, spoiled);

    ASSERT_TRUE(db->Update([](Tx& tx) { return tx.Bucket("b")->Put("fourth", "saved"); }));
    EXPECT_TRUE(db->CheckMetaPages().empty());
    EXPECT_EQ(told.size(), spoiled.size());
    EXPECT_TRUE(testing::CheckTexts(*db).empty());
    db.reset();

    // Every commit made is there at the next open, with no fault to look into.
    FileImage after(ReadFile(path));
    EXPECT_EQ(after.CurrentMeta().txid, committed + 1);
    EXPECT_EQ(after.MetaOf(1 - after.CurrentMetaPage()).txid, committed);
    db = MustOpen(path, options);
    ASSERT_TRUE(db);
    EXPECT_FALSE(db->MetaFault());
    for (const char* key : {"first", "second", "third", "fourth"}) {
      EXPECT_EQ(testing::GetValue(*db, "b", key), "saved") << key;
    }
  }
}

// The whole file written over in place under an open handle (as a backup
// or a sync tool restores a file): an older copy of it, taken one commit or
// several back, or another file. That is no damage to mend: the handle
// writes nothing more into it (no meta page of its own, no page of a
// commit), refuses every transaction with ErrFileReplaced and says what it
// found; once it lets go, the file opens again as the copy was, and takes
// writes from there.
TEST_F(DamageTest, AFilePutBackUnderAnOpenHandleIsNotWrittenOver) {
  const struct {
    const char* name;
    int behind;  // commits the copy was taken before the handle's last; -1: another file
  } kCases[] = {{"one commit back", 1}, {"four commits back", 4}, {"another file", -1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(fmt::format("put-back-{}.db", ++saved_));
    testing::WriteFile(path, base_);
    std::vector<MetaPageDamage> told;
    OpenOptions options = Small();
    options.OnMetaDamage = [&](const MetaPageDamage& d) { told.push_back(d); };
    auto db = MustOpen(path, options);
    ASSERT_TRUE(db);
    std::map<int, std::string> copies;  // commits from the end -> the file then
    for (int i = 5; i >= 0; --i) {
      ASSERT_TRUE(db->Update([&](Tx& tx) {
        return tx.Bucket("b")->Put(fmt::format("saved{}", i), std::string(500, 's'));
      }));
      copies[i] = ReadFile(path);
    }
    const uint64_t committed = db->CommittedTxid();
    std::string copy;
    if (c.behind >= 0) {
      copy = copies[c.behind];
    } else {
      // Another file with commits of its own, more of them than the handle's.
      const std::string other = dir_.File(fmt::format("other-{}.db", saved_));
      auto made = MustOpen(other, Small());
      ASSERT_TRUE(made);
      for (uint64_t i = 0; i <= committed + 2; ++i) {
        ASSERT_TRUE(made->Update([&](Tx& tx) -> Status {
          auto b = tx.CreateBucketIfNotExists("elsewhere");
          if (!b) return Fail(b.error());
          return (*b)->Put(fmt::format("k{}", i), "v");
        }));
      }
      made.reset();
      copy = ReadFile(other);
    }
    {
      // In place: the handle still has the same file open.
      std::string bytes = copy;
      testing::WriteFileAt(path, 0, bytes);
      const std::string now = ReadFile(path);
      if (now.size() > copy.size()) std::filesystem::resize_file(path, copy.size());
    }

    auto read = db->Begin(false);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().Is(ErrFileReplaced)) << read.error().Message();
    Status write = db->Update([](Tx& tx) { return tx.Bucket("b")->Put("after", "x"); });
    ASSERT_FALSE(write);
    EXPECT_TRUE(write.error().Is(ErrFileReplaced)) << write.error().Message();
    std::optional<FileReplacement> found = db->Replaced();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->committed_txid, committed);
    EXPECT_EQ(found->older, c.behind >= 0);
    if (c.behind >= 0) EXPECT_EQ(found->file_txid, committed - static_cast<uint64_t>(c.behind));
    EXPECT_TRUE(db->CheckMetaPages().empty());
    EXPECT_TRUE(told.empty());
    ASSERT_TRUE(db->LetGo());
    db.reset();
    // Nothing of the handle went into the file, its close included.
    EXPECT_EQ(ReadFile(path), copy);

    auto again = MustOpen(path, options);
    ASSERT_TRUE(again);
    EXPECT_TRUE(testing::CheckTexts(*again).empty());
    if (c.behind >= 0) {
      for (int i = 5; i >= 0; --i) {
        EXPECT_EQ(testing::GetValue(*again, "b", fmt::format("saved{}", i)).has_value(),
                  i >= c.behind)
            << i;
      }
      ASSERT_TRUE(again->Update([](Tx& tx) { return tx.Bucket("b")->Put("after", "x"); }));
      EXPECT_EQ(testing::GetValue(*again, "b", "after"), "x");
    } else {
      EXPECT_EQ(testing::GetValue(*again, "elsewhere", "k0"), "v");
    }
    EXPECT_TRUE(testing::CheckTexts(*again).empty());
  }
}

// A copy written over the file in place while a write transaction of the
// handle runs (begun before the copy came, so its start found nothing): its
// commit finds the file put back, and writes neither a page of its tree nor
// a meta page into it; it is rolled back, and the handle lets go.
TEST_F(DamageTest, AWriteRunningWhenTheFileIsPutBackCommitsNothingIntoIt) {
  const std::string path = dir_.File("put-back-while-writing.db");
  testing::WriteFile(path, base_);
  auto db = MustOpen(path, Small());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Update([](Tx& tx) { return tx.Bucket("b")->Put("first", "saved"); }));
  const std::string copy = ReadFile(path);
  ASSERT_TRUE(db->Update([](Tx& tx) { return tx.Bucket("b")->Put("second", "saved"); }));

  auto tx = db->Begin(true);
  ASSERT_TRUE(tx) << tx.error().Message();
  ASSERT_TRUE((*tx)->Bucket("b")->Put("during", std::string(500, 'd')));
  testing::WriteFileAt(path, 0, copy);
  if (ReadFile(path).size() > copy.size()) std::filesystem::resize_file(path, copy.size());
  Status commit = (*tx)->Commit();
  ASSERT_FALSE(commit);
  EXPECT_TRUE(commit.error().Is(ErrFileReplaced)) << commit.error().Message();
  tx->reset();
  std::optional<FileReplacement> found = db->Replaced();
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->older);
  ASSERT_TRUE(db->LetGo());
  db.reset();
  EXPECT_EQ(ReadFile(path), copy);
}

// Another file moved over the name of a file held open: once the handle
// lets go, the file it held, which no name reaches any more, is copied out
// whole to a file of its own; a file that a name still reaches (linked
// elsewhere first) is not copied, nor is anything copied before the handle
// lets go.
TEST_F(DamageTest, AFileNoNameReachesIsCopiedOutOnceItIsLetGo) {
  const struct {
    const char* name;
    bool linked;  // another name led to the held file before the move
  } kCases[] = {{"no name left", false}, {"linked under another name", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(fmt::format("held-{}.db", ++saved_));
    const std::string out = path + ".replaced";
    testing::WriteFile(path, base_);
    auto db = MustOpen(path, Small());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->Update([](Tx& tx) { return tx.Bucket("b")->Put("held", "saved"); }));
    const std::string held = ReadFile(path);

    auto early = db->CopyOutIfUnnamed(out);
    EXPECT_FALSE(early);
    EXPECT_FALSE(std::filesystem::exists(out));
    if (c.linked) std::filesystem::create_hard_link(path, path + ".linked");
    const std::string other = dir_.File(fmt::format("other-{}.db", saved_));
    testing::WriteFile(other, base_);
    std::filesystem::rename(other, path);

    ASSERT_TRUE(db->LetGo());
    auto kept = db->CopyOutIfUnnamed(out);
    ASSERT_TRUE(kept) << kept.error().Message();
    EXPECT_EQ(*kept, !c.linked);
    EXPECT_EQ(std::filesystem::exists(out), !c.linked);
    db.reset();
    EXPECT_EQ(ReadFile(path), base_);
    if (c.linked) continue;
    EXPECT_EQ(ReadFile(out), held);
    EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto copy = MustOpen(out, Small());
    ASSERT_TRUE(copy);
    EXPECT_EQ(testing::GetValue(*copy, "b", "held"), "saved");
    EXPECT_TRUE(testing::CheckTexts(*copy).empty());
  }
}

// A copy of the file that made commits of its own (the data folder of a
// second computer kept in step by a sync tool), written over the open file
// in place. Both sides made the same writes from the same file, so a commit
// both made has the same meta record byte for byte, and only the writers'
// marks tell the twin's pages from the handle's. However many commits the
// twin made, as many as the handle, one more or fewer, the handle finds the
// file replaced: it writes nothing into it, tells no damage, and the file
// opens again as the twin left it.
TEST_F(DamageTest, ATwinThatCommittedOnItsOwnIsFoundReplaced) {
  constexpr uint64_t kPage = 4096;
  const struct {
    const char* name;
    int handle;  // commits the handle made after the copy was taken
    int twin;    // commits the twin made after it
  } kCases[] = {
      {"as many commits", 3, 3},
      {"one commit each: the other page is the same byte for byte", 1, 1},
      {"one commit more", 3, 4},
      {"one commit more than the handle's one", 1, 2},
      {"one commit fewer", 3, 2},
      {"two commits fewer", 3, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(fmt::format("twin-{}.db", ++saved_));
    const std::string twin_path = dir_.File(fmt::format("twin-{}-elsewhere.db", saved_));
    testing::WriteFile(path, base_);
    std::vector<MetaPageDamage> told;
    OpenOptions options = Small();
    options.OnMetaDamage = [&](const MetaPageDamage& d) { told.push_back(d); };
    auto db = MustOpen(path, options);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->Update([](Tx& tx) { return tx.Bucket("b")->Put("before", "the copy"); }));
    testing::WriteFile(twin_path, ReadFile(path));
    auto save = [](DB& on, int i) {
      return on.Update([&](Tx& tx) {
        return tx.Bucket("b")->Put(fmt::format("after{}", i), std::string(500, 's'));
      });
    };
    for (int i = 0; i < c.handle; ++i) ASSERT_TRUE(save(*db, i));
    {
      auto elsewhere = MustOpen(twin_path, Small());
      ASSERT_TRUE(elsewhere);
      for (int i = 0; i < c.twin; ++i) ASSERT_TRUE(save(*elsewhere, i));
    }
    const std::string twin = ReadFile(twin_path);
    const uint64_t committed = db->CommittedTxid();
    {
      // Where both made a commit, its meta record is the same.
      const std::string mine = ReadFile(path);
      int same = 0;
      for (uint64_t page : {0, 1}) {
        if (FileImage(twin).MetaOf(page).txid != FileImage(mine).MetaOf(page).txid) continue;
        EXPECT_EQ(twin.substr(page * kPage, 80), mine.substr(page * kPage, 80)) << page;
        ++same;
      }
      if (std::abs(c.handle - c.twin) <= 1) {
        EXPECT_EQ(same, c.handle == c.twin ? 2 : 1);
      }
    }
    testing::WriteFileAt(path, 0, twin);
    if (ReadFile(path).size() > twin.size()) std::filesystem::resize_file(path, twin.size());

    Status write = db->Update([](Tx& tx) { return tx.Bucket("b")->Put("mine", "x"); });
    ASSERT_FALSE(write);
    EXPECT_TRUE(write.error().Is(ErrFileReplaced)) << write.error().Message();
    auto read = db->Begin(false);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().Is(ErrFileReplaced)) << read.error().Message();
    std::optional<FileReplacement> found = db->Replaced();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->committed_txid, committed);
    EXPECT_EQ(found->file_txid, committed - c.handle + c.twin);
    EXPECT_EQ(found->older, c.twin < c.handle);
    EXPECT_TRUE(db->CheckMetaPages().empty());
    EXPECT_TRUE(told.empty());
    ASSERT_TRUE(db->LetGo());
    db.reset();
    EXPECT_EQ(ReadFile(path), twin);

    auto again = MustOpen(path, Small());
    ASSERT_TRUE(again);
    EXPECT_TRUE(testing::CheckTexts(*again).empty());
    EXPECT_EQ(testing::GetValue(*again, "b", "before"), "the copy");
    for (int i = 0; i < std::max(c.handle, c.twin); ++i) {
      EXPECT_EQ(testing::GetValue(*again, "b", fmt::format("after{}", i)).has_value(), i < c.twin)
          << i;
    }
    ASSERT_TRUE(again->Update([](Tx& tx) { return tx.Bucket("b")->Put("mine", "x"); }));
    EXPECT_TRUE(testing::CheckTexts(*again).empty());
  }
}

// One meta page written over under an open handle by a page that reads as a
// sound meta page of its slot but that no commit of the handle wrote, while
// the other page still holds what the handle wrote byte for byte: another
// writer's page (a record naming a newer commit, or another handle's mark
// behind the handle's own record), not damage. Mending it would join the
// handle's tree to pages the other writer wrote: the file is found replaced
// and nothing is written into it.
TEST_F(DamageTest, ASoundMetaPageThisHandleDidNotWriteIsAnotherWritersNotDamage) {
  constexpr uint64_t kPage = 4096;
  const struct {
    const char* name;
    bool newest;  // the page of the handle's last commit, else the other
    std::function<void(std::string& page)> write;
    uint64_t ahead;  // how much newer a commit the file names than the handle's
  } kCases[] = {
      // Behind it, the handle's own mark no longer checks.
      {"older naming a commit far ahead, with a valid checksum", false,
       [](std::string& page) {
         internal::Meta m = internal::DecodeMeta(page.data());
         m.txid += 1000;
         m.checksum = internal::MetaSum64(m);
         internal::EncodeMeta(m, page.data() + 16);
       },
       999},
      {"newest holding its record behind another handle's mark", true,
       [](std::string& page) { internal::EncodeMetaMark(kAnotherWriter, page.data()); }, 0},
      {"older holding its record behind another handle's mark", false,
       [](std::string& page) { internal::EncodeMetaMark(kAnotherWriter, page.data()); }, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(fmt::format("other-writer-{}.db", ++saved_));
    testing::WriteFile(path, base_);
    std::vector<MetaPageDamage> told;
    OpenOptions options = Small();
    options.OnMetaDamage = [&](const MetaPageDamage& d) { told.push_back(d); };
    auto db = MustOpen(path, options);
    ASSERT_TRUE(db);
    for (const char* key : {"first", "second"}) {
      ASSERT_TRUE(db->Update([&](Tx& tx) { return tx.Bucket("b")->Put(key, "saved"); }));
    }
    const uint64_t committed = db->CommittedTxid();
    const int newest = FileImage(ReadFile(path)).CurrentMetaPage();
    const int page = c.newest ? newest : 1 - newest;
    std::string bytes = ReadFile(path).substr(page * kPage, kPage);
    c.write(bytes);
    testing::WriteFileAt(path, page * kPage, bytes);
    const std::string written = ReadFile(path);

    EXPECT_TRUE(db->CheckMetaPages().empty());
    std::optional<FileReplacement> found = db->Replaced();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file_txid, committed + c.ahead);
    EXPECT_FALSE(found->older);
    Status write = db->Update([](Tx& tx) { return tx.Bucket("b")->Put("third", "saved"); });
    ASSERT_FALSE(write);
    EXPECT_TRUE(write.error().Is(ErrFileReplaced)) << write.error().Message();
    EXPECT_TRUE(told.empty());
    db.reset();
    EXPECT_EQ(ReadFile(path), written);
  }
}

// The mark behind a meta record spoiled under an open handle (zeroed, a bit
// of the id or of its check flipped): the record is the one the handle
// knows, so the page is the same page. Neither damage nor another writer:
// nothing is told, and the handle commits on.
TEST_F(DamageTest, AMetaPageWhoseMarkNoLongerChecksIsTheSamePage) {
  constexpr uint64_t kPage = 4096;
  const struct {
    const char* name;
    bool newest;  // the page of the handle's last commit
    bool older;   // the other page
    std::function<void(std::string& page)> spoil;
  } kCases[] = {
      {"newest's mark zeroed", true, false,
       [](std::string& page) { std::fill_n(page.data() + 80, 16, '\0'); }},
      {"newest's check with a bit flipped", true, false,
       [](std::string& page) { page[88 + 3] ^= 0x20; }},
      {"older's writer id with a bit flipped", false, true,
       [](std::string& page) { page[80] ^= 0x01; }},
      {"both marks zeroed", true, true,
       [](std::string& page) { std::fill_n(page.data() + 80, 16, '\0'); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(fmt::format("mark-{}.db", ++saved_));
    testing::WriteFile(path, base_);
    std::vector<MetaPageDamage> told;
    OpenOptions options = Small();
    options.HoldWritesOnMetaFault = true;
    options.OnMetaDamage = [&](const MetaPageDamage& d) { told.push_back(d); };
    auto db = MustOpen(path, options);
    ASSERT_TRUE(db);
    for (const char* key : {"first", "second"}) {
      ASSERT_TRUE(db->Update([&](Tx& tx) { return tx.Bucket("b")->Put(key, "saved"); }));
    }
    const int newest = FileImage(ReadFile(path)).CurrentMetaPage();
    for (int page : {newest, 1 - newest}) {
      if (!(page == newest ? c.newest : c.older)) continue;
      std::string bytes = ReadFile(path).substr(page * kPage, kPage);
      c.spoil(bytes);
      testing::WriteFileAt(path, page * kPage, bytes);
    }

    EXPECT_TRUE(db->CheckMetaPages().empty());
    EXPECT_FALSE(db->Replaced());
    EXPECT_EQ(testing::GetValue(*db, "b", "second"), "saved");
    for (const char* key : {"third", "fourth"}) {
      Status s = db->Update([&](Tx& tx) { return tx.Bucket("b")->Put(key, "saved"); });
      ASSERT_TRUE(s) << s.error().Message();
    }
    EXPECT_TRUE(told.empty());
    db.reset();
    db = MustOpen(path, options);
    ASSERT_TRUE(db);
    EXPECT_FALSE(db->MetaFault());
    EXPECT_TRUE(testing::CheckTexts(*db).empty());
    for (const char* key : {"first", "second", "third", "fourth"}) {
      EXPECT_EQ(testing::GetValue(*db, "b", key), "saved") << key;
    }
  }
}

// What a MetaWriteSeam does at the handle's writes of whole meta pages.
struct MetaWritePlan {
  // Called before each of them, with the page (0 or 1).
  std::function<void(uint64_t page)> before;
  // The next one is written, and from then on every write and flush fails.
  bool fail_after_next = false;
};

// The file as the handle reaches it, following a MetaWritePlan.
class MetaWriteSeam final : public File {
 public:
  MetaWriteSeam(std::unique_ptr<File> inner, MetaWritePlan* plan)
      : inner_(std::move(inner)), plan_(plan) {}
  Result<size_t> ReadAt(char* buffer, size_t n, uint64_t offset) override {
    return inner_->ReadAt(buffer, n, offset);
  }
  Status WriteAt(const char* data, size_t n, uint64_t offset) override {
    if (failing_) return Fail(Error("injected write failure"));
    const bool meta = n == 4096 && offset < 2 * 4096 && offset % 4096 == 0;
    if (meta && plan_->before) {
      // A copy: the call may change the plan.
      std::function<void(uint64_t)> before = plan_->before;
      before(offset / 4096);
    }
    Status s = inner_->WriteAt(data, n, offset);
    if (meta && plan_->fail_after_next) {
      plan_->fail_after_next = false;
      failing_ = true;
    }
    return s;
  }
  Status WriteVAt(const std::vector<std::string_view>& pieces, uint64_t offset) override {
    if (failing_) return Fail(Error("injected write failure"));
    return inner_->WriteVAt(pieces, offset);
  }
  Status Sync() override {
    if (failing_) return Fail(Error("injected sync failure"));
    return inner_->Sync();
  }
  Status Truncate(uint64_t size) override { return inner_->Truncate(size); }
  Result<uint64_t> Size() override { return inner_->Size(); }
  int Fd() const override { return inner_->Fd(); }
  Status Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<File> inner_;
  MetaWritePlan* plan_;
  bool failing_ = false;
};

FileOpener SeamOpener(MetaWritePlan* plan) {
  return [plan](const std::string& path, int flags, mode_t mode) -> Result<std::unique_ptr<File>> {
    Result<std::unique_ptr<File>> inner = OpenPlatformFile(path, flags, mode);
    if (!inner) return inner;
    return std::make_unique<MetaWriteSeam>(std::move(*inner), plan);
  };
}

// Another writer's page met while a commit of the handle writes its own meta
// page (so that the pages are not yet looked at together): it is no damage
// either, neither told nor written over, and once the commit is done the
// file is found replaced.
TEST_F(DamageTest, AnotherWritersPageMetWhileACommitWritesItsOwnIsNeverMended) {
  constexpr uint64_t kPage = 4096;
  const std::string path = dir_.File("in-flight-other.db");
  testing::WriteFile(path, base_);
  std::vector<MetaPageDamage> told;
  std::vector<MetaPageDamage> found;
  std::string foreign;  // the page written in, while the commit writes the other
  DB* handle = nullptr;
  MetaWritePlan plan;
  OpenOptions options = Small();
  options.OnMetaDamage = [&](const MetaPageDamage& d) { told.push_back(d); };
  options.Opener = SeamOpener(&plan);
  auto db = MustOpen(path, options);
  ASSERT_TRUE(db);
  handle = db.get();
  ASSERT_TRUE(db->Update([](Tx& tx) { return tx.Bucket("b")->Put("first", "saved"); }));
  const uint64_t before = db->CommittedTxid();
  plan.before = [&](uint64_t page) {
    plan.before = nullptr;
    const uint64_t other = 1 - page;
    foreign = ReadFile(path).substr(other * kPage, kPage);
    internal::EncodeMetaMark(kAnotherWriter, foreign.data());
    testing::WriteFileAt(path, other * kPage, foreign);
    for (const MetaPageDamage& d : handle->CheckMetaPages()) found.push_back(d);
  };
  ASSERT_TRUE(db->Update([](Tx& tx) { return tx.Bucket("b")->Put("second", "saved"); }));
  ASSERT_FALSE(foreign.empty());
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(told.empty());

  Status write = db->Update([](Tx& tx) { return tx.Bucket("b")->Put("third", "saved"); });
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().Is(ErrFileReplaced)) << write.error().Message();
  EXPECT_TRUE(told.empty());
  db.reset();
  const int other = static_cast<int>(before % 2);
  EXPECT_EQ(ReadFile(path).substr(other * kPage, kPage), foreign);
}

// A commit whose meta page was written but could not be flushed, nor put
// back as it was (the disk failing from then on): the page names a newer
// commit under the handle's own mark. It is the handle's own failed commit,
// not another writer's: the handle refuses writes (ErrHandleFailed) while
// its reads go on from the last acknowledged commit, and the page is told
// as damage.
TEST_F(DamageTest, TheHandlesOwnFailedCommitLeftInAMetaPageIsNoOtherWriters) {
  const std::string path = dir_.File("failed-own.db");
  testing::WriteFile(path, base_);
  std::vector<MetaPageDamage> told;
  MetaWritePlan plan;
  OpenOptions options = Small();
  options.OnMetaDamage = [&](const MetaPageDamage& d) { told.push_back(d); };
  options.Opener = SeamOpener(&plan);
  auto db = MustOpen(path, options);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Update([](Tx& tx) { return tx.Bucket("b")->Put("first", "saved"); }));
  const uint64_t committed = db->CommittedTxid();
  plan.fail_after_next = true;
  Status failed = db->Update([](Tx& tx) { return tx.Bucket("b")->Put("second", "lost"); });
  ASSERT_FALSE(failed);
  ASSERT_EQ(FileImage(ReadFile(path)).CurrentMeta().txid, committed + 1);

  EXPECT_EQ(testing::GetValue(*db, "b", "first"), "saved");
  EXPECT_EQ(testing::GetValue(*db, "b", "second"), std::nullopt);
  EXPECT_FALSE(db->Replaced());
  std::vector<MetaPageDamage> found = db->CheckMetaPages();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].page, (committed + 1) % 2);
  EXPECT_EQ(told.size(), 1u);
  Status write = db->Update([](Tx& tx) { return tx.Bucket("b")->Put("third", "x"); });
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().Is(ErrHandleFailed)) << write.error().Message();
}

// A handle lets go of its file while another thread writes and reads: the
// write ends first (LetGo waits for it), later writes are refused, reads go
// on, and the file's lock is free for a new handle at once. The writing
// thread itself cannot let go (it would wait for itself).
TEST_F(DamageTest, LetGoWaitsForTheWriteAndFreesTheLock) {
  const std::string path = dir_.File("let-go.db");
  testing::WriteFile(path, base_);
  auto db = MustOpen(path, Small());
  ASSERT_TRUE(db);
  auto reader = db->Begin(false);
  ASSERT_TRUE(reader);
  Status inside = db->Update([&](Tx&) -> Status { return db->LetGo(); });
  ASSERT_FALSE(inside);
  EXPECT_TRUE(inside.error().Is(ErrFileReplaced));
  ASSERT_TRUE(db->Update([](Tx& tx) { return tx.Bucket("b")->Put("before", "x"); }));

  std::promise<void> writing;
  std::promise<void> go_on;
  std::thread writer([&] {
    (void)db->Update([&](Tx& tx) -> Status {
      writing.set_value();
      go_on.get_future().wait();
      return tx.Bucket("b")->Put("during", "x");
    });
  });
  writing.get_future().wait();
  std::thread letting([&] { EXPECT_TRUE(db->LetGo()); });
  go_on.set_value();
  writer.join();
  letting.join();
  EXPECT_EQ(testing::GetValue(*db, "b", "during"), "x");
  Status after = db->Update([](Tx& tx) { return tx.Bucket("b")->Put("after", "x"); });
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().Is(ErrFileReplaced));
  // The reader begun before reads on; another handle takes the file.
  EXPECT_TRUE((*reader)->Bucket("b")->Get(KeyOf(1)).has_value());
  OpenOptions quick = Small();
  quick.LockTimeout = std::chrono::milliseconds(100);
  auto next = MustOpen(path, quick);
  ASSERT_TRUE(next);
  EXPECT_EQ(testing::GetValue(*next, "b", "during"), "x");
  ASSERT_TRUE((*reader)->Rollback());
}

// The free-list page spoiled under an open handle (zeroed, or another
// page's number in its header): the handle loaded the list at open and
// keeps it, so the next commit frees that page as the handle knows it,
// writes the list anew on another page, and nothing is lost.
TEST_F(DamageTest, AFreeListPageSpoiledUnderAnOpenHandleCostsNoWrite) {
  const struct {
    const char* name;
    std::function<void(std::string& page)> spoil;
  } kCases[] = {
      {"zeroed", [](std::string& p) { p.assign(p.size(), '\0'); }},
      {"naming another page", [](std::string& p) { p[0] ^= 0x7f; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(fmt::format("open-freelist-{}.db", ++saved_));
    testing::WriteFile(path, base_);
    auto db = MustOpen(path, Small());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->Update([](Tx& tx) { return tx.Bucket("b")->Put("first", "saved"); }));
    FileImage image(ReadFile(path));
    const uint64_t freelist = image.CurrentMeta().freelist;
    ASSERT_NE(freelist, internal::kNoFreelist);
    const uint64_t page_size = image.PageSize();
    std::string page = ReadFile(path).substr(freelist * page_size, page_size);
    c.spoil(page);
    testing::WriteFileAt(path, freelist * page_size, page);

    for (const char* key : {"second", "third"}) {
      Status s = db->Update([&](Tx& tx) { return tx.Bucket("b")->Put(key, "saved"); });
      ASSERT_TRUE(s) << s.error().Message();
    }
    EXPECT_TRUE(testing::CheckTexts(*db).empty());
    db.reset();
    auto again = MustOpen(path, Small());
    ASSERT_TRUE(again);
    EXPECT_TRUE(testing::CheckTexts(*again).empty());
    for (const char* key : {"first", "second", "third"}) {
      EXPECT_EQ(testing::GetValue(*again, "b", key), "saved") << key;
    }
    EXPECT_EQ(testing::GetValue(*again, "b", KeyOf(1)), std::string(100, 'v'));
  }
}

// The handle's own commit, met half-way: another thread that checks the meta
// pages or begins a read while a commit writes its meta page (here: at every
// write and flush of the commits, from inside them) finds no damage, and
// the new commit is no fault at the next check either.
TEST_F(DamageTest, AMetaPageBeingWrittenByTheHandleIsNoDamage) {
  testing::SimDisk disk;
  std::vector<MetaPageDamage> told;
  OpenOptions options = Small();
  options.Opener = disk.Opener();
  options.OnMetaDamage = [&](const MetaPageDamage& d) { told.push_back(d); };
  auto db = MustOpen(dir_.File("in-flight.db"), options);
  ASSERT_TRUE(db);
  int checks = 0;
  std::vector<std::string> found;
  disk.SetHook([&] {
    ++checks;
    for (const MetaPageDamage& d : db->CheckMetaPages()) found.push_back(d.cause.Message());
  });
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(db->Update([&](Tx& tx) -> Status {
      auto b = tx.CreateBucketIfNotExists("b");
      if (!b) return Fail(b.error());
      return (*b)->Put(fmt::format("k{}", i), "saved");
    }));
  }
  disk.SetHook({});
  EXPECT_GT(checks, 12);
  EXPECT_TRUE(found.empty()) << found.front();
  EXPECT_TRUE(told.empty());
  EXPECT_TRUE(db->CheckMetaPages().empty());
  EXPECT_EQ(testing::GetValue(*db, "b", "k5"), "saved");
}

// A file grown while its meta pages do not read goes on: the map is made
// anew from the handle's own commit.
TEST_F(DamageTest, AHandleGrowsTheFileWhileBothMetaPagesAreSpoiled) {
  std::string path = dir_.File("grow.db");
  testing::WriteFile(path, base_);
  auto db = MustOpen(path, Small());
  ASSERT_TRUE(db);
  testing::WriteFileAt(path, 0, std::string(2 * 4096, '\0'));
  ASSERT_TRUE(db->Update([](Tx& tx) -> Status {
    auto big = tx.CreateBucket("big");
    if (!big) return Fail(big.error());
    for (int i = 0; i < 2000; ++i) {
      if (auto s = (*big)->Put(KeyOf(i), std::string(1000, 'g')); !s) return s;
    }
    return Ok();
  }));
  db.reset();
  db = MustOpen(path, Small());
  ASSERT_TRUE(db);
  EXPECT_EQ(testing::GetValue(*db, "big", KeyOf(1999)), std::string(1000, 'g'));
  EXPECT_EQ(testing::GetValue(*db, "b", KeyOf(1)), std::string(100, 'v'));
}

}  // namespace
}  // namespace tarnwick::keeldb
