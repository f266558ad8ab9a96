// Reading a bucket whole in file order (Bucket::PlanLeafReads and
// Tx::ReadLeafPiece): every element once, as ForEach gives them, whatever
// the pieces' size and however many threads share them; damage found as a
// cursor finds it; a tree whose leaves stand at several depths read whole
// or refused, never in part.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

using Elements = std::map<std::string, std::string>;  // null values as "<bucket>"

std::string LeafKey(int i) { return fmt::format("key{:05}", i); }

// "big": 3000 keys, every seventh value over a page long (leaves with
// overflow pages) and a nested bucket with pages of its own and an inline
// one; "small": an inline bucket; "empty": no keys.
class LeafReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("leaves.db");
    auto db = MustOpen(path_, Small());
    Status s = db->Update([](Tx& tx) -> Status {
      auto big = tx.CreateBucket("big");
      if (!big) return Fail(big.error());
      for (int i = 0; i < 3000; ++i) {
        const size_t size = i % 7 == 0 ? 4096 + 900 * (i % 5) : 120;
        if (auto s = (*big)->Put(LeafKey(i), std::string(size, static_cast<char>('a' + i % 26)));
            !s) {
          return s;
        }
      }
      auto inner = (*big)->CreateBucket("inner");
      if (!inner) return Fail(inner.error());
      for (int i = 0; i < 300; ++i) {
        if (auto s = (*inner)->Put(LeafKey(i), std::string(80, 'i')); !s) return s;
      }
      if (auto tiny = (*big)->CreateBucket("tiny"); !tiny) return Fail(tiny.error());
      auto small = tx.CreateBucket("small");
      if (!small) return Fail(small.error());
      if (auto s = (*small)->Put("one", "1"); !s) return s;
      if (auto s = (*small)->Put("two", "2"); !s) return s;
      if (auto e = tx.CreateBucket("empty"); !e) return Fail(e.error());
      return Ok();
    });
    ASSERT_TRUE(s) << s.error().Message();
    // Deletes and rewrites scatter the leaves over the file.
    s = db->Update([](Tx& tx) -> Status {
      Bucket* big = tx.Bucket("big");
      for (int i = 0; i < 3000; i += 3) {
        if (auto s = big->Put(LeafKey(i), std::string(150, 'z')); !s) return s;
      }
      for (int i = 1; i < 3000; i += 11) (void)big->Delete(LeafKey(i));
      return Ok();
    });
    ASSERT_TRUE(s) << s.error().Message();
  }

  static Elements InKeyOrder(Tx& tx, std::string_view bucket) {
    Elements out;
    Status s = tx.Bucket(bucket)->ForEach([&](std::string_view k, std::string_view v) -> Status {
      out.emplace(k, v.data() == nullptr ? "<bucket>" : std::string(v));
      return Ok();
    });
    EXPECT_TRUE(s) << s.error().Message();
    return out;
  }

  // Reads the bucket through a plan of `piece_bytes` pieces on `threads`
  // threads; an element handed out twice fails the test.
  static Result<Elements> InFileOrder(Tx& tx, std::string_view bucket, size_t piece_bytes,
                                      int threads) {
    auto plan = tx.Bucket(bucket)->PlanLeafReads(piece_bytes);
    if (!plan) return std::unexpected(plan.error());
    if (plan->in_place) {
      Elements out = InKeyOrder(tx, bucket);
      return out;
    }
    Elements out;
    std::mutex mu;
    std::optional<Error> failed;
    std::atomic<size_t> next{0};
    auto work = [&] {
      std::string buffer;
      for (size_t i; (i = next++) < plan->pieces.size();) {
        Status s = tx.ReadLeafPiece(
            plan->pieces[i], buffer, [&](std::string_view k, std::string_view v) -> Status {
              std::lock_guard lock(mu);
              const bool fresh =
                  out.emplace(k, v.data() == nullptr ? "<bucket>" : std::string(v)).second;
              EXPECT_TRUE(fresh) << k;
              return Ok();
            });
        if (!s) {
          std::lock_guard lock(mu);
          if (!failed) failed = s.error();
        }
      }
    };
    std::vector<std::jthread> others;
    for (int t = 1; t < threads; ++t) others.emplace_back(work);
    work();
    others.clear();
    if (failed) return std::unexpected(*failed);
    return out;
  }

  // The same file with `patch` applied, opened.
  std::unique_ptr<DB> Patched(const std::function<void(FileImage&, uint64_t big_root)>& patch) {
    FileImage f(ReadFile(path_));
    patch(f, f.FindBucket(f.CurrentMeta().root, "big")->root);
    const std::string path = dir_.File(fmt::format("patched{}.db", ++patched_));
    testing::WriteFile(path, f.Bytes());
    return MustOpen(path, Small());
  }

  TempDir dir_;
  std::string path_;
  int patched_ = 0;
};

