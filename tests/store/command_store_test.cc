// The command log on a real "commands.db" in a temporary folder.
#include "store/command_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "domain/commands.h"
#include "domain/ids.h"
#include "test_util.h"

namespace tarnwick::store {
namespace {

using testing::Chacha;
using testing::RandomKeySet;
using testing::RawGet;
using testing::ReadFile;
using testing::TempDir;

CaptureItem NewCapture(const std::string& outcome) {
  CaptureItem c{NewBaseCommand()};
  c.Id = NewId();
  c.Outcome = outcome;
  c.Description = "about " + outcome;
  c.CapturedAt = Time::Now();
  return c;
}

class CommandStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }

  void Open() {
    auto s = NewKeelCommandStore(dir_.path());
    ASSERT_TRUE(s) << s.error().Message();
    store_ = std::move(*s);
  }

  // Closes the store and reads one raw value; the store stays closed.
  std::optional<std::string> Raw(std::string_view bucket, std::string_view key) {
    if (store_) {
      EXPECT_TRUE(store_->Close());
      store_.reset();
    }
    return RawGet(dir_.File("commands.db"), bucket, key);
  }

  std::string FilePath() const { return dir_.File("commands.db"); }

  // A new command committed alone; its identifier.
  std::string CommitOne(const std::string& outcome) {
    CaptureItem c = NewCapture(outcome);
    store_->Append(c);
    Status s = store_->Commit();
    EXPECT_TRUE(s) << s.error().Message();
    return c.CommandId;
  }

  // The store closed: every log entry (number -> command), and the
  // identifiers of the commands stored. The store stays closed.
  std::map<uint64_t, std::string> Logged(std::set<std::string>* stored = nullptr) {
    if (store_) {
      EXPECT_TRUE(store_->Close());
      store_.reset();
    }
    std::map<uint64_t, std::string> log;
    testing::WithRawFile(FilePath(), [&](keeldb::Tx& tx) -> Status {
      if (Status s = tx.Bucket(kLogBucket)->ForEach([&](std::string_view key, std::string_view id) {
            if (auto n = LogKeyNumber(key)) log[*n] = std::string(id);
            return Ok();
          });
          !s) {
        return s;
      }
      return tx.Bucket(kCommandsBucket)->ForEach([&](std::string_view id, std::string_view) {
        if (stored != nullptr) stored->insert(std::string(id));
        return Ok();
      });
    });
    return log;
  }

  // Puts `copy` in the place of the open file: written over it in place, or
  // moved over its name.
  void PutBack(const std::string& copy, bool moved_over) {
    if (moved_over) {
      const std::string moved = dir_.File("commands.db.copy");
      std::ofstream(moved, std::ios::binary | std::ios::trunc) << copy;
      ASSERT_EQ(std::rename(moved.c_str(), FilePath().c_str()), 0);
      return;
    }
    const int fd = ::open(FilePath().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, copy.data(), copy.size(), 0), static_cast<ssize_t>(copy.size()));
    ::close(fd);
  }

  TempDir dir_;
  std::unique_ptr<KeelCommandStore> store_;
};

TEST_F(CommandStoreTest, CommittedCommandsGetConsecutiveSerialsInOrder) {
  CaptureItem first = NewCapture("first");
  CaptureItem second = NewCapture("second");
  store_->Append(first);
  first.Outcome = "changed after Append";  // the log keeps its own copy
  store_->Append(second);
  ASSERT_TRUE(store_->Commit());
  EXPECT_EQ(store_->PendingCount(), 0u);

  EXPECT_EQ(Raw("Log", SerialText(1)), first.CommandId);
  EXPECT_EQ(Raw("Log", SerialText(2)), second.CommandId);
  EXPECT_EQ(Raw("Log", "LastSerial"), SerialText(2));

  // Without a cipher the value is the command's JSON, header first.
  auto json = ParseJson(*Raw("Commands", first.CommandId));
  ASSERT_TRUE(json) << json.error().Message();
  EXPECT_EQ(json->begin().key(), "CommandId");
  EXPECT_EQ((*json)["CommandId"], first.CommandId);
  EXPECT_EQ((*json)["Outcome"], "first");
}

// A spoiled counter of the log (its sequence or "LastSerial" below the
// newest entry) never makes a command take the number of another.
TEST_F(CommandStoreTest, ACounterSpoiledLowTakesNoNumberInUse) {
  for (const char* spoiled : {"sequence", "LastSerial"}) {
    SCOPED_TRACE(spoiled);
    if (!store_) Open();
    CaptureItem a = NewCapture("a"), b = NewCapture("b"), c = NewCapture("c");
    store_->Append(a);
    store_->Append(b);
    ASSERT_TRUE(store_->Commit());
    const auto last = Raw("Log", "LastSerial");
    testing::WithRawFile(dir_.File("commands.db"), [&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* log = tx.Bucket("Log");
      return std::string_view(spoiled) == "sequence" ? log->SetSequence(0)
                                                     : log->Put("LastSerial", SerialText(0));
    });
    Open();
    store_->Append(c);
    ASSERT_TRUE(store_->Commit());
    const uint64_t first = *Base64ToUint64(*last) - 1;
    EXPECT_EQ(Raw("Log", SerialText(first)), a.CommandId);
    EXPECT_EQ(Raw("Log", SerialText(first + 1)), b.CommandId);
    EXPECT_EQ(Raw("Log", SerialText(first + 2)), c.CommandId);
    EXPECT_EQ(Raw("Log", "LastSerial"), SerialText(first + 2));
  }
}

