/*
 * Implements the keeldb test helpers: opening a store or failing the test, raw file writes, a
 * simulated disk, one-transaction gets and puts, check texts, and resealing a free list's
 * checksum. SimDisk::Opener wraps each file opened for writing in a SimFile, which forwards every
 * call to the real file while recording writes and truncations as pending operations under the
 * disk's lock. Sync folds the pending operations into the durable image, and PowerLossImage
 * replays a random subset of them, some torn, over that image. The durable image is read from the
 * file only at the first writable open.
 */
#include "test_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "file_image.h"

namespace tarnwick::keeldb::testing {

// Returns nullptr after a non-fatal failure, so each caller must check the pointer before use.
std::unique_ptr<DB> MustOpen(const std::string& path, OpenOptions options) {
  Result<std::unique_ptr<DB>> db = Open(path, 0600, options);
  if (!db) {
    ADD_FAILURE() << "open " << path << ": " << db.error().Message();
    return nullptr;
  }
  return std::move(*db);
}

void WriteFileAt(const std::string& path, uint64_t offset, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY);
  // An ASSERT here ends only this helper; the calling test goes on with the failure recorded.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SimFile final : public File {
 public:
  SimFile(std::unique_ptr<File> inner, SimDisk* disk) : inner_(std::move(inner)), disk_(disk) {}

  Result<size_t> ReadAt(char* buffer, size_t n, uint64_t offset) override {
    return inner_->ReadAt(buffer, n, offset);
  }
  Status WriteAt(const char* data, size_t n, uint64_t offset) override {
    // The hook runs before the lock is taken, so it may call the disk's setters without
    // deadlocking on mu_.
    RunHook();
    {
      std::lock_guard l(disk_->mu_);
      // -1 never fails, a positive count passes that many writes first, and 0 fails this and every
      // later write: FailWriteAfter(2) lets two writes through (2 to 1, 1 to 0) and fails the
      // third. A failed write reaches neither pending_ nor the real file.
      if (disk_->fail_write_after_ == 0) return Fail(Error("injected write failure"));
      if (disk_->fail_write_after_ > 0) --disk_->fail_write_after_;
      disk_->pending_.push_back(SimDisk::Op{false, offset, std::string(data, n)});
    }
    return inner_->WriteAt(data, n, offset);
  }
  Status Sync() override {
    RunHook();
    std::lock_guard l(disk_->mu_);
    // Same counting as writes; a failed sync leaves pending_ as it was, so those writes stay
    // outside the durable image.
    if (disk_->fail_sync_after_ == 0) return Fail(Error("injected sync failure"));
    if (disk_->fail_sync_after_ > 0) --disk_->fail_sync_after_;
    // The simulated disk decides what is durable; the real file need not be
    // flushed.
    for (const SimDisk::Op& op : disk_->pending_) SimDisk::Apply(disk_->durable_, op);
    disk_->pending_.clear();
    return Ok();
  }
  Status Truncate(uint64_t size) override {
    {
      std::lock_guard l(disk_->mu_);
      // Truncations run no hook and have no injected failure.
      disk_->pending_.push_back(SimDisk::Op{true, size, {}});
    }
    return inner_->Truncate(size);
  }
  Result<uint64_t> Size() override { return inner_->Size(); }
  int Fd() const override { return inner_->Fd(); }
  Status Close() override { return inner_->Close(); }

 private:
  void RunHook() {
    std::function<void()> hook;
    {
      std::lock_guard l(disk_->mu_);
      hook = disk_->hook_;
    }
    if (hook) hook();
  }
  std::unique_ptr<File> inner_;
  SimDisk* disk_;
};

// A write past the end first grows the image with zeros: 100 bytes at offset 8192 on a 4096-byte
// image give 8292 bytes with a zero gap from 4096 to 8191.
void SimDisk::Apply(std::string& image, const Op& op) {
  if (op.truncate) {
    image.resize(op.offset, '\0');
    return;
  }
  if (image.size() < op.offset + op.data.size()) image.resize(op.offset + op.data.size(), '\0');
  image.replace(op.offset, op.data.size(), op.data);
}

