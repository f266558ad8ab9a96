// Byte layout helpers: meta records, page kinds, errors, the arena and locks.
#include <fmt/format.h>

#include "keeldb/internal.h"

namespace tarnwick::keeldb {

const Error ErrDatabaseNotOpen = Error::Sentinel("database not open");
const Error ErrDatabaseNotMapped = Error::Sentinel("database isn't correctly mapped");
const Error ErrDatabaseReadOnly = Error::Sentinel("database is in read-only mode");
const Error ErrTimeout = Error::Sentinel("timeout");
const Error ErrInvalid = Error::Sentinel("invalid database");
const Error ErrVersionMismatch = Error::Sentinel("version mismatch");
const Error ErrChecksum = Error::Sentinel("checksum error");
const Error ErrFileSizeTooSmall = Error::Sentinel("file size too small");
const Error ErrMmapTooLarge = Error::Sentinel("mmap too large");
const Error ErrTxClosed = Error::Sentinel("tx closed");
const Error ErrTxNotWritable = Error::Sentinel("tx not writable");
const Error ErrBucketNotFound = Error::Sentinel("bucket not found");
const Error ErrBucketExists = Error::Sentinel("bucket already exists");
const Error ErrBucketNameRequired = Error::Sentinel("bucket name required");
const Error ErrKeyRequired = Error::Sentinel("key required");
const Error ErrKeyTooLarge = Error::Sentinel("key too large");
const Error ErrValueTooLarge = Error::Sentinel("value too large");
const Error ErrIncompatibleValue = Error::Sentinel("incompatible value");
const Error ErrFreePagesNotLoaded = Error::Sentinel("free pages are not pre-loaded");
const Error ErrCursorNotPositioned = Error::Sentinel("cursor not positioned");
const Error ErrLeafNotThere = Error::Sentinel("a branch page stands where the tree's leaves are");
const Error ErrCorrupted = Error::Sentinel("database file is damaged");
const Error ErrCheckStopped = Error::Sentinel("check stopped");
const Error ErrHandleFailed = Error::Sentinel("database handle failed a write; reopen it");
const Error ErrFileReplaced =
    Error::Sentinel("the file was put back or replaced under the open handle");
const Error ErrMetaFault = Error::Sentinel(
    "a meta page of the file does not read; writes wait until what its commit wrote is looked "
    "for");

// Writes the pieces back to back from offset, each one starting where the previous ended. It stops
// at the first failing write and returns that status, so the pieces before it stay written.
Status File::WriteVAt(const std::vector<std::string_view>& pieces, uint64_t offset) {
  for (std::string_view piece : pieces) {
    if (auto s = WriteAt(piece.data(), piece.size(), offset); !s) return s;
    offset += piece.size();
  }
  return Ok();
}

// Folds another transaction's counters into this one through the Inc methods, one field at a time.
void TxStats::Add(const TxStats& o) {
  IncPageCount(o.GetPageCount());
  IncPageAlloc(o.GetPageAlloc());
  IncCursorCount(o.GetCursorCount());
  IncNodeCount(o.GetNodeCount());
  IncNodeDeref(o.GetNodeDeref());
  IncRebalance(o.GetRebalance());
  IncRebalanceTime(o.GetRebalanceTime());
  IncSplit(o.GetSplit());
  IncSpill(o.GetSpill());
  IncSpillTime(o.GetSpillTime());
  IncWrite(o.GetWrite());
  IncWriteTime(o.GetWriteTime());
}

// Builds a fresh TxStats whose every field is this value minus the other's, giving the change
// between two snapshots.
TxStats TxStats::Sub(const TxStats& o) const {
  TxStats d;
  d.PageCount = GetPageCount() - o.GetPageCount();
  d.PageAlloc = GetPageAlloc() - o.GetPageAlloc();
  d.CursorCount = GetCursorCount() - o.GetCursorCount();
  d.NodeCount = GetNodeCount() - o.GetNodeCount();
  d.NodeDeref = GetNodeDeref() - o.GetNodeDeref();
  d.Rebalance = GetRebalance() - o.GetRebalance();
  d.RebalanceTime = GetRebalanceTime() - o.GetRebalanceTime();
  d.Split = GetSplit() - o.GetSplit();
  d.Spill = GetSpill() - o.GetSpill();
  d.SpillTime = GetSpillTime() - o.GetSpillTime();
  d.Write = GetWrite() - o.GetWrite();
  d.WriteTime = GetWriteTime() - o.GetWriteTime();
  return d;
}

// Only TxN and TxStats become differences. The free-page figures are copied from this snapshot as
// they stand, and OpenTxN is zeroed. A null other yields an unchanged copy.
Stats Stats::Sub(const Stats* other) const {
  if (other == nullptr) return *this;
  keeldb::Stats d;
  d.FreePageN = FreePageN;
  d.PendingPageN = PendingPageN;
  d.FreeAlloc = FreeAlloc;
  d.FreelistInuse = FreelistInuse;
  d.TxN = TxN - other->TxN;
  d.TxStats = TxStats.Sub(other->TxStats);
  d.OpenTxN = 0;
  return d;
}

void BucketStats::Add(const BucketStats& o) {
  BranchPageN += o.BranchPageN;
  BranchOverflowN += o.BranchOverflowN;
  LeafPageN += o.LeafPageN;
  LeafOverflowN += o.LeafOverflowN;
  KeyN += o.KeyN;
  // Depth takes the larger of the two rather than the sum, since merged buckets are only as deep
  // as their deepest tree.
  if (Depth < o.Depth) Depth = o.Depth;
  BranchAlloc += o.BranchAlloc;
  BranchInuse += o.BranchInuse;
  LeafAlloc += o.LeafAlloc;
  LeafInuse += o.LeafInuse;
  BucketN += o.BucketN;
  InlineBucketN += o.InlineBucketN;
  InlineBucketInuse += o.InlineBucketInuse;
}

namespace {
class HexStringer final : public KVStringer {
 public:
  std::string KeyToString(std::string_view key) const override { return Hex(key); }
  std::string ValueToString(std::string_view value) const override { return Hex(value); }
  // Turns each byte into two lowercase hex digits, high nibble first, so "\x3c" becomes "3c" and
  // empty input gives an empty string.
  static std::string Hex(std::string_view b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(b.size() * 2);
    for (unsigned char c : b) {
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
    return out;
  }
};
}  // namespace

// The function-local static lives for the whole program, so the returned reference never dangles.
const KVStringer& HexKVStringer() {
  static const HexStringer stringer;
  return stringer;
}

// The option keeps only a pointer to the stringer, so the caller's object must outlive every
// config the option is applied to.
CheckOption WithKVStringer(const KVStringer& stringer) {
  const KVStringer* p = &stringer;
  return [p](CheckConfig& c) { c.kvStringer = p; };
}

// The token is moved into the lambda once and copied into each config it is applied to.
CheckOption WithStop(std::stop_token stop) {
  return [stop = std::move(stop)](CheckConfig& c) { c.stop = stop; };
}

CheckOption WithResidentBudget(uint64_t bytes) {
  return [bytes](CheckConfig& c) { c.residentBudget = bytes; };
}

namespace internal {

// The bits are tested in the order branch, leaf, meta, freelist, so the first one set decides the
// name. Values with none of them print as hex of at least two digits.
std::string PageTypeName(uint16_t flags) {
  if (flags & kBranchPageFlag) return "branch";
  if (flags & kLeafPageFlag) return "leaf";
  if (flags & kMetaPageFlag) return "meta";
  if (flags & kFreelistPageFlag) return "freelist";
  return fmt::format("unknown<{:02x}>", flags);
}

// Every caller shares one static read-only header-sized page, zero except byte 8, which holds
// kLeafPageFlag.
const PageRef& EmptyLeafPage() {
  alignas(8) static const char kPage[kPageHeaderSize] = {0, 0, 0, 0, 0, 0, 0, 0, kLeafPageFlag};
  static const PageRef kRef{kPage, sizeof(kPage), 0};
  return kRef;
}

// Reads the fixed little-endian record starting kMetaOffset bytes into the page. Each field sits
// at the same offset EncodeMeta writes it to.
Meta DecodeMeta(const char* page) {
  const char* p = page + kMetaOffset;
  Meta m;
  m.magic = LoadLE<uint32_t>(p);
  m.version = LoadLE<uint32_t>(p + 4);
  m.page_size = LoadLE<uint32_t>(p + 8);
  m.flags = LoadLE<uint32_t>(p + 12);
  m.root = LoadLE<uint64_t>(p + 16);
  m.sequence = LoadLE<uint64_t>(p + 24);
  m.freelist = LoadLE<uint64_t>(p + 32);
  m.pgid = LoadLE<uint64_t>(p + 40);
  m.txid = LoadLE<uint64_t>(p + 48);
  m.checksum = LoadLE<uint64_t>(p + 56);
  return m;
}

// Unlike DecodeMeta, this writes at p itself rather than p + kMetaOffset, so callers pass the
// record's own address.
void EncodeMeta(const Meta& m, char* p) {
  StoreLE<uint32_t>(p, m.magic);
  StoreLE<uint32_t>(p + 4, m.version);
  StoreLE<uint32_t>(p + 8, m.page_size);
  StoreLE<uint32_t>(p + 12, m.flags);
  StoreLE<uint64_t>(p + 16, m.root);
  StoreLE<uint64_t>(p + 24, m.sequence);
  StoreLE<uint64_t>(p + 32, m.freelist);
  StoreLE<uint64_t>(p + 40, m.pgid);
  StoreLE<uint64_t>(p + 48, m.txid);
  StoreLE<uint64_t>(p + 56, m.checksum);
}

// The record is encoded first, and only its first 56 bytes are hashed, which stops just before the
// checksum field. The sum therefore does not depend on whatever checksum m already holds.
uint64_t MetaSum64(const Meta& m) {
  char buf[kMetaSize];
  EncodeMeta(m, buf);
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < 56; ++i) {
    h ^= static_cast<unsigned char>(buf[i]);
    h *= 0x100000001B3ull;
  }
  return h;
}

// The checks run magic, then version, then checksum. A record with a wrong magic reports
// ErrInvalid even if its checksum is also wrong.
Status ValidateMeta(const Meta& m) {
  if (m.magic != kMagic) return Fail(ErrInvalid);
  if (m.version != kVersion) return Fail(ErrVersionMismatch);
  if (m.checksum != MetaSum64(m)) return Fail(ErrChecksum);
  return Ok();
}

// Mixes the eight bytes of writer, low byte first, then those of record_checksum. The bytes are
// taken by shifting, so the result is the same on any host byte order.
uint64_t MetaMarkCheck(uint64_t writer, uint64_t record_checksum) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint64_t word : {writer, record_checksum}) {
    for (int i = 0; i < 8; ++i) {
      h ^= (word >> (8 * i)) & 0xFF;
      h *= 0x100000001B3ull;
    }
  }
  return h;
}

