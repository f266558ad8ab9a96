// The damaged files of the mutation test and of the fuzz target, and the
// run of one of them: open, check, walk, write, commit, check, reopen.
#include "mutation_run.h"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <random>
#include <unordered_set>

#include "file_image.h"
#include "keeldb/internal.h"
#include "test_util.h"

namespace tarnwick::keeldb::mutation {

using testing::FileImage;

namespace {
// Page size the mutation code uses for page spans and for truncating, zeroing and swapping pages.
constexpr uint64_t kPage = 4096;
}  // namespace

// ----- the base file -----

static std::string Key(int i) { return fmt::format("k{:05}", i); }

// Four levels of nested buckets, values from a few bytes to 30 KB (pages
// with overflow), inline buckets, and a free list that is not empty.
std::string BuildBaseFile(const std::string& path) {
  // Every failure while building returns an empty image.
  auto db = testing::MustOpen(path, testing::Small());
  if (!db) return "";
  // No sync while building; the handle is closed before the bytes are read back.
  db->SetNoSync(true);
  // Fixed seed, so every run builds the same base file.
  std::mt19937 rng(7);
  auto value = [&](int i) {
    // Every 97th index (0, 97, 194, 291) gets 5000 to 29999 bytes, which spill into overflow
    // pages; all other indexes get 10 to 309 bytes.
    size_t n = i % 97 == 0 ? 5000 + rng() % 25000 : 10 + rng() % 300;
    return std::string(n, static_cast<char>('a' + i % 26));
  };
  Status s = db->Update([&](Tx& tx) -> Status {
    for (const char* top : {"events", "items", "settings"}) {
      auto b = tx.CreateBucket(top);
      if (!b) return Fail(b.error());
      // settings gets 5 keys; events and items get 300 each.
      int n = std::string_view(top) == "settings" ? 5 : 300;
      for (int i = 0; i < n; ++i) {
        if (auto s = (*b)->Put(Key(i), value(i)); !s) return s;
      }
    }
    Bucket* items = tx.Bucket("items");
    for (int p = 0; p < 4; ++p) {
      auto level1 = items->CreateBucket(fmt::format("project{}", p));
      if (!level1) return Fail(level1.error());
      // Project p gets 40 * (p + 1) keys: 40, 80, 120 and 160. Put errors here are ignored.
      for (int i = 0; i < 40 * (p + 1); ++i) (void)(*level1)->Put(Key(i), value(i + p));
      auto level2 = (*level1)->CreateBucket("tasks");
      if (!level2) return Fail(level2.error());
      for (int i = 0; i < 80; ++i) (void)(*level2)->Put(Key(i), value(i * 3));
      auto level3 = (*level2)->CreateBucket("notes");
      if (!level3) return Fail(level3.error());
      // notes under even projects gets 3 keys and under odd projects 90, so the sizes of the notes
      // buckets differ widely.
      for (int i = 0; i < (p % 2 == 0 ? 3 : 90); ++i) (void)(*level3)->Put(Key(i), value(i * 5));
      auto tiny = (*level1)->CreateBucket("tiny");  // stays inline
      if (!tiny) return Fail(tiny.error());
      (void)(*tiny)->Put("a", "1");
    }
    return Ok();
  });
  if (!s) return "";
  // Deletes and rewrites leave free pages behind.
  for (int round = 0; round < 3; ++round) {
    s = db->Update([&](Tx& tx) -> Status {
      Bucket* events = tx.Bucket("events");
      // Round r deletes every fifth key starting at r (round 0 deletes k00000, k00005, ...) and
      // adds 40 new keys from 1000 + 40r.
      for (int i = round; i < 300; i += 5) (void)events->Delete(Key(i));
      for (int i = 0; i < 40; ++i) (void)events->Put(Key(1000 + round * 40 + i), value(i));
      return Ok();
    });
    if (!s) return "";
  }
  // The base file must pass the check, or there is nothing meaningful to damage.
  if (!testing::CheckTexts(*db).empty()) return "";
  // Closing the handle first means the bytes read back are what was written to the file.
  db.reset();
  return testing::ReadFile(path);
}

// Walks every page tree from the current meta root with a stack. Branch pages are recorded and
// their children followed. Any other page counts as a leaf: its bucket elements are recorded with
// the header's byte offset, the leaf holding it and the tree's root, and each nonzero bucket root
// starts another tree.
Layout Survey(const FileImage& f) {
  Layout out;
  out.freelist = f.CurrentMeta().freelist;
  std::vector<uint64_t> roots{f.CurrentMeta().root};
  std::unordered_set<uint64_t> seen;
  while (!roots.empty()) {
    uint64_t root = roots.back();
    roots.pop_back();
    std::vector<uint64_t> work{root};
    while (!work.empty()) {
      uint64_t id = work.back();
      work.pop_back();
      // A page reached twice is visited once, so shared or cyclic references cannot loop.
      if (!seen.insert(id).second) continue;
      if (f.Flags(id) == internal::kBranchPageFlag) {
        out.branches.push_back(id);
        for (uint64_t c : f.Children(id)) work.push_back(c);
        continue;
      }
      out.leaves.push_back(id);
      // The span covers the page plus its overflow pages: (overflow + 1) * 4096 bytes.
      internal::PageRef p{f.Page(id), (internal::PageOverflow(f.Page(id)) + 1) * kPage, id};
      for (size_t i = 0; i < f.Count(id); ++i) {
        internal::Element e;
        // Elements that cannot be read, and non-bucket elements, are skipped.
        if (!internal::ReadLeafElement(p, i, &e) || !(e.flags & internal::kBucketLeafFlag)) {
          continue;
        }
        // Offset within the whole image, so Get and Put on the image can address the header
        // directly.
        uint64_t at = static_cast<uint64_t>(e.value.data() - f.Bytes().data());
        out.buckets.push_back({at, id, root});
        // The header's first eight bytes are read as the bucket's root page id; zero means the
        // bucket has no page tree of its own to follow.
        if (uint64_t r = f.Get<uint64_t>(at); r != 0) roots.push_back(r);
      }
    }
  }
  return out;
}

// ----- mutants -----

const char* KindName(int k) {
  // Indexed by mutant kind, so the order must follow the kind numbers; k must be below 13.
  static const char* const kNames[] = {
      "random flips", "meta field",    "page header",     "element count",   "element offset",
      "overflow",     "bucket root",   "branch child",    "free-list entry", "truncation",
      "zeroed page",  "swapped pages", "garbage appended"};
  return kNames[k];
}

// A single seed decides the kind, the open options and the exact damage, so the same seed, base
// and layout always give the same mutant. The base is copied into an image, damaged once, and
// returned as bytes with a description.
Mutant Make(const std::string& base, const Layout& layout, uint64_t seed) {
  std::mt19937_64 rng(seed);
  // pick(0) returns 0 instead of taking a remainder by zero.
  auto pick = [&](uint64_t n) { return n == 0 ? 0 : rng() % n; };
  Mutant m;
  m.kind = static_cast<int>(pick(kKinds));
  // One mutant in four is opened with NoFreelistSync.
  m.no_freelist_sync = pick(4) == 0;
  m.freelist_type = pick(2) == 0 ? "array" : "hashmap";
  FileImage f(base);
  uint64_t pages = f.Pages();
  // hw is the current meta's page id high water mark, the base for several out-of-range values.
  uint64_t hw = f.CurrentMeta().pgid;
  // Values a damaged field likes to take.
  auto interesting = [&](uint64_t self) -> uint64_t {
    switch (pick(10)) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
        return self;
      case 3:
        return hw - 1;
      case 4:
        return hw;
      case 5:
        return hw + pick(100);
      case 6:
        return ~uint64_t{0} - pick(3);
      case 7:
        return uint64_t{1} << pick(64);
      case 8:
        return pick(hw);
      default:
        return rng();
    }
  };
  // Chooses an element by r modulo the size; v must not be empty.
  auto any = [](const std::vector<uint64_t>& v, uint64_t r) { return v[r % v.size()]; };
  switch (m.kind) {
    case kFlips: {
      // Flips 1 to 8 bytes; XOR with 1 to 255 always changes the chosen byte.
      int n = 1 + static_cast<int>(pick(8));
      for (int i = 0; i < n; ++i) {
        uint64_t at = pick(f.Bytes().size());
        f.Bytes()[at] ^= static_cast<char>(1 + pick(255));
      }
      m.what = fmt::format("{} flipped bytes", n);
      break;
    }
    case kMetaField: {
      // One time in three the damage goes to the other of the two meta pages instead of the
      // current one.
      int page = pick(3) == 0 ? 1 - f.CurrentMetaPage() : f.CurrentMetaPage();
      internal::Meta meta = f.MetaOf(page);
      static const char* const kFields[] = {"root",     "freelist",  "pgid",    "txid",
                                            "sequence", "page_size", "version", "flags"};
      int field = static_cast<int>(pick(8));
      switch (field) {
        case 0:
          meta.root = interesting(meta.root);
          break;
        case 1:
          // One time in three the free list is pointed at a live leaf page.
          meta.freelist = pick(3) == 0 ? any(layout.leaves, rng()) : interesting(meta.freelist);
          break;
        case 2:
          meta.pgid = interesting(meta.pgid);
          break;
        case 3:
          // Half the time txid becomes the largest value or the one below it.
          meta.txid = pick(2) == 0 ? ~uint64_t{0} - pick(2) : interesting(meta.txid);
          break;
        case 4:
          meta.sequence = rng();
          break;
        case 5:
          // Powers of two from 512 (shift 0) to 65536 (shift 7).
          meta.page_size = static_cast<uint32_t>(uint64_t{512} << pick(8));
          break;
        case 6:
          meta.version = static_cast<uint32_t>(pick(4));
          break;
        default:
          meta.flags = static_cast<uint32_t>(rng());
          break;
      }
      f.SetMeta(page, meta);
      m.what = fmt::format("meta {} field {}", page, kFields[field]);
      break;
    }
    case kPageHeader: {
      // One time in three any page below hw; otherwise a known leaf or branch.
      uint64_t id = pick(3) == 0 ? pick(hw) : any(pick(2) ? layout.leaves : layout.branches, rng());
      if (pick(2) == 0) {
        // Flag values range from none, through single and combined flags, to all bits set.
        static const uint16_t kFlags[] = {0, 1, 2, 4, 0x10, 3, 0x12, 0xFFFF};
        f.SetFlags(id, kFlags[pick(8)]);
      } else {
        // Overwrites the first eight bytes of the page with an interesting value, which may be the
        // page's own id.
        f.Put<uint64_t>(f.Offset(id), interesting(id));
      }
      m.what = fmt::format("header of page {}", id);
      break;
    }
    case kElementCount: {
      uint64_t id = any(pick(2) ? layout.leaves : layout.branches, rng());
      uint16_t c = f.Count(id);
      static const int kDelta[] = {-1, 1, -2, 2};
      // The count becomes 0 one time in three, otherwise it is off by one or two half the time
      // (uint16 wraps, so 0 - 1 gives 65535), or else random.
      uint16_t v = pick(3) == 0   ? 0
                   : pick(2) == 0 ? static_cast<uint16_t>(c + kDelta[pick(4)])
                                  : static_cast<uint16_t>(rng());
      f.SetCount(id, v);
      m.what = fmt::format("count of page {}: {} -> {}", id, c, v);
      break;
    }
    case kElementOffset: {
      uint64_t id = any(pick(2) ? layout.leaves : layout.branches, rng());
      uint16_t c = f.Count(id);
      // A page with no elements is left unchanged, and the description stays empty.
      if (c == 0) break;
      // Elements are fixed-size records right after the page header; one is chosen at random.
      uint64_t e = f.Offset(id) + internal::kPageHeaderSize + internal::kElementSize * pick(c);
      // Leaf: flags, offset, key size, value size; branch: offset, key size.
      uint64_t field = e + 4 * pick(f.Flags(id) == internal::kLeafPageFlag ? 4 : 2);
      uint32_t old = f.Get<uint32_t>(field);
      static const int64_t kDelta[] = {-1, 1, -16, 16, 4096};
      // The delta 4096 moves an offset or size by a whole page.
      uint32_t v = pick(3) == 0 ? static_cast<uint32_t>(interesting(old))
                                : static_cast<uint32_t>(old + kDelta[pick(5)]);
      f.Put<uint32_t>(field, v);
      m.what = fmt::format("element field at {}: {} -> {}", field, old, v);
      break;
    }
    case kOverflow: {
      // A quarter of the time the free-list page gets the damage.
      uint64_t id =
          pick(4) == 0 ? layout.freelist : any(pick(2) ? layout.leaves : layout.branches, rng());
      // Half the time an interesting value (0 possible); otherwise 0 to 7 overflow pages.
      uint32_t v = static_cast<uint32_t>(pick(2) == 0 ? interesting(0) : pick(8));
      f.SetOverflow(id, v);
      m.what = fmt::format("overflow of page {} -> {}", id, v);
      break;
    }
    case kBucketRoot: {
      const Layout::BucketHeader& b = layout.buckets[pick(layout.buckets.size())];
      uint64_t v;
      // The new root is the leaf holding the header, the root of the enclosing tree, some branch,
      // the free-list page, or an interesting value.
      switch (pick(5)) {
        case 0:
          v = b.leaf;
          break;
        case 1:
          v = b.parent_root;
          break;
        case 2:
          v = any(layout.branches, rng());
          break;
        case 3:
          v = layout.freelist;
          break;
        default:
          v = interesting(f.Get<uint64_t>(b.root_offset));
          break;
      }
      f.Put<uint64_t>(b.root_offset, v);
      m.what = fmt::format("bucket root at {} -> {}", b.root_offset, v);
      break;
    }
    case kBranchChild: {
      uint64_t id = any(layout.branches, rng());
      uint16_t c = f.Count(id);
      // A branch with no children is left unchanged.
      if (c == 0) break;
      // ChildSlot gives the byte offset of the chosen child's page id.
      uint64_t slot = f.ChildSlot(id, pick(c));
      uint64_t v;
      switch (pick(5)) {
        case 0:
          // Child candidates: the branch itself, a sibling (so a child may appear twice), another
          // branch, the free-list page, or an interesting value.
          v = id;
          break;
        case 1:
          v = f.Children(id)[pick(c)];
          break;
        case 2:
          v = any(layout.branches, rng());
          break;
        case 3:
          v = layout.freelist;
          break;
        default:
          v = interesting(f.Get<uint64_t>(slot));
          break;
      }
      f.Put<uint64_t>(slot, v);
      m.what = fmt::format("child slot at {} -> {}", slot, v);
      break;
    }
    case kFreelistEntry: {
      uint64_t fl = layout.freelist;
      uint16_t c = f.Count(fl);
      // Entries are eight-byte page ids after the header. An empty list gets its count raised to 1
      // so that the written entry is read.
      uint64_t slot = f.Offset(fl) + internal::kPageHeaderSize + 8 * (c == 0 ? 0 : pick(c));
      uint64_t v = pick(2) == 0 ? any(pick(2) ? layout.leaves : layout.branches, rng())
                                : interesting(f.Get<uint64_t>(slot));
      if (c == 0) f.SetCount(fl, 1);
      f.Put<uint64_t>(slot, v);
      m.what = fmt::format("free-list entry -> {}", v);
      break;
    }
    case kTruncate: {
      // Half the time the file is cut on a page boundary, otherwise at any byte.
      uint64_t size = pick(2) == 0 ? kPage * pick(pages) : pick(f.Bytes().size());
      f.Bytes().resize(size);
      m.what = fmt::format("truncated to {}", size);
      break;
    }
    case kZeroPage: {
      // One time in four page 0 or 1; otherwise any page of the file.
      uint64_t id = pick(4) == 0 ? pick(2) : pick(pages);
      std::memset(f.MutablePage(id), 0, kPage);
      m.what = fmt::format("page {} zeroed", id);
      break;
    }
    case kSwapPages: {
      // a and b may be equal, in which case the image is unchanged.
      uint64_t a = pick(pages), b = pick(pages);
      std::string tmp(f.Page(a), kPage);
      std::memcpy(f.MutablePage(a), f.Page(b), kPage);
      std::memcpy(f.MutablePage(b), tmp.data(), kPage);
      m.what = fmt::format("pages {} and {} swapped", a, b);
      break;
    }
    default: {
      // Appends 1 to 12288 random bytes.
      uint64_t n = 1 + pick(3 * kPage);
      for (uint64_t i = 0; i < n; ++i) f.Bytes().push_back(static_cast<char>(rng()));
      m.what = fmt::format("{} bytes appended", n);
      break;
    }
  }
  // The image's bytes are moved out; f is not used afterwards.
  m.bytes = std::move(f.Bytes());
  return m;
}

