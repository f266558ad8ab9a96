// The command log on a real "commands.db" in a temporary folder.
#include "store/command_store.h"

#include <gtest/gtest.h>

#include "domain/commands.h"
#include "domain/ids.h"
#include "test_util.h"

namespace tarnwick::store {
namespace {

using testing::Chacha;
using testing::RandomKeySet;
using testing::RawGet;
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

}  // namespace
}  // namespace tarnwick::store