// The mark is tied to the record's checksum already on the page. The meta record must therefore be
// fully encoded before this is called, and re-encoding it afterwards leaves the mark failing its
// check.
void EncodeMetaMark(uint64_t writer, char* page) {
  const uint64_t sum = LoadLE<uint64_t>(page + kMetaOffset + 56);
  StoreLE<uint64_t>(page + kMetaMarkOffset, writer);
  StoreLE<uint64_t>(page + kMetaMarkOffset + 8, MetaMarkCheck(writer, sum));
}

// Zero means no usable mark. It covers both an unset writer and a check word that doesn't match
// the page's current checksum.
uint64_t MetaMarkWriter(const char* page) {
  const uint64_t writer = LoadLE<uint64_t>(page + kMetaMarkOffset);
  if (writer == 0) return 0;
  const uint64_t sum = LoadLE<uint64_t>(page + kMetaOffset + 56);
  if (LoadLE<uint64_t>(page + kMetaMarkOffset + 8) != MetaMarkCheck(writer, sum)) return 0;
  return writer;
}

// Hashes the header words plus one word per freelist entry. It returns nullopt when the count
// claims more words than the page span holds.
std::optional<uint32_t> FreelistPageSum(const PageRef& page) {
  if (page.span < kPageHeaderSize) return std::nullopt;
  uint64_t words = kPageHeaderSize / 8;
  uint64_t n = PageCount(page.data);
  // When the header count reads 0xFFFF, the real count is the 64-bit word right after the header,
  // and that word is hashed too.
  if (n == 0xFFFF) {
    if (page.span < kPageHeaderSize + 8) return std::nullopt;
    n = LoadLE<uint64_t>(page.data + kPageHeaderSize);
    words += 1;
  }
  // Dividing the remaining span avoids the overflow that multiplying n by 8 could cause. If 100
  // words remain after the header, a count of 101 is refused.
  if (n > (page.span - words * 8) / 8) return std::nullopt;
  words += n;
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint64_t i = 0; i < words; ++i) {
    h ^= LoadLE<uint64_t>(page.data + 8 * i);
    h *= 0x100000001B3ull;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  // Only the low 32 bits are kept, and a result of 0 is returned as 1, so a present sum is never
  // zero.
  uint32_t sum = static_cast<uint32_t>(h);
  return sum == 0 ? 1 : sum;
}