// ----- one mutant, in the child -----

const char* OutcomeName(int o) {
  // Indexed by outcome number.
  static const char* const kNames[] = {
      "refused at open", "damage reported", "write refused", "sound", "FAULT", "CRASH", "HANG"};
  return kNames[o];
}

// True when any fault text contains any of the words.
static bool Mentions(const std::vector<std::string>& faults,
                     std::initializer_list<const char*> words) {
  for (const std::string& f : faults) {
    for (const char* w : words) {
      if (f.find(w) != std::string::npos) return true;
    }
  }
  return false;
}

// A page both free and in use (the next allocation hands it out again), or
// in use twice (it will be freed twice).
static bool MarksDoubleUse(const std::vector<std::string>& faults) {
  // Used on the check after a commit, to catch the writer creating double use.
  return Mentions(faults, {"already freed", "reachable freed", "multiple references"});
}

// Damage the check reported that lets a later commit make a page in use
// twice without any fault of the writer: a page listed free and in use, or
// a reference to a page the file does not hold yet (it is written later).
static bool AllowsDoubleUse(const std::vector<std::string>& faults) {
  // Used on the check before writing; when it matches, later double use is not blamed on the
  // writer.
  return Mentions(faults, {"already freed", "reachable freed", "multiple references",
                           "out of bounds", "beyond the high water mark"});
}