// Each pending op, in order, is kept with chance one half; a kept truncation applies whole, a kept
// write applies whole with chance one half, otherwise sector by sector, each sector again with
// chance one half. The last sector may be shorter than 512 bytes.
std::string SimDisk::PowerLossImage(std::mt19937& rng) {
  std::lock_guard l(mu_);
  std::string image = durable_;
  std::bernoulli_distribution coin(0.5);
  for (const Op& op : pending_) {
    if (!coin(rng)) continue;
    if (op.truncate || !coin(rng)) {
      Apply(image, op);
      continue;
    }
    // A torn write: only some 512-byte sectors reached the disk.
    for (size_t off = 0; off < op.data.size(); off += 512) {
      if (!coin(rng)) continue;
      Op part{false, op.offset + off, op.data.substr(off, 512)};
      Apply(image, part);
    }
  }
  return image;
}

std::string SimDisk::Durable() {
  std::lock_guard l(mu_);
  return durable_;
}

FileOpener SimDisk::Opener() {
  return [this](const std::string& path, int flags, mode_t mode) -> Result<std::unique_ptr<File>> {
    Result<std::unique_ptr<File>> f = OpenPlatformFile(path, flags, mode);
    if (!f) return f;
    // Read-only files are not wrapped and do not seed the durable image.
    if ((flags & O_ACCMODE) == O_RDONLY) return f;  // copies read through
    std::lock_guard l(mu_);
    // The lambda keeps a raw this, and each SimFile keeps the disk pointer, so the SimDisk must
    // outlive the opener and every file it opened.
    if (!known_) {
      known_ = true;
      durable_ = ReadFile(path);
    }
    return std::unique_ptr<File>(new SimFile(std::move(*f), this));
  };
}

// A missing bucket or key gives nullopt without failing the test.
std::optional<std::string> GetValue(DB& db, std::string_view bucket, std::string_view key) {
  std::optional<std::string> out;
  Status s = db.View([&](Tx& tx) -> Status {
    Bucket* b = tx.Bucket(bucket);
    if (b == nullptr) return Ok();
    if (auto v = b->Get(key)) out = std::string(*v);
    return Ok();
  });
  EXPECT_TRUE(s) << s.error().Message();
  return out;
}

void PutValue(DB& db, std::string_view bucket, std::string_view key, std::string_view value) {
  Status s = db.Update([&](Tx& tx) -> Status {
    Result<Bucket*> b = tx.CreateBucketIfNotExists(bucket);
    if (!b) return Fail(b.error());
    return (*b)->Put(key, value);
  });
  ASSERT_TRUE(s) << s.error().Message();
}

std::vector<std::string> CheckTexts(DB& db) {
  std::vector<std::string> out;
  Status s = db.View([&](Tx& tx) -> Status {
    for (const Error& e : tx.Check()) out.push_back(e.Message());
    return Ok();
  });
  // A failed view is reported as one more text, so a caller expecting no texts still sees it.
  if (!s) out.push_back("view: " + s.error().Message());
  return out;
}

void SealFreelist(const std::string& path) {
  FileImage f(ReadFile(path));
  int page = f.CurrentMetaPage();
  internal::Meta m = f.MetaOf(page);
  ASSERT_NE(m.freelist, internal::kNoFreelist);
  uint64_t overflow = internal::PageOverflow(f.Page(m.freelist));
  // The sum covers the free-list page and its overflow slots: with overflow 1 and 4096-byte pages,
  // 8192 bytes.
  std::optional<uint32_t> sum = internal::FreelistPageSum(
      internal::PageRef{f.Page(m.freelist), (overflow + 1) * f.PageSize(), m.freelist});
  ASSERT_TRUE(sum);
  m.flags = *sum;
  f.SetMeta(page, m);
  WriteFile(path, f.Bytes());
}

}  // namespace tarnwick::keeldb::testing