TEST_F(CommandStoreTest, FailedCommitKeepsEveryCommandPending) {
  auto cipher = std::make_shared<testing::FailingCipher>();
  store_->SetCipher(cipher);
  CaptureItem a = NewCapture("a"), b = NewCapture("b"), c = NewCapture("c");
  store_->Append(a);
  store_->Append(b);
  cipher->fail_encrypt_at = 2;
  Status s = store_->Commit();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "planted cipher failure");
  EXPECT_EQ(store_->PendingCount(), 2u);

  store_->Append(c);
  ASSERT_TRUE(store_->Commit());
  EXPECT_EQ(store_->PendingCount(), 0u);
  // Nothing of the failed attempt stayed: a, b, c take serials 1, 2, 3.
  EXPECT_EQ(Raw("Log", SerialText(1)), a.CommandId);
  EXPECT_EQ(Raw("Log", SerialText(2)), b.CommandId);
  EXPECT_EQ(Raw("Log", SerialText(3)), c.CommandId);
  EXPECT_EQ(Raw("Log", SerialText(4)), std::nullopt);
  EXPECT_EQ(Raw("Log", "LastSerial"), SerialText(3));
}

TEST_F(CommandStoreTest, CommitOnAClosedFileKeepsCommandsPending) {
  store_->Append(NewCapture("a"));
  ASSERT_TRUE(store_->Close());
  Status s = store_->Commit();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(keeldb::ErrDatabaseNotOpen));
  EXPECT_EQ(store_->PendingCount(), 1u);
}

TEST_F(CommandStoreTest, SealedCommandsOpenOnlyUnderTheirIdentifier) {
  auto keys = RandomKeySet();
  store_->SetCipher(Chacha(keys));
  CaptureItem a = NewCapture("Call the dentist about the crown");
  CaptureItem b = NewCapture("other");
  store_->Append(a);
  store_->Append(b);
  ASSERT_TRUE(store_->Commit());

  const std::string sealed = *Raw("Commands", a.CommandId);
  EXPECT_EQ(sealed.find("dentist"), std::string::npos);
  // Keys and serials stay readable.
  EXPECT_EQ(Raw("Log", SerialText(1)), a.CommandId);
  EXPECT_EQ(Raw("Log", "LastSerial"), SerialText(2));

  auto cipher = Chacha(keys);
  auto opened = cipher->Decrypt(crypto::AsBytes(sealed), CommandAssociatedData(a.CommandId));
  ASSERT_TRUE(opened);
  auto json = ParseJson(std::string(opened->begin(), opened->end()));
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["Outcome"], "Call the dentist about the crown");
  auto moved = cipher->Decrypt(crypto::AsBytes(sealed), CommandAssociatedData(b.CommandId));
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().Is(crypto::ErrAuthenticationFailed));
}

TEST_F(CommandStoreTest, EdgeCasesOfTheLog) {
  // Nothing pending: nothing written, "LastSerial" untouched.
  ASSERT_TRUE(store_->Commit());
  CaptureItem a = NewCapture("a");
  store_->Append(a);
  ASSERT_TRUE(store_->Commit());
  ASSERT_TRUE(store_->Commit());

  // A command without identifier cannot be keyed: it is dropped with a log
  // line, the others are written.
  testing::LogCapture logs;
  CaptureItem nameless = NewCapture("secret text");
  nameless.CommandId.clear();
  store_->Append(nameless);
  store_->Append(a);  // the same command again replaces its value
  ASSERT_TRUE(store_->Commit());
  EXPECT_NE(logs.All().find("command without identifier not logged: CaptureItem"),
            std::string::npos);
  EXPECT_EQ(logs.All().find("secret"), std::string::npos);

  // The sequence goes on after reopening.
  ASSERT_TRUE(store_->Close());
  Open();
  CaptureItem b = NewCapture("b");
  store_->Append(b);
  ASSERT_TRUE(store_->Commit());

  EXPECT_EQ(Raw("Log", SerialText(1)), a.CommandId);
  EXPECT_EQ(Raw("Log", SerialText(2)), a.CommandId);
  EXPECT_EQ(Raw("Log", SerialText(3)), b.CommandId);
  EXPECT_EQ(Raw("Log", "LastSerial"), SerialText(3));
  EXPECT_EQ(Raw("Commands", ""), std::nullopt);
}

