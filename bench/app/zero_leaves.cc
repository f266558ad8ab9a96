// Zeroes leaf pages of one top-level bucket of a data file, as damage that
// only the scrub's page walk (or a read of what they hold) can find, and
// says how far into the walk each lies:
//
//   zero_leaves --file FILE [--bucket Events] [--count 3] [--seed 1]
//               [--at F1,F2,...] [--dry-run]
//   zero_leaves --file FILE [--bucket Events] --check
//
// The leaves are drawn with the seed, or taken at the fractions F of the
// bucket's key order (0.9: the leaf nine tenths of the way through). For
// each one it prints its page, its place in key order, how many records it
// holds, and how many page slots the scrub's page walk checks before it
// reaches it (of how many in the file): a one-shot slice that checks some
// 4,000 slots finds a leaf 9,000 slots in during the third run. --check
// prints how many leaves of the bucket do not read (0 once the file was
// healed). The file must not be open in a program meanwhile.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "keeldb/keeldb.h"

namespace tarnwick {
namespace {

struct Options {
  std::string file;
  std::string bucket = "Events";
  int count = 3;
  uint64_t seed = 1;
  std::vector<double> at;
  bool dry_run = false;
  bool check = false;
};

struct Leaf {
  uint64_t page = 0;
  std::string first_key;
  int records = 0;
  bool reads = true;
};

// The bucket's leaves in key order (those that do not read last).
Result<std::vector<Leaf>> Leaves(keeldb::Tx& tx, const std::string& name) {
  keeldb::Bucket* bucket = tx.Bucket(name);
  if (bucket == nullptr) return Failf("no bucket {}", name);
  auto plan = bucket->PlanLeafReads(size_t{1} << 20);
  if (!plan) return std::unexpected(plan.error());
  std::vector<Leaf> leaves;
  std::string buffer;
  for (const keeldb::LeafPiece& piece : plan->pieces) {
    for (uint64_t page : piece.leaves) {
      Leaf leaf;
      leaf.page = page;
      Status read = tx.ReadLeafPiece(keeldb::LeafPiece{.first = page, .pages = 1, .leaves = {page}},
                                     buffer, [&](std::string_view key, std::string_view) {
                                       if (leaf.records++ == 0) leaf.first_key = key;
                                       return Ok();
                                     });
      leaf.reads = static_cast<bool>(read);
      leaves.push_back(std::move(leaf));
    }
  }
  std::stable_sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) {
    if (a.reads != b.reads) return a.reads;
    return a.first_key < b.first_key;
  });
  return leaves;
}

// The page slots the page walk checks from `from` to the end of the file.
Result<uint64_t> SlotsFrom(keeldb::Tx& tx, const keeldb::PageWalkPosition& from) {
  auto slice = tx.CheckPagesFrom(from, [] { return true; });
  if (!slice) return std::unexpected(slice.error());
  return slice->pages;
}

int Run(const Options& o) {
  keeldb::OpenOptions open;
  open.OpenReadOnly = true;
  auto db = keeldb::Open(o.file, 0600, open);
  if (!db) {
    std::fprintf(stderr, "open %s: %s\n", o.file.c_str(), db.error().Message().c_str());
    return 2;
  }
  const auto page_size = static_cast<uint64_t>((*db)->PageSize());
  std::vector<Leaf> leaves;
  std::vector<uint64_t> before;  // page slots the walk checks before each chosen leaf
  uint64_t slots = 0;
  std::vector<size_t> chosen;
  Status s = (*db)->View([&](keeldb::Tx& tx) -> Status {
    auto all = Leaves(tx, o.bucket);
    if (!all) return std::unexpected(all.error());
    leaves = std::move(*all);
    if (o.check) return Ok();
    if (leaves.empty()) return Failf("bucket {} has no leaf pages of its own", o.bucket);
    if (!o.at.empty()) {
      for (double f : o.at) {
        chosen.push_back(std::min(leaves.size() - 1, static_cast<size_t>(f * leaves.size())));
      }
    } else {
      std::mt19937_64 rng(o.seed);
      const auto want = std::min<size_t>(static_cast<size_t>(o.count), leaves.size());
      while (chosen.size() < want) {
        const size_t i = rng() % leaves.size();
        if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen.push_back(i);
      }
    }
    auto whole = SlotsFrom(tx, {});
    if (!whole) return std::unexpected(whole.error());
    slots = *whole;
    for (size_t i : chosen) {
      auto rest = SlotsFrom(tx, {.buckets = {o.bucket}, .key = leaves[i].first_key});
      if (!rest) return std::unexpected(rest.error());
      before.push_back(slots - *rest);
    }
    return Ok();
  });
  if (!s) {
    std::fprintf(stderr, "%s: %s\n", o.file.c_str(), s.error().Message().c_str());
    return 2;
  }
  if (o.check) {
    const auto bad =
        std::count_if(leaves.begin(), leaves.end(), [](const Leaf& l) { return !l.reads; });
    std::printf("%ld of %zu leaves of %s do not read\n", static_cast<long>(bad), leaves.size(),
                o.bucket.c_str());
    return bad == 0 ? 0 : 1;
  }
  // Written past the page store, as damage is.
  (void)(*db)->Close();
  std::fstream f(o.file, std::ios::in | std::ios::out | std::ios::binary);
  const std::string zeros(page_size, '\0');
  for (size_t n = 0; n < chosen.size(); ++n) {
    const Leaf& leaf = leaves[chosen[n]];
    std::printf(
        "%s page %llu: leaf %zu of %zu in key order, %d records from %s; the page walk checks %llu "
        "of %llu slots before it\n",
        o.dry_run ? "would zero" : "zeroed", static_cast<unsigned long long>(leaf.page), chosen[n],
        leaves.size(), leaf.records, leaf.first_key.c_str(),
        static_cast<unsigned long long>(before[n]), static_cast<unsigned long long>(slots));
    if (o.dry_run) continue;
    f.seekp(static_cast<std::streamoff>(leaf.page * page_size));
    f.write(zeros.data(), static_cast<std::streamsize>(page_size));
  }
  f.flush();
  if (!f) {
    std::fprintf(stderr, "write %s failed\n", o.file.c_str());
    return 2;
  }
  return 0;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  tarnwick::Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool has_value = i + 1 < argc;
    if (flag == "--dry-run") {
      o.dry_run = true;
    } else if (flag == "--check") {
      o.check = true;
    } else if (flag == "--file" && has_value) {
      o.file = argv[++i];
    } else if (flag == "--bucket" && has_value) {
      o.bucket = argv[++i];
    } else if (flag == "--count" && has_value) {
      o.count = std::atoi(argv[++i]);
    } else if (flag == "--seed" && has_value) {
      o.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (flag == "--at" && has_value) {
      std::stringstream list(argv[++i]);
      std::string part;
      while (std::getline(list, part, ',')) o.at.push_back(std::atof(part.c_str()));
    } else {
      o.file.clear();
      break;
    }
  }
  if (o.file.empty()) {
    std::fprintf(stderr,
                 "usage: zero_leaves --file FILE [--bucket Events] [--count N] [--seed S] "
                 "[--at F1,F2,...] [--dry-run] | --file FILE [--bucket B] --check\n");
    return 2;
  }
  return tarnwick::Run(o);
}
