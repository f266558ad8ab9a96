// Damaged copies of a realistic keeldb file, and what one of them does when
// it is opened, checked, walked, written, committed, checked and reopened.
// Shared by the mutation test and the fuzz target.
#ifndef TARNWICK_TESTS_KEELDB_MUTATION_RUN_H_
#define TARNWICK_TESTS_KEELDB_MUTATION_RUN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "file_image.h"

namespace tarnwick::keeldb::mutation {

// Builds the base file at path (4096-byte pages, nested buckets four deep,
// values up to 30 KB, a non-empty free list) and returns its bytes; "" when
// it could not be built.
std::string BuildBaseFile(const std::string& path);

// Where the structure of the base file lies, for damage that aims at it.
struct Layout {
  std::vector<uint64_t> branches, leaves;
  struct BucketHeader {
    uint64_t root_offset;
    uint64_t leaf;
    uint64_t parent_root;
  };
  std::vector<BucketHeader> buckets;
  uint64_t freelist = 0;
};
Layout Survey(const testing::FileImage& f);

enum Kind {
  kFlips,
  kMetaField,
  kPageHeader,
  kElementCount,
  kElementOffset,
  kOverflow,
  kBucketRoot,
  kBranchChild,
  kFreelistEntry,
  kTruncate,
  kZeroPage,
  kSwapPages,
  kAppendGarbage,
  kKinds
};
const char* KindName(int kind);

struct Mutant {
  int kind = kFlips;
  std::string bytes;
  std::string what;
  bool no_freelist_sync = false;
  std::string freelist_type;
};
// The damaged copy a seed picks (its kind, too).
Mutant Make(const std::string& base, const Layout& layout, uint64_t seed);

// What became of a mutant: the first four are clean ends, the rest faults.
enum Outcome {
  kRefusedAtOpen,
  kDamageReported,  // opened; the check or a walk reported damage
  kWriteRefused,    // opened sound, the write ended in an error
  kSound,           // sound throughout
  kFault,           // an invariant broke (see the message)
  kCrash,
  kHang,
  kOutcomes
};
const char* OutcomeName(int outcome);

// Writes the mutant to path and runs it; for a fault, *why says what broke.
Outcome RunMutant(const Mutant& m, const std::string& path, std::string* why);

}  // namespace tarnwick::keeldb::mutation

#endif  // TARNWICK_TESTS_KEELDB_MUTATION_RUN_H_