// A copy put in place under the open log after its last commit, and then
// the log closed: the close looks at the file before it lets go, so the
// file gets this run's commands it lacks under their numbers.
TEST_F(CommandStoreTest, AFilePutBackJustBeforeTheCloseGetsThisRunsCommandsAtTheClose) {
  for (const bool moved_over : {false, true}) {
    SCOPED_TRACE(moved_over ? "moved over its name" : "written over in place");
    (void)Logged();
    ASSERT_EQ(::unlink(FilePath().c_str()), 0);
    Open();
    std::map<uint64_t, std::string> all;
    all[1] = CommitOne("one");
    const std::string copy = ReadFile(FilePath());
    all[2] = CommitOne("two");
    all[3] = CommitOne("three");
    PutBack(copy, moved_over);
    ASSERT_TRUE(store_->Close());
    std::set<std::string> stored;
    EXPECT_EQ(Logged(&stored), all);
    EXPECT_EQ(stored.size(), 3u);
    Open();
  }
}

// A log set aside under the open store (found damaged by a commit) starts
// empty: the next commit writes this run's commands back under their own
// numbers before it numbers its own after them.
TEST_F(CommandStoreTest, ALogSetAsideGetsThisRunsCommandsBackWithTheNextCommit) {
  std::map<uint64_t, std::string> all;
  all[1] = CommitOne("one");
  all[2] = CommitOne("two");
  auto aside = store_->SetAside();
  ASSERT_TRUE(aside) << aside.error().Message();
  all[3] = CommitOne("three");
  std::set<std::string> stored;
  EXPECT_EQ(Logged(&stored), all);
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_EQ(Raw("Log", "LastSerial"), SerialText(3));
}

// Another folder's log moved over the open one, holding commands of its
// own under this run's numbers: those stay as they are, and this run's
// commands are written back under new numbers above every number taken.
TEST_F(CommandStoreTest, ALogFromElsewhereKeepsItsCommandsAndThisRunsTakeNewNumbers) {
  TempDir elsewhere;
  std::vector<std::string> theirs;
  {
    auto other = NewKeelCommandStore(elsewhere.path());
    ASSERT_TRUE(other) << other.error().Message();
    for (const char* outcome : {"theirs 1", "theirs 2", "theirs 3"}) {
      CaptureItem c = NewCapture(outcome);
      theirs.push_back(c.CommandId);
      (*other)->Append(c);
      ASSERT_TRUE((*other)->Commit());
    }
    ASSERT_TRUE((*other)->Close());
  }
  const std::string mine1 = CommitOne("mine 1");
  const std::string mine2 = CommitOne("mine 2");
  PutBack(ReadFile(elsewhere.File("commands.db")), true);
  ASSERT_TRUE(store_->FollowReplacedFile());
  const std::string mine3 = CommitOne("mine 3");
  std::set<std::string> stored;
  const std::map<uint64_t, std::string> all = {{1, theirs[0]}, {2, theirs[1]}, {3, theirs[2]},
                                               {4, mine1},     {5, mine2},     {6, mine3}};
  EXPECT_EQ(Logged(&stored), all);
  EXPECT_EQ(stored.size(), 6u);
  EXPECT_EQ(Raw("Log", "LastSerial"), SerialText(6));
}

// The number the next commit gives the command whose save runs now
// (PendingNumber), the newest number this run knows taken (NumbersKnown),
// and the number that commit then writes: above the file's newest at open,
// what this run drew (also once a file put back older shows less), what the
// views' record raised, and the commands pending before it.
TEST_F(CommandStoreTest, TheNextNumberIsAboveEveryNumberTheRunKnowsTaken) {
  const struct {
    const char* name;
    std::function<void()> before;
    uint64_t pending;
    uint64_t known;
  } kCases[] = {
      {"nothing taken", [] {}, 1, 0},
      {"two committed",
       [this] {
         CommitOne("one");
         CommitOne("two");
       },
       3, 2},
      {"one appended before it",
       [this] {
         CommitOne("one");
         CommitOne("two");
         store_->Append(NewCapture("pending"));
       },
       4, 2},
      {"raised by the views' record", [this] { store_->RaiseNumbers(10); }, 11, 10},
      {"the file's newest at open",
       [this] {
         for (int i = 0; i < 5; ++i) CommitOne("earlier run");
         ASSERT_TRUE(store_->Close());
         Open();
       },
       6, 5},
      {"put back older, with nothing kept to write back",
       [this] {
         store_->SetRunCommandsBudget(0, 0);
         CommitOne("one");
         const std::string copy = ReadFile(FilePath());
         for (int i = 0; i < 4; ++i) CommitOne("lost");
         PutBack(copy, false);
         ASSERT_TRUE(store_->FollowReplacedFile());
       },
       6, 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    (void)Logged();
    ASSERT_EQ(::unlink(FilePath().c_str()), 0);
    Open();
    c.before();
    EXPECT_EQ(store_->PendingNumber(), c.pending);
    EXPECT_EQ(store_->NumbersKnown(), c.known);
    const std::string id = CommitOne("now");
    EXPECT_EQ(Logged()[c.pending], id);
    Open();
  }
}

}  // namespace
}  // namespace tarnwick::store