// The result carries ErrCorrupted joined to the text, not just the message.
Error Corruption(std::string text) { return Error::Joined(std::move(text), {ErrCorrupted}); }

// All zero-byte requests share one static byte, so nothing may be written through that pointer.
char* Arena::Allocate(size_t n) {
  if (n == 0) {
    static char kEmpty[1] = {0};
    return kEmpty;
  }
  if (n > left_) {
    // A request of at least a quarter of the next chunk size gets its own exact-size chunk. cur_
    // and left_ are left alone, so the current chunk keeps serving small requests. With
    // next_chunk_ at 4096, a 2000-byte request takes its own chunk, while a 500-byte one that
    // doesn't fit opens a new 4096-byte chunk and wastes the old tail.
    if (n >= next_chunk_ / 4) {
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(n));
      return chunks_.back().get();
    }
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(next_chunk_));
    cur_ = chunks_.back().get();
    left_ = next_chunk_;
    // Chunk size doubles after each new shared chunk until it reaches at least 1<<22 bytes.
    if (next_chunk_ < (size_t{1} << 22)) next_chunk_ *= 2;
  }
  char* p = cur_;
  cur_ += n;
  left_ -= n;
  return p;
}

std::string_view Arena::Copy(std::string_view bytes) {
  char* p = Allocate(bytes.size());
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  return std::string_view(p, bytes.size());
}

