// The salvage scan: every key and value found in the leaf pages of a file,
// read slot by slot without opening it as a database, for a file whose
// trees can no longer be walked.
#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>

#include "keeldb/internal.h"

namespace tarnwick::keeldb {

using internal::kBucketHeaderSize;
using internal::kBucketLeafFlag;
using internal::kElementSize;
using internal::kPageHeaderSize;
using internal::LoadLE;
using internal::Pgid;

namespace {

constexpr uint64_t kScanChunkBytes = uint64_t{4}
                                     << 20;  // one pread, and the largest page read whole
constexpr int kMaxInlineNesting = 4;

bool ScanPageSizeValid(uint64_t ps) {
  return ps >= internal::kMinPageSize && ps <= internal::kMaxPageSize && std::has_single_bit(ps);
}

// One leaf element as its entry says: where its key and value lie, counted
// from the first byte of the page (or inline image).
struct EntryAt {
  uint32_t flags = 0;
  uint64_t key_at = 0, key_size = 0, value_size = 0;
};

// The entries of a leaf whose `count` entries are in `entries`, when every
// one lies within `span` bytes and has a key of an allowed length.
bool ReadEntries(const char* entries, uint64_t count, uint64_t span, std::vector<EntryAt>* out) {
  out->clear();
  if (kPageHeaderSize + kElementSize * count > span) return false;
  out->reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const char* e = entries + kElementSize * i;
    EntryAt a;
    a.flags = LoadLE<uint32_t>(e);
    a.key_at = kPageHeaderSize + kElementSize * i + LoadLE<uint32_t>(e + 4);
    a.key_size = LoadLE<uint32_t>(e + 8);
    a.value_size = LoadLE<uint32_t>(e + 12);
    if (a.key_size == 0 || a.key_size > kMaxKeySize) return false;
    if (a.key_at + a.key_size + a.value_size > span) return false;
    out->push_back(a);
  }
  return true;
}

// Hands one element to fn, and the elements of an inline bucket image in it.
Status HandElement(Pgid slot, uint32_t flags, std::string_view key, std::string_view value,
                   int depth, const std::function<Status(const ScannedRecord&)>& fn) {
  ScannedRecord r;
  r.page = slot;
  r.key = key;
  r.value = value;
  r.bucket = (flags & kBucketLeafFlag) != 0;
  if (Status s = fn(r); !s) return s;
  if (!r.bucket || value.size() < kBucketHeaderSize + kPageHeaderSize) return Ok();
  if (LoadLE<uint64_t>(value.data()) != 0 || depth >= kMaxInlineNesting) return Ok();
  std::string_view image = value.substr(kBucketHeaderSize);
  if (internal::PageFlags(image.data()) != internal::kLeafPageFlag) return Ok();
  std::vector<EntryAt> entries;
  if (!ReadEntries(image.data() + kPageHeaderSize, internal::PageCount(image.data()), image.size(),
                   &entries)) {
    return Ok();
  }
  for (const EntryAt& a : entries) {
    std::string_view k = image.substr(a.key_at, a.key_size);
    std::string_view v = image.substr(a.key_at + a.key_size, a.value_size);
    if (Status s = HandElement(slot, a.flags, k, v, depth + 1, fn); !s) return s;
  }
  return Ok();
}

class RecordScanner {
 public:
  RecordScanner(File* file, uint64_t size, uint64_t page_size,
                const std::function<Status(const ScannedRecord&)>& fn, std::stop_token stop)
      : file_(file),
        size_(size),
        page_size_(page_size),
        chunk_bytes_(std::max(kScanChunkBytes, page_size)),
        fn_(fn),
        stop_(std::move(stop)) {}

  Result<FileScanStats> Run() {
    FileScanStats stats;
    stats.page_size = static_cast<int>(page_size_);
    stats.pages = (size_ + page_size_ - 1) / page_size_;
    const uint64_t whole_slots = size_ / page_size_;
    uint64_t covered_until = 0;  // slots behind a readable head's overflow
    for (Pgid slot = 0; slot < stats.pages; ++slot) {
      if (stop_.stop_requested()) return Fail(ErrCheckStopped);
      Result<bool> read = ReadSlot(slot, whole_slots, &stats);
      if (!read) return Fail(read.error());
      if (*read) {
        uint64_t overflow = internal::PageOverflow(head_);
        covered_until = std::max(covered_until, slot + overflow + 1);
      } else if (slot >= covered_until) {
        ++stats.skipped_pages;
      }
    }
    return stats;
  }

