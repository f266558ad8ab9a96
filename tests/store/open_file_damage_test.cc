// events.db spoiled under an open store: what this store committed stays the
// truth for it. A meta page zeroed or flipped costs no acknowledged event
// and no number is drawn twice; a whole older file put in place under it
// never makes a save draw a number an acknowledged save took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "domain/context.h"
#include "domain/ids.h"
#include "store/data_file.h"
#include "store/event_store.h"
#include "test_util.h"

namespace tarnwick::store {
namespace {

using testing::Captured;
using testing::ReadFile;
using testing::RecordingFindings;
using testing::RecordingView;
using testing::TempDir;

// Writes `bytes` over the file at `path` from `offset`, in place (the file
// stays the one the store has open).
void WriteInPlace(const std::string& path, uint64_t offset, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

class OpenFileDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = std::make_shared<RecordingView>();
    bus_.RegisterEventHandlers(ItemCaptured{}, {view_});
    Open();
  }

  void Open() {
    DataFileOptions options;
    options.on_meta_damage = [this](const std::string& path, const keeldb::MetaPageDamage& d) {
      std::lock_guard lock(mu_);
      meta_told_.push_back(path + ": page " + std::to_string(d.page));
    };
    auto s = NewKeelEventStore(dir_.path(), &bus_, options);
    ASSERT_TRUE(s) << s.error().Message();
    store_ = std::move(*s);
    findings_.Watch(*store_);
  }

  void Close() {
    ASSERT_TRUE(store_->Close());
    store_.reset();
  }

  std::string FilePath() const { return dir_.File("events.db"); }

  // Saves a capture of a new item; its number, or 0 when refused.
  uint64_t Capture(const std::string& outcome) {
    const std::string id = NewId();
    Status s = store_->SaveEvents(CallContext(), id, {Captured(id, outcome)}, -1);
    if (!s) return 0;
    auto last = store_->GetLastSerial(CallContext());
    EXPECT_TRUE(last) << last.error().Message();
    return last ? *Base64ToUint64(*last) : 0;
  }

  // number -> outcome of every event the log gives.
  std::map<uint64_t, std::string> Logged() {
    std::map<uint64_t, std::string> out;
    auto records = store_->GetEventsAfter(CallContext(), "");
    EXPECT_TRUE(records) << records.error().Message();
    for (const EventRecord& r : records.value_or(std::vector<EventRecord>{})) {
      auto events = store_->GetEventsForAggregate(CallContext(), r.AggregateId);
      EXPECT_TRUE(events) << events.error().Message();
      if (!events || events->empty()) continue;
      out[*Base64ToUint64(r.Serial)] = dynamic_cast<ItemCaptured&>(*events->front()).Outcome;
    }
    return out;
  }

  int NewestMetaPage() {
    const std::string bytes = ReadFile(FilePath());
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    uint64_t t0 = 0, t1 = 0;
    std::memcpy(&t0, bytes.data() + 16 + 48, 8);
    std::memcpy(&t1, bytes.data() + page + 16 + 48, 8);
    return t1 > t0 ? 1 : 0;
  }

  std::vector<std::string> MetaTold() {
    std::lock_guard lock(mu_);
    return meta_told_;
  }

  TempDir dir_;
  MemoryBus bus_;
  std::shared_ptr<RecordingView> view_;
  RecordingFindings findings_;
  std::unique_ptr<KeelEventStore> store_;
  std::mutex mu_;
  std::vector<std::string> meta_told_;
};

// Three captures acknowledged, then the newest meta page spoiled while the
// store is open: the next captures take the next numbers, every capture is
// there (also at the next open, with no lost commit to look for), and the
// damage is told once, as damage of the meta page, not of the events.
TEST_F(OpenFileDamageTest, ASpoiledNewestMetaPageRollsNothingBack) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const struct {
    const char* name;
    std::function<void(std::string& page)> spoil;
  } kCases[] = {
      {"zeroed", [](std::string& p) { p.assign(p.size(), '\0'); }},
      {"one bit of its record flipped", [](std::string& p) { p[16 + 40] ^= 0x10; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Close();
    ASSERT_EQ(::unlink(FilePath().c_str()), 0);
    findings_.Clear();
    {
      std::lock_guard lock(mu_);
      meta_told_.clear();
    }
    Open();
    for (const char* outcome : {"one", "two", "three"}) ASSERT_NE(Capture(outcome), 0u);

    const int newest = NewestMetaPage();
    std::string bytes = ReadFile(FilePath()).substr(newest * page, page);
    c.spoil(bytes);
    WriteInPlace(FilePath(), newest * page, bytes);

    EXPECT_EQ(Capture("four"), 4u);
    EXPECT_EQ(Capture("five"), 5u);
    const std::map<uint64_t, std::string> all = {
        {1, "one"}, {2, "two"}, {3, "three"}, {4, "four"}, {5, "five"}};
    EXPECT_EQ(Logged(), all);
    EXPECT_EQ(MetaTold(),
              (std::vector<std::string>{FilePath() + ": page " + std::to_string(newest)}));
    EXPECT_TRUE(findings_.Told().empty());

    Close();
    Open();
    EXPECT_FALSE(store_->LostCommitWaiting());
    EXPECT_EQ(Logged(), all);
    EXPECT_EQ(Capture("six"), 6u);
    EXPECT_EQ(MetaTold().size(), 1u);
  }
}

// The whole file put back under the open store as it was two saves ago (a
// copy written over it in place): whatever the file then shows, no save
// takes a number that an acknowledged save of this run took.
TEST_F(OpenFileDamageTest, AnOlderFileUnderTheOpenStoreNeverHandsOutANumberTwice) {
  for (const char* outcome : {"one", "two", "three"}) ASSERT_NE(Capture(outcome), 0u);
  const std::string older = ReadFile(FilePath());
  ASSERT_EQ(Capture("four"), 4u);
  ASSERT_EQ(Capture("five"), 5u);
  EXPECT_EQ(store_->NumbersDrawn(), 5u);
  WriteInPlace(FilePath(), 0, older);

  const uint64_t next = Capture("six");
  if (next != 0) EXPECT_GT(next, 5u);
  // Refused or not, the rolled back file was found.
  EXPECT_FALSE(findings_.Told().empty() && MetaTold().empty());
}

}  // namespace
}  // namespace tarnwick::store