void RwLock::LockShared() {
  std::unique_lock l(mu_);
  // Readers also wait while any writer is queued, so a steady flow of readers cannot starve a
  // writer.
  cv_.wait(l, [&] { return !writer_ && waiting_writers_ == 0; });
  ++readers_;
}

void RwLock::UnlockShared() {
  std::lock_guard l(mu_);
  // Only writers wait on the reader count, so waking is needed just when the last reader leaves.
  if (--readers_ == 0) cv_.notify_all();
}

void RwLock::Lock() {
  std::unique_lock l(mu_);
  // Counting the writer before it waits makes new readers hold off from this point on.
  ++waiting_writers_;
  cv_.wait(l, [&] { return !writer_ && readers_ == 0; });
  --waiting_writers_;
  writer_ = true;
}

void RwLock::Unlock() {
  std::lock_guard l(mu_);
  writer_ = false;
  // Both readers and writers may be waiting, so all are woken and each rechecks its own condition.
  cv_.notify_all();
}

// This is an exclusive lock built on a flag. Unlike std::mutex, it can be released by a thread
// other than the one that took it.
void TxLock::Lock() {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return !held_; });
  held_ = true;
}

void TxLock::Unlock() {
  std::lock_guard l(mu_);
  held_ = false;
  // Only one waiter can take the freed lock, so waking one suffices.
  cv_.notify_one();
}

}  // namespace internal
}  // namespace tarnwick::keeldb