TEST_F(LeafReadTest, EveryElementOnceAsForEachGivesThem) {
  auto db = MustOpen(path_, Small());
  struct Case {
    const char* bucket;
    size_t piece_bytes;
    int threads;
  };
  const Case cases[] = {
      {"big", 4096, 1},      {"big", 4096, 4},   {"big", 64 << 10, 3},  {"big", 1 << 20, 8},
      {"big", 100 << 20, 2}, {"small", 4096, 2}, {"empty", 1 << 20, 2},
  };
  Status s = db->View([&](Tx& tx) -> Status {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} in pieces of {} bytes on {} threads", c.bucket, c.piece_bytes,
                               c.threads));
      Result<Elements> read = InFileOrder(tx, c.bucket, c.piece_bytes, c.threads);
      EXPECT_TRUE(read) << read.error().Message();
      if (read) EXPECT_EQ(*read, InKeyOrder(tx, c.bucket));
    }
    auto small = tx.Bucket("small")->PlanLeafReads(1 << 20);
    EXPECT_TRUE(small && small->in_place);
    auto big = tx.Bucket("big")->PlanLeafReads(1 << 20);
    EXPECT_TRUE(big && !big->in_place && big->leaves > 100);
    return Ok();
  });
  ASSERT_TRUE(s) << s.error().Message();

  s = db->Update([](Tx& tx) -> Status {
    auto plan = tx.Bucket("big")->PlanLeafReads(1 << 20);
    EXPECT_FALSE(plan);
    return Ok();
  });
  EXPECT_TRUE(s);
}