static std::vector<std::string> Texts(const std::vector<Error>& errors) {
  std::vector<std::string> out;
  for (const Error& e : errors) out.push_back(e.Message());
  return out;
}

// Every bucket reachable by name, each root once.
static std::vector<std::vector<std::string>> BucketPaths(DB& db) {
  // Traverses from a stack and stops at 200 paths. A nonzero root seen before is skipped, so
  // damaged files with shared or looping roots end; buckets with root 0 are never deduplicated.
  // All errors are ignored.
  std::vector<std::vector<std::string>> out;
  (void)db.View([&](Tx& tx) -> Status {
    std::vector<std::pair<std::vector<std::string>, Bucket*>> work;
    std::unordered_set<uint64_t> roots;
    (void)tx.ForEach([&](std::string_view name, Bucket* b) -> Status {
      if (b != nullptr) work.push_back({{std::string(name)}, b});
      return Ok();
    });
    while (!work.empty() && out.size() < 200) {
      auto [path, b] = work.back();
      work.pop_back();
      // Only a bucket whose root is new is recorded and expanded.
      if (b->Root() != 0 && !roots.insert(b->Root()).second) continue;
      out.push_back(path);
      (void)b->ForEachBucket([&](std::string_view name) -> Status {
        std::vector<std::string> p = path;
        p.emplace_back(name);
        if (Bucket* child = b->GetBucket(name)) work.push_back({p, child});
        return Ok();
      });
    }
    return Ok();
  });
  return out;
}

