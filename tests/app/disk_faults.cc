/*
 * Injects disk faults and file damage for tests of the data files. FaultyDisk hands out a keeldb
 * file opener whose files pass reads, syncs and size queries straight through but send every write
 * through one shared State. Because of that, Fill, Starve, Free and KillAtWrite also act on files
 * opened before they were called: a matching write fails with ENOSPC or ENOMEM, and a chosen write
 * number raises SIGKILL before or after the write lands. The free functions work on a closed file:
 * they flip a byte in a stored record or in every raw copy of an event's body, or zero a page.
 */
#include "app/disk_faults.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/ids.h"
#include "store/data_file.h"

namespace tarnwick::app::testing {

// One State is shared by the FaultyDisk and every file its opener made; `full` is also only
// touched under mu, while the write counter and kill settings are atomics read without the lock.
struct FaultyDisk::State {
  std::mutex mu;
  bool full = false;
  std::string full_name;   // guarded by mu
  bool spreading = false;  // guarded by mu
  int error = ENOSPC;      // guarded by mu
  // Counts only writes that got past the full check, so a refused write never moves the kill
  // point.
  std::atomic<int64_t> writes{0};
  // Holds the counter value at which to kill; since the counter is pre-incremented from 0, a value
  // of 0 is never reached.
  std::atomic<int64_t> kill_at{0};  // 0: never
  std::atomic<bool> kill_after{false};
};

namespace {

class FaultyFile final : public keeldb::File {
 public:
  FaultyFile(std::string path, std::unique_ptr<keeldb::File> inner,
             std::shared_ptr<FaultyDisk::State> state)
      : path_(std::move(path)), inner_(std::move(inner)), state_(std::move(state)) {}

  Result<size_t> ReadAt(char* buffer, size_t n, uint64_t offset) override {
    return inner_->ReadAt(buffer, n, offset);
  }
  Status WriteAt(const char* data, size_t n, uint64_t offset) override {
    return Write([&] { return inner_->WriteAt(data, n, offset); });
  }
  Status WriteVAt(const std::vector<std::string_view>& pieces, uint64_t offset) override {
    return Write([&] { return inner_->WriteVAt(pieces, offset); });
  }
  Status Sync() override { return inner_->Sync(); }
  Status Truncate(uint64_t size) override { return inner_->Truncate(size); }
  Result<uint64_t> Size() override { return inner_->Size(); }
  int Fd() const override { return inner_->Fd(); }
  Status Close() override { return inner_->Close(); }

 private:
  template <typename F>
  Status Write(F write) {
    {
      std::lock_guard lock(state_->mu);
      // A name given ends the path, or is followed there by "-<digits>" (a
      // heal's files have names of their own).
      const std::string_view path(path_);
      // With full_name "models.db", a write to "/d/models.db" matches by its end, and one to
      // "/d/models.db-3" matches by the "-" form. An empty name matches every path through
      // ends_with.
      if (state_->full && (path.ends_with(state_->full_name) ||
                           (!state_->full_name.empty() &&
                            path.find(state_->full_name + "-") != std::string_view::npos))) {
        // Clearing the name makes every later write to any file fail too, so a fault in one file
        // spreads to all of them until Free.
        if (state_->spreading) state_->full_name.clear();
        return Fail(Error(fmt::format("write {}: {}", path_, strerror(state_->error))));
      }
    }
    const int64_t n = ++state_->writes;
    // Only the write whose number equals kill_at dies: before the write by default, after it when
    // kill_after is set.
    const bool kill = state_->kill_at.load() == n;
    if (kill && !state_->kill_after.load()) ::raise(SIGKILL);
    Status s = write();
    if (kill) ::raise(SIGKILL);
    return s;
  }

  std::string path_;
  std::unique_ptr<keeldb::File> inner_;
  std::shared_ptr<FaultyDisk::State> state_;
};

}  // namespace

FaultyDisk::FaultyDisk() : state_(std::make_shared<State>()) {}

keeldb::FileOpener FaultyDisk::Opener() const {
  // The lambda holds its own reference to the State, so files it opens keep the faults working
  // even after the FaultyDisk is gone; an open failure is passed on unchanged.
  return [state = state_](const std::string& path, int flags,
                          mode_t mode) -> Result<std::unique_ptr<keeldb::File>> {
    auto file = keeldb::OpenPlatformFile(path, flags, mode);
    if (!file) return std::unexpected(file.error());
    return std::unique_ptr<keeldb::File>(new FaultyFile(path, std::move(*file), state));
  };
}

void FaultyDisk::Fill(const std::string& name, bool spreading) {
  std::lock_guard lock(state_->mu);
  state_->full = true;
  state_->full_name = name;
  state_->spreading = spreading;
  state_->error = ENOSPC;
}

// Like a non-spreading Fill, but writes fail with ENOMEM. Free below clears only `full`, so the
// name and error stay until the next Fill or Starve.
void FaultyDisk::Starve(const std::string& name) {
  std::lock_guard lock(state_->mu);
  state_->full = true;
  state_->full_name = name;
  state_->spreading = false;
  state_->error = ENOMEM;
}

void FaultyDisk::Free() {
  std::lock_guard lock(state_->mu);
  state_->full = false;
}

void FaultyDisk::KillAtWrite(int64_t n, bool after) {
  // kill_at is relative to the writes done so far. With 10 writes done, KillAtWrite(1) kills at
  // write 11, the next one, and KillAtWrite(0) never fires.
  state_->kill_after = after;
  state_->kill_at = state_->writes.load() + n;
}

int64_t FaultyDisk::Writes() const { return state_->writes.load(); }

void SpoilFirstRecord(const std::string& path, std::string_view bucket) {
  auto db = keeldb::Open(path, 0600);
  ASSERT_TRUE(db) << db.error().Message();
  Status s = (*db)->Update([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* b = tx.Bucket(bucket);
    if (b == nullptr) return Failf("no bucket {}", bucket);
    keeldb::KeyValue first = b->Cursor().First();
    std::string key(first.key), value(first.value);
    const size_t data = value.find("\"Data\":\"");
    // The changed byte is the 21st character after the opening of the "Data" value, or the
    // record's last byte when there is no such field; it is swapped between 'A' and 'B', and any
    // other character becomes 'A'.
    const size_t at = data == std::string::npos ? value.size() - 1 : data + 20;
    value[at] = value[at] == 'A' ? 'B' : 'A';
    return b->Put(key, value);
  });
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_TRUE((*db)->Close());
}

size_t PageTheCheckFinds(const std::string& path) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::ifstream in(path, std::ios::binary);
  const std::string sound{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string copy = path + ".try";
  size_t found = 0;
  // Pages 0 and 1 are the meta pages (see NewestMetaPage), so the search starts at 2. Each page is
  // zeroed in a throwaway copy, and the first one that makes CheckStructure fail wins. A result of
  // 0 means none did.
  for (size_t p = 2; found == 0 && p * page < sound.size(); ++p) {
    std::string damaged = sound;
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(p * page), page, '\0');
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << damaged;
    auto file = store::DataFile::Open(copy);
    if (file && !(*file)->CheckStructure()) found = p;
  }
  ::unlink(copy.c_str());
  return found;
}