 private:
  // Whether the slot holds a readable page head; a leaf's elements are handed
  // out. head_ points at the slot's header afterwards.
  Result<bool> ReadSlot(Pgid slot, uint64_t whole_slots, FileScanStats* stats) {
    if (slot >= whole_slots) return false;  // cut short within the slot
    Result<const char*> head = Window(slot * page_size_, page_size_);
    if (!head) return Fail(head.error());
    head_ = *head;
    if (internal::PageId(head_) != slot) return false;
    uint16_t flags = internal::PageFlags(head_);
    uint64_t overflow = internal::PageOverflow(head_);
    if (slot + overflow >= whole_slots) return false;
    switch (flags) {
      case internal::kMetaPageFlag:
        return slot < 2 && overflow == 0;
      case internal::kBranchPageFlag:
      case internal::kFreelistPageFlag:
        return true;
      case internal::kLeafPageFlag:
        break;
      default:
        return false;
    }
    uint64_t span = (overflow + 1) * page_size_;
    Result<bool> leaf = span <= chunk_bytes_ ? SmallLeaf(slot, span) : LargeLeaf(slot, span);
    if (!leaf) return Fail(leaf.error());
    if (*leaf) ++stats->leaf_pages;
    // Reading may have moved the window: the header is read again.
    Result<const char*> again = Window(slot * page_size_, page_size_);
    if (!again) return Fail(again.error());
    head_ = *again;
    return *leaf;
  }

  // A leaf read whole.
  Result<bool> SmallLeaf(Pgid slot, uint64_t span) {
    Result<const char*> page = Window(slot * page_size_, span);
    if (!page) return Fail(page.error());
    const char* p = *page;
    if (!ReadEntries(p + kPageHeaderSize, internal::PageCount(p), span, &entries_)) return false;
    for (const EntryAt& a : entries_) {
      std::string_view key(p + a.key_at, a.key_size);
      std::string_view value(p + a.key_at + a.key_size, a.value_size);
      if (Status s = Hand(slot, a.flags, key, value, 0); !s) return Fail(s.error());
    }
    return true;
  }

  // A leaf larger than a chunk: its entries, then one element at a time.
  Result<bool> LargeLeaf(Pgid slot, uint64_t span) {
    uint64_t base = slot * page_size_;
    uint64_t count = internal::PageCount(head_);
    std::string entries_bytes(kElementSize * count, '\0');
    if (Status s = ReadExactly(entries_bytes.data(), entries_bytes.size(), base + kPageHeaderSize);
        !s) {
      return Fail(s.error());
    }
    std::vector<EntryAt> entries;
    if (!ReadEntries(entries_bytes.data(), count, span, &entries)) return false;
    std::string element;
    for (const EntryAt& a : entries) {
      element.resize(a.key_size + a.value_size);
      if (Status s = ReadExactly(element.data(), element.size(), base + a.key_at); !s) {
        return Fail(s.error());
      }
      std::string_view bytes(element);
      if (Status s = Hand(slot, a.flags, bytes.substr(0, a.key_size), bytes.substr(a.key_size), 0);
          !s) {
        return Fail(s.error());
      }
    }
    return true;
  }

  Status Hand(Pgid slot, uint32_t flags, std::string_view key, std::string_view value, int depth) {
    return HandElement(slot, flags, key, value, depth, fn_);
  }

  // The bytes [offset, offset + n) of the file (n at most chunk_bytes_, the
  // range within the file), from the chunk read last or from a new one
  // starting at offset.
  Result<const char*> Window(uint64_t offset, uint64_t n) {
    if (offset >= chunk_at_ && offset + n <= chunk_at_ + chunk_len_) {
      return chunk_.data() + (offset - chunk_at_);
    }
    uint64_t len = std::min(chunk_bytes_, size_ - offset);
    chunk_.resize(chunk_bytes_);
    if (Status s = ReadExactly(chunk_.data(), len, offset); !s) return Fail(s.error());
    chunk_at_ = offset;
    chunk_len_ = len;
    return chunk_.data();
  }