// path must not be empty; returns null as soon as any step is missing.
static Bucket* Resolve(Tx& tx, const std::vector<std::string>& path) {
  Bucket* b = tx.Bucket(path[0]);
  for (size_t i = 1; b != nullptr && i < path.size(); ++i) b = b->GetBucket(path[i]);
  return b;
}

// Reads everything: walks both ways, lookups, statistics. Returns false when
// a walk reported damage.
static bool WalkAll(DB& db, const std::vector<std::vector<std::string>>& paths, std::string* why) {
  // All buckets are read in separate transactions; the result becomes false if any of them fails.
  bool clean = true;
  for (const auto& path : paths) {
    Status s = db.View([&](Tx& tx) -> Status {
      Bucket* b = Resolve(tx, path);
      if (b == nullptr) return Ok();
      std::vector<std::string> keys;
      // Collects up to 50 keys for lookups; the forward walk's status is what decides damage.
      Status w = b->ForEach([&](std::string_view k, std::string_view) -> Status {
        if (keys.size() < 50) keys.emplace_back(k);
        return Ok();
      });
      Cursor c = b->Cursor();
      // The backward walk and the calls after it are only exercised: their results are dropped,
      // and only a crash or hang would show.
      for (KeyValue kv = c.Last(); kv; kv = c.Prev()) {
      }
      for (const std::string& k : keys) (void)b->Get(k);
      (void)c.Seek("k00300");
      (void)b->Stats();
      return w;
    });
    if (!s) {
      // An error that is not ErrCorrupted is a fault; only the first such message is kept.
      if (!s.error().Is(ErrCorrupted) && why->empty()) {
        *why = "a walk failed with an error that is not damage: " + s.error().Message();
      }
      clean = false;
    }
  }
  return clean;
}