TEST_F(LeafReadTest, DamageIsFoundAsACursorFindsIt) {
  struct Case {
    const char* name;
    std::function<void(FileImage&, uint64_t root)> patch;
    const char* says;
  };
  const Case cases[] = {
      {"a leaf naming another page",
       [](FileImage& f, uint64_t root) {
         const uint64_t leaf = f.Leaves(root)[5];
         internal::SetPageId(f.MutablePage(leaf), leaf + 1);
       },
       "self identifies as"},
      {"a leaf of no known type",
       [](FileImage& f, uint64_t root) { f.SetFlags(f.Leaves(root)[7], 0x40); },
       "invalid page type"},
      {"a leaf's overflow past the end",
       [](FileImage& f, uint64_t root) { f.SetOverflow(f.Leaves(root)[3], 1u << 30); },
       "overflow pages reach beyond"},
      {"a leaf's elements past its end",
       [](FileImage& f, uint64_t root) { f.SetCount(f.Leaves(root)[9], 4000); },
       "do not fit the page"},
      {"a leaf named twice",
       [](FileImage& f, uint64_t root) {
         const uint64_t branch = f.Children(root)[0];
         f.Put<uint64_t>(f.ChildSlot(branch, 1), f.Children(branch)[0]);
       },
       "reached twice"},
      {"a branch naming the root",
       [](FileImage& f, uint64_t root) {
         f.Put<uint64_t>(f.ChildSlot(f.Children(root)[1], 0), root);
       },
       "reached twice"},
      {"a child past the high water mark",
       [](FileImage& f, uint64_t root) {
         f.Put<uint64_t>(f.ChildSlot(f.Children(root)[0], 2), f.Pages() + 50);
       },
       "beyond the high water mark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = Patched(c.patch);
    Status s = db->View([&](Tx& tx) -> Status {
      Result<Elements> read = InFileOrder(tx, "big", 64 << 10, 3);
      EXPECT_FALSE(read);
      if (!read) {
        EXPECT_TRUE(read.error().Is(ErrCorrupted)) << read.error().Message();
        EXPECT_NE(read.error().Message().find(c.says), std::string::npos) << read.error().Message();
      }
      return Ok();
    });
    EXPECT_TRUE(s) << s.error().Message();
  }
}

// The room a piece is read into is not cleared between pieces: a piece that
// the file no longer holds whole (cut short under the open handle) is
// refused before any of its elements is handed out, never read from what
// the buffer held of an earlier piece; the pieces still there read as
// before.
TEST_F(LeafReadTest, APieceTheFileNoLongerHoldsIsRefusedWhole) {
  auto db = MustOpen(path_, Small());
  const uint64_t page_size = static_cast<uint64_t>(db->PageSize());
  Status s = db->View([&](Tx& tx) -> Status {
    auto plan = tx.Bucket("big")->PlanLeafReads(16 << 10);
    EXPECT_TRUE(plan && !plan->in_place && plan->pieces.size() > 4);
    if (!plan || plan->in_place) return Ok();
    std::string buffer;
    auto read = [&](const LeafPiece& piece, size_t& handed) {
      handed = 0;
      return tx.ReadLeafPiece(piece, buffer, [&](std::string_view, std::string_view) -> Status {
        ++handed;
        return Ok();
      });
    };
    std::vector<size_t> before;
    for (const LeafPiece& piece : plan->pieces) {
      size_t handed = 0;
      Status r = read(piece, handed);
      EXPECT_TRUE(r) << r.error().Message();
      before.push_back(handed);
    }
    // The file ends halfway through a piece in its second half.
    const LeafPiece& cut = plan->pieces[plan->pieces.size() * 2 / 3];
    const uint64_t end = (cut.first + cut.pages / 2) * page_size + page_size / 2;
    EXPECT_EQ(::truncate(path_.c_str(), static_cast<off_t>(end)), 0);
    size_t refused = 0;
    // From the last piece back: the buffer holds the longest pieces read.
    for (size_t i = plan->pieces.size(); i-- > 0;) {
      const LeafPiece& piece = plan->pieces[i];
      SCOPED_TRACE(
          fmt::format("piece {} of pages {} to {}", i, piece.first, piece.first + piece.pages - 1));
      size_t handed = 0;
      Status r = read(piece, handed);
      if ((piece.first + piece.pages) * page_size <= end) {
        EXPECT_TRUE(r) << r.error().Message();
        EXPECT_EQ(handed, before[i]);
        continue;
      }
      ++refused;
      EXPECT_FALSE(r);
      if (!r) {
        EXPECT_TRUE(r.error().Is(ErrCorrupted)) << r.error().Message();
        EXPECT_NE(r.error().Message().find("the file ends"), std::string::npos)
            << r.error().Message();
      }
      EXPECT_EQ(handed, 0u);
    }
    EXPECT_GT(refused, 1u);
    return Ok();
  });
  EXPECT_TRUE(s) << s.error().Message();
}

// A tree whose leaves stand at several depths (no commit of this store makes
// one, a hand-made file may): a leaf above the others' depth is read with
// them; a branch where the leftmost path put the leaves is refused with
// ErrLeafNotThere, before or after other pieces, for a walk in key order.
TEST_F(LeafReadTest, LeavesAtSeveralDepthsAreReadWholeOrRefused) {
  // The last branch below the root replaced by its first leaf: a leaf one
  // level up, right of the others.
  auto raised_leaf = Patched([](FileImage& f, uint64_t root) {
    // The tree stands three levels high.
    ASSERT_EQ(f.Flags(f.Children(root)[0]), internal::kBranchPageFlag);
    const std::vector<uint64_t> children = f.Children(root);
    const uint64_t last = children.back();
    f.Put<uint64_t>(f.ChildSlot(root, children.size() - 1), f.Children(last)[0]);
  });
  Status s = raised_leaf->View([&](Tx& tx) -> Status {
    Result<Elements> read = InFileOrder(tx, "big", 64 << 10, 4);
    EXPECT_TRUE(read) << read.error().Message();
    if (read) EXPECT_EQ(*read, InKeyOrder(tx, "big"));
    return Ok();
  });
  EXPECT_TRUE(s) << s.error().Message();

  // The first branch below the root replaced by its first leaf: the
  // leftmost path finds the leaves one level up, and the other branches
  // stand where leaves should.
  auto lowered_branch = Patched([](FileImage& f, uint64_t root) {
    const uint64_t first = f.Children(root)[0];
    f.Put<uint64_t>(f.ChildSlot(root, 0), f.Children(first)[0]);
  });
  s = lowered_branch->View([&](Tx& tx) -> Status {
    EXPECT_GT(InKeyOrder(tx, "big").size(), 100u);
    for (size_t piece_bytes : {size_t{4096}, size_t{1} << 20}) {
      Result<Elements> read = InFileOrder(tx, "big", piece_bytes, 2);
      EXPECT_FALSE(read);
      if (!read) {
        EXPECT_TRUE(read.error().Is(ErrLeafNotThere)) << read.error().Message();
      }
    }
    return Ok();
  });
  EXPECT_TRUE(s) << s.error().Message();
}

}  // namespace
}  // namespace tarnwick::keeldb