  Status ReadExactly(char* buffer, uint64_t n, uint64_t offset) {
    Result<size_t> got = file_->ReadAt(buffer, n, offset);
    if (!got) return Fail(got.error());
    // The file shrank meanwhile: what is missing reads as zero.
    if (*got < n) std::fill(buffer + *got, buffer + n, '\0');
    return Ok();
  }

  File* file_;
  uint64_t size_;
  uint64_t page_size_;
  uint64_t chunk_bytes_;  // one read; pages up to this size are read whole
  const std::function<Status(const ScannedRecord&)>& fn_;
  std::stop_token stop_;
  std::vector<char> chunk_;
  uint64_t chunk_at_ = 0, chunk_len_ = 0;
  const char* head_ = nullptr;
  std::vector<EntryAt> entries_;
};

// The page size a meta page of the file states, where one validates: page
// 0's, else one found where page 1 would lie for some page size.
std::optional<uint64_t> StatedPageSize(File* file, uint64_t size) {
  std::vector<char> buf(internal::kMetaOffset + internal::kMetaSize);
  auto stated = [&](uint64_t offset) -> std::optional<uint64_t> {
    if (offset + buf.size() > size) return std::nullopt;
    Result<size_t> got = file->ReadAt(buf.data(), buf.size(), offset);
    if (!got || *got != buf.size()) return std::nullopt;
    internal::Meta m = internal::DecodeMeta(buf.data());
    if (!internal::ValidateMeta(m) || !ScanPageSizeValid(m.page_size)) return std::nullopt;
    if (offset != 0 && offset != m.page_size) return std::nullopt;
    return m.page_size;
  };
  if (auto ps = stated(0)) return ps;
  for (int i = 0; i <= 14; ++i) {
    if (auto ps = stated(uint64_t{1024} << i)) return ps;
  }
  return std::nullopt;
}

}  // namespace

Result<bool> internal::ScanLeafPage(const char* page, uint64_t span, uint64_t slot,
                                    const std::function<Status(const ScannedRecord&)>& fn) {
  std::vector<EntryAt> entries;
  if (!ReadEntries(page + kPageHeaderSize, internal::PageCount(page), span, &entries)) {
    return false;
  }
  for (const EntryAt& a : entries) {
    std::string_view key(page + a.key_at, a.key_size);
    std::string_view value(page + a.key_at + a.key_size, a.value_size);
    if (Status s = HandElement(slot, a.flags, key, value, 0, fn); !s) return Fail(s.error());
  }
  return true;
}

Result<FileScanStats> ScanFileRecords(const std::string& path,
                                      const std::function<Status(const ScannedRecord&)>& fn,
                                      std::stop_token stop, const FileOpener& opener,
                                      int fallback_page_size) {
  FileOpener open = opener ? opener : FileOpener(OpenPlatformFile);
  Result<std::unique_ptr<File>> file = open(path, O_RDONLY, 0);
  if (!file) return FailWrap(fmt::format("failed to scan {}", path), file.error());
  struct Closer {
    File* f;
    ~Closer() { (void)f->Close(); }
  } closer{file->get()};
  Result<uint64_t> size = (*file)->Size();
  if (!size) return FailWrap(fmt::format("failed to scan {}", path), size.error());
  uint64_t page_size = fallback_page_size > 0 ? static_cast<uint64_t>(fallback_page_size)
                                              : static_cast<uint64_t>(internal::OsPageSize());
  if (std::optional<uint64_t> stated = StatedPageSize(file->get(), *size)) page_size = *stated;
  if (!ScanPageSizeValid(page_size)) {
    return Fail(Error(fmt::format("failed to scan {}: invalid page size {}", path, page_size)));
  }
  if (int fd = (*file)->Fd(); fd >= 0) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  RecordScanner scanner(file->get(), *size, page_size, fn, std::move(stop));
  return scanner.Run();
}

}  // namespace tarnwick::keeldb
