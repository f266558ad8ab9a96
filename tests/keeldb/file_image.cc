/*
 * Reads this in-memory file image through its own stored structures: the page size comes from meta
 * 0's record, the current meta is whichever of pages 0 and 1 has the higher txid, and meta
 * rewrites recompute the checksum first. Tree walks start at a root page, descend branch children
 * depth first and collect leaves, which FindBucket scans for a nested-bucket element.
 */
#include "file_image.h"

#include <unordered_set>

namespace tarnwick::keeldb::testing {

using internal::LoadLE;

uint64_t FileImage::PageSize() const {
  // The tests' files use 4096-byte pages; meta 0 may be the damaged one.
  uint32_t ps = LoadLE<uint32_t>(bytes_.data() + internal::kMetaOffset + 8);
  return ps >= internal::kMinPageSize && ps <= internal::kMaxPageSize ? ps : 4096;
}

int FileImage::CurrentMetaPage() const {
  uint64_t t0 = LoadLE<uint64_t>(bytes_.data() + internal::kMetaOffset + 48);
  uint64_t t1 = LoadLE<uint64_t>(bytes_.data() + PageSize() + internal::kMetaOffset + 48);
  // Equal txids pick page 0.
  return t1 > t0 ? 1 : 0;
}

internal::Meta FileImage::MetaOf(int page) const {
  return internal::DecodeMeta(bytes_.data() + page * PageSize());
}

void FileImage::SetMeta(int page, internal::Meta m) {
  // The checksum covers the record as changed, so the rewritten meta validates at open.
  m.checksum = internal::MetaSum64(m);
  internal::EncodeMeta(m, bytes_.data() + page * PageSize() + internal::kMetaOffset);
}

void FileImage::DropFreelistChecksums() {
  for (int page : {0, 1}) {
    internal::Meta m = MetaOf(page);
    m.flags = 0;
    SetMeta(page, m);
  }
}

std::vector<uint64_t> FileImage::Children(uint64_t branch) const {
  std::vector<uint64_t> out;
  for (size_t i = 0; i < Count(branch); ++i) out.push_back(Get<uint64_t>(ChildSlot(branch, i)));
  return out;
}

uint64_t FileImage::ChildSlot(uint64_t branch, size_t i) const {
  return Offset(branch) + internal::kPageHeaderSize + internal::kElementSize * i + 8;
}

std::vector<uint64_t> FileImage::Leaves(uint64_t root) const {
  std::vector<uint64_t> out;
  std::unordered_set<uint64_t> seen;
  std::vector<uint64_t> work{root};
  while (!work.empty()) {
    uint64_t id = work.back();
    work.pop_back();
    // Ids past the last page and pages already visited are skipped, so a damaged child id or a
    // cycle ends the walk rather than looping.
    if (id >= Pages() || !seen.insert(id).second) continue;
    if (Flags(id) == internal::kLeafPageFlag) {
      out.push_back(id);
    } else if (Flags(id) == internal::kBranchPageFlag) {
      std::vector<uint64_t> children = Children(id);
      // Children are pushed in reverse so the first child pops next, keeping leaves in key order.
      work.insert(work.end(), children.rbegin(), children.rend());
    }
  }
  return out;
}

std::optional<FileImage::BucketRef> FileImage::FindBucket(uint64_t root,
                                                          std::string_view name) const {
  for (uint64_t leaf : Leaves(root)) {
    internal::PageRef p{Page(leaf), PageSize(), leaf};
    for (size_t i = 0; i < Count(leaf); ++i) {
      internal::Element e;
      if (!internal::ReadLeafElement(p, i, &e)) break;
      if (e.key == name && (e.flags & internal::kBucketLeafFlag)) {
        // The value's file offset is taken from its pointer into bytes_, so a test can patch the
        // root id there with Put.
        uint64_t at = static_cast<uint64_t>(e.value.data() - bytes_.data());
        return BucketRef{leaf, at, Get<uint64_t>(at)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick::keeldb::testing