namespace {
struct Written {
  // Values each committed write must leave behind, keyed by bucket path, for checking after
  // reopening.
  std::map<std::vector<std::string>, std::map<std::string, std::string>> values;
};
}  // namespace

// One write transaction touching a few buckets: puts (some large), deletes,
// a new nested bucket, a nested bucket deleted.
static Status WriteSome(DB& db, const std::vector<std::vector<std::string>>& paths, int round,
                        Written& written) {
  // Changes go to a copy that replaces written only when the commit succeeds, so a refused commit
  // claims no values.
  Written local = written;
  Status s = db.Update([&](Tx& tx) -> Status {
    for (size_t i = 0; i < paths.size() && i < 8; ++i) {
      // Up to 8 paths with stride 7 shifted by round; with 10 paths, round 1 visits 1, 8, 5, 2, 9,
      // 6, 3, 0.
      const auto& path = paths[(i * 7 + static_cast<size_t>(round)) % paths.size()];
      Bucket* b = Resolve(tx, path);
      if (b == nullptr) continue;
      std::vector<std::string> doomed;
      (void)b->ForEach([&](std::string_view k, std::string_view v) -> Status {
        // Up to 30 elements with a non-null value are deleted from each bucket.
        if (v.data() != nullptr && doomed.size() < 30) doomed.emplace_back(k);
        return Ok();
      });
      for (const std::string& k : doomed) {
        if (auto d = b->Delete(k); !d) return d;
        local.values[path].erase(k);
      }
      for (int k = 0; k < 25; ++k) {
        std::string key = fmt::format("w{}-{:03}", round, k);
        // Keys 0, 11 and 22 get 9000 bytes; the rest get 40 + 13k, for example 105 bytes for k =
        // 5.
        std::string value(k % 11 == 0 ? 9000 : 40 + k * 13, static_cast<char>('A' + k % 26));
        if (auto p = b->Put(key, value); !p) return p;
        local.values[path][key] = value;
      }
    }
    // A new top-level bucket per round, created only if it does not exist yet.
    auto fresh = tx.CreateBucketIfNotExists(fmt::format("fresh{}", round));
    if (!fresh) return Fail(fresh.error());
    for (int k = 0; k < 40; ++k) {
      if (auto p = (*fresh)->Put(Key(k), std::string(200, 'f')); !p) return p;
      local.values[{fmt::format("fresh{}", round)}][Key(k)] = std::string(200, 'f');
    }
    // In round 1, items/project1 is deleted, and with it every expected value under that path, so
    // the reopen check does not demand them.
    if (round == 1) {
      Bucket* items = tx.Bucket("items");
      if (items != nullptr && items->GetBucket("project1") != nullptr) {
        if (auto d = items->DeleteBucket("project1"); !d) return d;
        for (auto it = local.values.begin(); it != local.values.end();) {
          bool below =
              it->first.size() >= 2 && it->first[0] == "items" && it->first[1] == "project1";
          it = below ? local.values.erase(it) : std::next(it);
        }
      }
    }
    return Ok();
  });
  if (s) written = std::move(local);
  return s;
}