std::string SpoilBothCopies(const std::string& path, uint64_t serial) {
  std::string aggregate;
  std::string data;
  {
    auto db = keeldb::Open(path, 0600);
    EXPECT_TRUE(db) << db.error().Message();
    if (!db) return aggregate;
    Status s = (*db)->View([&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* log = tx.Bucket("Log");
      auto copy = log ? log->Get(SerialText(serial)) : std::nullopt;
      if (!copy) return Failf("no event {}", serial);
      const std::string text(*copy);
      const size_t at = text.find("\"AggregateId\":\"");
      const size_t body = text.find("\"Data\":\"");
      if (at == std::string::npos || body == std::string::npos) {
        return Failf("event {} has no item or no body", serial);
      }
      // 15 and 8 are the lengths of the `"AggregateId":"` and `"Data":"` markers, so the
      // substrings are the bare values.
      aggregate = text.substr(at + 15, text.find('"', at + 15) - at - 15);
      data = text.substr(body + 8, text.find('"', body + 8) - body - 8);
      return Ok();
    });
    EXPECT_TRUE(s) << s.error().Message();
    EXPECT_TRUE((*db)->Close());
  }
  // A body shorter than 32 characters is left alone, and only the item id is returned.
  if (data.size() < 32) return aggregate;
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  int spoiled = 0;
  // Each raw occurrence of the body text in the file gets the same byte flip. Fewer than two
  // occurrences fails the test, but the file is still written back.
  for (size_t at = bytes.find(data); at != std::string::npos; at = bytes.find(data, at + 1)) {
    char& c = bytes[at + 20];
    c = c == 'A' ? 'B' : 'A';
    ++spoiled;
  }
  EXPECT_GE(spoiled, 2) << "both copies of event " << serial;
  file.seekp(0);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return aggregate;
}

int NewestMetaPage(const std::string& path) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < 2 * page) {
    ADD_FAILURE() << path << " holds no two meta pages";
    return 0;
  }
  // A meta page's transaction number follows the page header (16 bytes)
  // and the meta's first 48 bytes.
  auto txid = [&](size_t at) {
    uint64_t t = 0;
    std::memcpy(&t, bytes.data() + at * page + 16 + 48, sizeof t);
    return t;
  };
  // On equal transaction numbers, page 0 is returned.
  return txid(1) > txid(0) ? 1 : 0;
}

size_t RootPage(const std::string& path) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const size_t at = static_cast<size_t>(NewestMetaPage(path)) * page;
  // A file too short for the chosen meta page gives 0.
  if (bytes.size() < at + page) return 0;
  // The root's id is the meta's fifth field, after four of 4 bytes.
  uint64_t root = 0;
  std::memcpy(&root, bytes.data() + at + 16 + 16, sizeof root);
  return static_cast<size_t>(root);
}

void ZeroNewestMeta(const std::string& path) {
  ZeroPage(path, static_cast<size_t>(NewestMetaPage(path)));
}

void ZeroPage(const std::string& path, size_t page_id) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const std::string zeros(page, '\0');
  // The file is opened without O_CREAT, so it must already exist; zeroing a page beyond its end
  // lengthens the file.
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::pwrite(fd, zeros.data(), page, static_cast<off_t>(page_id * page)),
            static_cast<ssize_t>(page));
  ::close(fd);
}

void ZeroAPageTheCheckFinds(const std::string& path) {
  // The zeroed page is the one the trial copies showed the structure check catches; if there is
  // none, the test fails before anything is written.
  const size_t found = PageTheCheckFinds(path);
  ASSERT_NE(found, 0u) << "no page of " << path << " fails the structure check when zeroed";
  ZeroPage(path, found);
}

}  // namespace tarnwick::app::testing
