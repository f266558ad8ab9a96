// libFuzzer target over the same path as the mutation test: the input is a
// list of patches to a realistic file, which is then opened, checked,
// walked, written, committed, checked and reopened. A broken invariant
// aborts (libFuzzer keeps the input); crashes, hangs (-timeout) and memory
// (-rss_limit_mb) are libFuzzer's own findings.
//
// Input: byte 0 picks the options (bit 0: hashmap free list, bit 1: no
// free-list sync, bit 2: truncate); then records of a 4-byte offset
// (little-endian, taken modulo the file size), a length byte and that many
// bytes written there. With bit 2 the first offset is where the file ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "keeldb/internal.h"
#include "mutation_run.h"
#include "support/files.h"

namespace {

using tarnwick::keeldb::mutation::Mutant;

struct Base {
  tarnwick::testing::TempDir dir{tarnwick::testing::TempBase::kMemoryFirst};
  std::string bytes;
  std::string path;
};

Base& TheBase() {
  static Base* base = [] {
    auto* b = new Base();
    b->bytes = tarnwick::keeldb::mutation::BuildBaseFile(b->dir.File("base.db"));
    b->path = b->dir.File(std::to_string(::getpid()) + ".db");
    if (b->bytes.empty()) {
      std::fprintf(stderr, "keeldb_fuzz: the base file could not be built\n");
      std::abort();
    }
    return b;
  }();
  return *base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Base& base = TheBase();
  if (size == 0) return 0;
  Mutant m;
  m.kind = tarnwick::keeldb::mutation::kFlips;
  m.bytes = base.bytes;
  m.freelist_type = (data[0] & 1) ? "hashmap" : "array";
  m.no_freelist_sync = (data[0] & 2) != 0;
  bool truncate = (data[0] & 4) != 0;
  size_t at = 1;
  while (at + 5 <= size) {
    uint32_t offset =
        tarnwick::keeldb::internal::LoadLE<uint32_t>(reinterpret_cast<const char*>(data + at));
    size_t len = data[at + 4];
    at += 5;
    if (truncate) {
      m.bytes.resize(offset % (m.bytes.size() + 1));
      truncate = false;
      continue;
    }
    if (m.bytes.empty()) break;
    for (size_t i = 0; i < len && at < size; ++i, ++at) {
      m.bytes[(offset + i) % m.bytes.size()] = static_cast<char>(data[at]);
    }
  }
  std::string why;
  tarnwick::keeldb::mutation::Outcome o = tarnwick::keeldb::mutation::RunMutant(m, base.path, &why);
  if (o >= tarnwick::keeldb::mutation::kFault) {
    std::fprintf(stderr, "keeldb_fuzz: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
