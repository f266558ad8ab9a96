// A closed keeldb file held in memory for tests that damage it on purpose:
// finds pages through the stored tree, patches bytes and writes it back.
#ifndef TARNWICK_TESTS_KEELDB_FILE_IMAGE_H_
#define TARNWICK_TESTS_KEELDB_FILE_IMAGE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keeldb/internal.h"

namespace tarnwick::keeldb::testing {

class FileImage {
 public:
  explicit FileImage(std::string bytes) : bytes_(std::move(bytes)) {}

  std::string& Bytes() { return bytes_; }
  const std::string& Bytes() const { return bytes_; }
  uint64_t PageSize() const;
  uint64_t Pages() const { return bytes_.size() / PageSize(); }
  uint64_t Offset(uint64_t id) const { return id * PageSize(); }
  const char* Page(uint64_t id) const { return bytes_.data() + Offset(id); }
  char* MutablePage(uint64_t id) { return bytes_.data() + Offset(id); }

  // The meta page (0 or 1) with the higher txid, and its record.
  int CurrentMetaPage() const;
  internal::Meta MetaOf(int page) const;
  internal::Meta CurrentMeta() const { return MetaOf(CurrentMetaPage()); }
  // Rewrites a meta page's record with a valid checksum.
  void SetMeta(int page, internal::Meta m);
  // Takes the free-list page's checksum out of both meta records, as files
  // written before the checksum was kept carry none: the free list is then
  // taken as it stands at open.
  void DropFreelistChecksums();

  uint16_t Flags(uint64_t id) const { return internal::PageFlags(Page(id)); }
  uint16_t Count(uint64_t id) const { return internal::PageCount(Page(id)); }
  void SetFlags(uint64_t id, uint16_t f) { internal::SetPageFlags(MutablePage(id), f); }
  void SetCount(uint64_t id, uint16_t c) { internal::SetPageCount(MutablePage(id), c); }
  void SetOverflow(uint64_t id, uint32_t o) { internal::SetPageOverflow(MutablePage(id), o); }

  // Child page ids of a branch page, in order.
  std::vector<uint64_t> Children(uint64_t branch) const;
  // Byte offset (in the file) of branch element i's child id.
  uint64_t ChildSlot(uint64_t branch, size_t i) const;
  // The leaves below a bucket's root page, in key order (cycles not followed).
  std::vector<uint64_t> Leaves(uint64_t root) const;

  // Where a nested bucket's header lies: the leaf holding it and the file
  // offset of its root id; nullopt when no leaf below `root` names it.
  struct BucketRef {
    uint64_t leaf = 0;
    uint64_t root_offset = 0;
    uint64_t root = 0;
  };
  std::optional<BucketRef> FindBucket(uint64_t root, std::string_view name) const;

  // Leaf element i: offsets (in the file) of its header and its key.
  uint64_t LeafElementOffset(uint64_t leaf, size_t i) const {
    return Offset(leaf) + internal::kPageHeaderSize + internal::kElementSize * i;
  }

  template <typename T>
  void Put(uint64_t offset, T value) {
    internal::StoreLE<T>(bytes_.data() + offset, value);
  }
  template <typename T>
  T Get(uint64_t offset) const {
    return internal::LoadLE<T>(bytes_.data() + offset);
  }

 private:
  std::string bytes_;
};

}  // namespace tarnwick::keeldb::testing

#endif  // TARNWICK_TESTS_KEELDB_FILE_IMAGE_H_