// Runs one mutant; returns its outcome and, for a fault, a message.
Outcome RunMutant(const Mutant& m, const std::string& path, std::string* why) {
  // A mutant that fails to open counts as refused, which is an acceptable outcome.
  testing::WriteFile(path, m.bytes);
  OpenOptions o = testing::Small();
  o.NoFreelistSync = m.no_freelist_sync;
  o.FreelistType = m.freelist_type;
  Result<std::unique_ptr<DB>> opened = Open(path, 0600, o);
  if (!opened) return kRefusedAtOpen;
  std::unique_ptr<DB> db = std::move(*opened);
  db->SetNoSync(true);

  std::vector<std::string> first;
  (void)db->View([&](Tx& tx) -> Status {
    // The check on the file as damaged, before any write.
    first = Texts(tx.Check());
    return Ok();
  });
  std::vector<std::vector<std::string>> paths = BucketPaths(*db);
  bool walked_clean = WalkAll(*db, paths, why);
  // A walk error that is not damage stops the run as a fault.
  if (!why->empty()) return kFault;
  // A file is sound only if the first check and every walk found nothing; sound files are held to
  // every later expectation.
  bool sound = first.empty() && walked_clean;
  const bool verbose = std::getenv("TARNWICK_MUTANT") != nullptr;
  if (verbose) {
    for (const std::string& f : first) std::printf("before: %s\n", f.c_str());
  }
  bool double_use_before = AllowsDoubleUse(first);

  Written written;
  bool any_commit = false;
  // Up to three write rounds; the first refused commit ends the writing.
  for (int round = 0; round < 3; ++round) {
    Status s = WriteSome(*db, paths, round, written);
    if (!s) break;
    any_commit = true;
    std::vector<std::string> after;
    (void)db->View([&](Tx& tx) -> Status {
      after = Texts(tx.Check());
      return Ok();
    });
    if (verbose) {
      for (const std::string& f : after) std::printf("after commit %d: %s\n", round, f.c_str());
    }
    // After a commit, a sound file must still pass the check.
    if (sound && !after.empty()) {
      *why = fmt::format("a sound file failed the check after commit {}: {}", round, after[0]);
      return kFault;
    }
    // Double use after a commit is a fault unless the damage found before writing already allowed
    // it.
    if (!double_use_before && MarksDoubleUse(after)) {
      *why = fmt::format("commit {} left a page in use twice: {}", round, after[0]);
      return kFault;
    }
    // Refreshed, since commits add fresh buckets and remove project1.
    paths = BucketPaths(*db);
  }
  // Closed before reopening so that the reopen reads what the commits left.
  db.reset();

  Result<std::unique_ptr<DB>> again = Open(path, 0600, o);
  if (!again) {
    // A sound file that committed must reopen. Otherwise a failed reopen is write refused for a
    // sound file and damage reported for a damaged one.
    if (sound && any_commit) {
      *why = "a sound file written by commits no longer opens: " + again.error().Message();
      return kFault;
    }
    return sound ? kWriteRefused : kDamageReported;
  }
  std::vector<std::string> last;
  (void)(*again)->View([&](Tx& tx) -> Status {
    last = Texts(tx.Check());
    // Committed values are checked only for sound files.
    if (!sound) return Ok();
    for (const auto& [bpath, values] : written.values) {
      Bucket* b = Resolve(tx, bpath);
      for (const auto& [k, v] : values) {
        std::optional<std::string_view> got = b == nullptr ? std::nullopt : b->Get(k);
        // A missing bucket counts as lost values.
        if (!got || *got != v) {
          *why = fmt::format("committed key {} of {} lost after reopen", k, bpath.back());
          // Stops at the first lost key; why is checked once the View returns.
          return Ok();
        }
      }
    }
    return Ok();
  });
  if (!why->empty()) return kFault;
  if (sound && !last.empty()) {
    *why = "a sound file failed the check after reopening: " + last[0];
    return kFault;
  }
  // Any damaged file that survives to here is counted as damage reported.
  if (!sound) return kDamageReported;
  // A sound file with no successful commit counts as write refused.
  return any_commit ? kSound : kWriteRefused;
}

}  // namespace tarnwick::keeldb::mutation
