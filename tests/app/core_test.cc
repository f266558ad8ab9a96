// The whole core without a window, on real files: key file, ciphers,
// wiring, commands through the bus, queries and counts, closing, reopening
// and unlocking with the rebuild of the search index.
#include "app/core.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/wiring.h"
#include "base/error.h"
#include "crypto/cipher.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "domain/weekly_review.h"
#include "file_image.h"
#include "keeldb/internal.h"
#include "store/event_store.h"
#include "support/assert_ok.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "views/search_views.h"

namespace tarnwick::app::testing {
namespace {

using tarnwick::testing::LogCapture;
using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using views::OrganizeBucketStatus;
using views::OrganizeBucketStatusMap;
using views::ReflectStatusCounts;

const Zone kPlusOne = Zone::Fixed(3600);
// Argon2id costs small enough for tests.
constexpr crypto::Argon2Params kCheap{.iterations = 1, .memory_kib = 64, .threads = 1};

crypto::ByteView Pw(std::string_view text) { return crypto::AsBytes(text); }

// The organize rows, all {0, 0} but those given.
OrganizeBucketStatusMap Rows(
    std::initializer_list<std::pair<const char*, OrganizeBucketStatus>> rows) {
  OrganizeBucketStatusMap expected;
  for (std::string_view key : views::kOrganizeStatusKeys) expected[std::string(key)] = {};
  for (const auto& [key, status] : rows) expected[key] = status;
  return expected;
}

// The reflect counts, all 0 but those given.
ReflectStatusCounts Counts(std::initializer_list<std::pair<const char*, int64_t>> counts) {
  ReflectStatusCounts expected;
  for (std::string_view key : views::kReflectStatusKeys) expected[std::string(key)] = 0;
  for (const auto& [key, n] : counts) expected[key] = n;
  return expected;
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  std::unique_ptr<Core> OpenCore(uint64_t rebuild_commit_events = 0) {
    auto core = Core::Open({.directory = dir_.path(),
                            .argon2 = kCheap,
                            .clock = [this] { return now_; },
                            .search_build_threads = search_build_threads_,
                            .views_rebuild_commit_events = rebuild_commit_events});
    EXPECT_TRUE(core) << core.error().Message();
    return core ? std::move(*core) : nullptr;
  }

  // A command of type C for `id`, at the clock, following the aggregate's
  // stored version.
  template <typename C>
  C Make(Core& core, std::string_view id) {
    C command{NewBaseCommand()};
    command.CommandTime = now_;
    if constexpr (requires { command.Id; }) command.Id = std::string(id);
    if constexpr (requires { command.OriginalVersion; }) {
      auto events = core.events().GetEventsForAggregate(CallContext(), id);
      command.OriginalVersion = events && !events->empty() ? events->back()->Version() : -1;
    }
    return command;
  }

  static Status Send(Core& core, const Command& command) {
    return core.bus().Send(CallContext(), command);
  }

  static void ExpectCiphers(Core& core, bool sealed) {
    const crypto::CipherPtr null = crypto::NullCipherPtr();
    EXPECT_EQ(core.events().Cipher() != null, sealed);
    EXPECT_EQ(core.views_database().Cipher() != null, sealed);
    EXPECT_EQ(core.settings().Cipher() != null, sealed);
    EXPECT_EQ(core.commands().Cipher() != null, sealed);
  }

  static OrganizeBucketStatusMap OrganizeRows(Core& core) {
    auto rows = core.model().GetOrganizeBucketStatusMap();
    EXPECT_TRUE(rows) << rows.error().Message();
    return rows.value_or(OrganizeBucketStatusMap{});
  }

  ReflectStatusCounts ReflectCounts(Core& core, Time since = {}) {
    auto counts = core.model().GetReflectStatusCounts(now_, since);
    EXPECT_TRUE(counts) << counts.error().Message();
    return counts.value_or(ReflectStatusCounts{});
  }

  // The found items as "outcome/phase".
  static std::vector<std::string> Search(Core& core, std::string_view query) {
    auto found = core.model().FindSearchItems(query);
    EXPECT_TRUE(found) << found.error().Message();
    std::vector<std::string> out;
    if (found) {
      for (const auto& row : *found) out.push_back(row.Outcome + "/" + row.Phase);
    }
    return out;
  }

  // Captures an item and returns its identifier.
  std::string Capture(Core& core, std::string outcome, std::string description = "") {
    std::string id = NewId();
    auto capture = Make<CaptureItem>(core, id);
    capture.Outcome = std::move(outcome);
    capture.Description = std::move(description);
    capture.CapturedAt = now_;
    auto sent = Send(core, capture);
    EXPECT_TRUE(sent) << sent.error().Message();
    return id;
  }

  TempDir dir_;
  // Monday 3 March 2025, 09:00 at UTC+1.
  Time now_ = Time::FromDate(2025, 3, 3, 9, 0, 0, 0, kPlusOne);
  // CoreOptions::search_build_threads of the cores OpenCore opens.
  size_t search_build_threads_ = 0;
};

// One item from capture to done, a project from creation to deactivation, a
// weekly review; then everything closed, reopened and unlocked.
TEST_F(CoreTest, WalksItemsAndAProjectThroughEveryPhaseAndSurvivesAReopen) {
  const std::string password = "correct horse battery staple";
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->ProbeKeyFile().value_or(true), false);
  ExpectCiphers(*core, false);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw(password)));
  EXPECT_EQ(core->ProbeKeyFile().value_or(false), true);
  EXPECT_TRUE(core->IsUnlocked());
  EXPECT_TRUE(core->SearchReady());
  ExpectCiphers(*core, true);
  EXPECT_EQ(OrganizeRows(*core), Rows({}));
  EXPECT_EQ(ReflectCounts(*core), Counts({}));

  // Capture.
  const std::string id =
      Capture(*core, "Quetzal feather inventory", "Zanzibarian marmalade recipe inside");
  auto next = core->model().GetNextClarifyItemDetail();
  ASSERT_TRUE(next && next->has_value());
  EXPECT_EQ((*next)->Id, id);
  EXPECT_EQ((*next)->Outcome, "Quetzal feather inventory");
  EXPECT_EQ((*next)->Version, 0);
  EXPECT_THAT(Search(*core, "quetzal"), ElementsAre("Quetzal feather inventory/clarify"));

  // Clarify as a next action.
  now_ = now_.Add(kMinute);
  auto clarify = Make<ClarifyEngageItem>(*core, id);
  clarify.Outcome = "Quetzal feather inventory";
  clarify.Description = "Zanzibarian marmalade recipe inside";
  clarify.Action = "Xylophonic count of the drawers";
  clarify.ClarifiedAt = now_;
  TARNWICK_ASSERT_OK(Send(*core, clarify));
  next = core->model().GetNextClarifyItemDetail();
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->has_value());
  EXPECT_EQ(core->model().GetOrganizeItem(id).value_or(views::OrganizeItemListData{}).Bucket,
            "action");
  EXPECT_EQ(OrganizeRows(*core), Rows({{"action", {1, 0}}}));
  EXPECT_THAT(Search(*core, "xylophonic"), ElementsAre("Quetzal feather inventory/organize"));

  // A project, and the item linked to it.
  now_ = now_.Add(kMinute);
  const std::string project = NewId();
  auto create = Make<OrganizeProjectCreate>(*core, project);
  create.Name = "Garden plan";
  create.CreatedAt = now_;
  TARNWICK_ASSERT_OK(Send(*core, create));
  auto link = Make<OrganizeProjectLinkItem>(*core, project);
  link.ItemId = id;
  link.LinkedAt = now_;
  TARNWICK_ASSERT_OK(Send(*core, link));
  auto detail = core->model().GetProjectById(project);
  ASSERT_TRUE(detail) << detail.error().Message();
  EXPECT_EQ(detail->Name, "Garden plan");
  ASSERT_TRUE(detail->ItemIds.has_value());
  EXPECT_THAT(*detail->ItemIds, ElementsAre(id));
  EXPECT_EQ(OrganizeRows(*core), Rows({{"action", {1, 0}}, {"project", {1, 0}}}));
  EXPECT_EQ(ReflectCounts(*core), Counts({{"weekly-projects", 1}}));

  // Organize it for engagement, in the project.
  now_ = now_.Add(kMinute);
  auto organize = Make<OrganizeEngageItem>(*core, id);
  organize.Outcome = clarify.Outcome;
  organize.Description = clarify.Description;
  organize.Action = clarify.Action;
  organize.OrganizedAt = now_;
  organize.ProjectId = project;
  organize.Context = "Calls";
  organize.Energy = "low";
  organize.Time = "quick";
  TARNWICK_ASSERT_OK(Send(*core, organize));
  EXPECT_EQ(OrganizeRows(*core), Rows({{"action", {0, 1}}, {"project", {1, 0}}}));
  EXPECT_EQ(ReflectCounts(*core), Counts({{"daily-actions", 1}, {"weekly-projects", 1}}));
  auto engage = core->model().GetEngageTree();
  ASSERT_TRUE(engage) << engage.error().Message();
  ASSERT_TRUE(engage->contains("Calls"));
  EXPECT_THAT(engage->at("Calls").ChildIds.value_or(std::vector<std::string>{}), ElementsAre(id));
  EXPECT_EQ(engage->at(id).EnergyNum, 2);
  EXPECT_EQ(engage->at(id).TimeNum, 1);
  auto organized = core->model().GetOrganizeEngageItem(id);
  ASSERT_TRUE(organized) << organized.error().Message();
  EXPECT_EQ(organized->Context, "Calls");
  EXPECT_EQ(organized->ProjectId, project);
  EXPECT_EQ(organized->Version, 2);
  EXPECT_THAT(Search(*core, "quetzal"), ElementsAre("Quetzal feather inventory/engage"));
  auto open_project = core->model().GetProject(project, now_);
  ASSERT_TRUE(open_project) << open_project.error().Message();
  EXPECT_EQ(open_project->OpenActions, 1);
  EXPECT_EQ(open_project->ClosedActions, 0);

  // Engage and finish it.
  now_ = now_.Add(kHour);
  const Time finished_at = now_;
  auto finish = Make<EngageFinishItem>(*core, id);
  finish.FinishedAt = finished_at;
  TARNWICK_ASSERT_OK(Send(*core, finish));
  now_ = now_.Add(kMinute);
  EXPECT_EQ(OrganizeRows(*core), Rows({{"project", {1, 0}}}));
  EXPECT_EQ(ReflectCounts(*core), Counts({{"weekly-actions", 1},
                                          {"weekly-projects", 1},
                                          {"history-actions", 1},
                                          {"history-retrospective", 1}}));
  auto engage_after = core->model().GetEngageTree();
  ASSERT_TRUE(engage_after);
  EXPECT_FALSE(engage_after->contains(id));
  EXPECT_EQ(core->model().GetReflectItem(id).value_or(views::ReflectItemDetailData{}).View,
            "history-retrospective");
  auto retrospective = core->model().GetReflectHistoryRetrospectiveDetail(id);
  ASSERT_TRUE(retrospective) << retrospective.error().Message();
  EXPECT_EQ(retrospective->Outcome, "Quetzal feather inventory");
  EXPECT_EQ(retrospective->HappenedAt, finished_at);
  auto done_project = core->model().GetProject(project, now_);
  ASSERT_TRUE(done_project);
  EXPECT_EQ(done_project->OpenActions, 0);
  EXPECT_EQ(done_project->ClosedActions, 1);
  EXPECT_THAT(Search(*core, "quetzal"), ElementsAre("Quetzal feather inventory/reflect"));

  // Deactivate the project.
  auto deactivate = Make<ReflectProjectDeactivate>(*core, project);
  deactivate.DeactivatedAt = now_;
  TARNWICK_ASSERT_OK(Send(*core, deactivate));
  EXPECT_EQ(OrganizeRows(*core), Rows({{"project", {0, 1}}}));
  EXPECT_EQ(ReflectCounts(*core)["weekly-projects"], 0);

  // Two more items: one put aside as maybe, one trashed.
  const std::string maybe = Capture(*core, "Quetzal nest watch");
  auto clarify_maybe = Make<ClarifyMaybeItem>(*core, maybe);
  clarify_maybe.Outcome = "Quetzal nest watch";
  clarify_maybe.ClarifiedAt = now_;
  TARNWICK_ASSERT_OK(Send(*core, clarify_maybe));
  const std::string trashed = Capture(*core, "Quetzal decoy");
  auto trash = Make<ClarifyTrashItem>(*core, trashed);
  trash.Outcome = "Quetzal decoy";
  trash.TrashedAt = now_;
  TARNWICK_ASSERT_OK(Send(*core, trash));
  EXPECT_EQ(OrganizeRows(*core), Rows({{"project", {0, 1}}, {"maybe", {1, 0}}}));

  // The weekly review closes the period: the finished action was before it.
  now_ = now_.Add(kHour);
  auto review = Make<FinishWeeklyReview>(*core, kWeeklyReviewId);
  review.ReviewedAt = now_;
  TARNWICK_ASSERT_OK(Send(*core, review));
  auto last = core->model().GetLastWeeklyReview();
  ASSERT_TRUE(last) << last.error().Message();
  EXPECT_EQ(last->ReviewedAt, now_);
  EXPECT_EQ(last->Version, 0);
  const ReflectStatusCounts after_review = ReflectCounts(*core, last->ReviewedAt);
  EXPECT_EQ(after_review, Counts({{"history-actions", 1}, {"history-retrospective", 1}}));
  const OrganizeBucketStatusMap rows_before = OrganizeRows(*core);
  const auto found_before = Search(*core, "quetzal");
  EXPECT_THAT(found_before, UnorderedElementsAre("Quetzal feather inventory/reflect",
                                                 "Quetzal nest watch/organize"));
  TARNWICK_ASSERT_OK(core->sync_preferences().SetServer("sync.hidden-harbour.example"));

  TARNWICK_ASSERT_OK(core->Close());
  core.reset();

  // Nothing of the texts reached a data file in clear.
  for (const char* file : {"events.db", "models.db", "settings.db", "commands.db"}) {
    const std::string bytes = ReadFile(dir_.File(file));
    ASSERT_FALSE(bytes.empty()) << file;
    for (const char* text :
         {"Quetzal", "Zanzibarian", "Xylophonic", "Garden plan", "hidden-harbour", "Calls"}) {
      EXPECT_EQ(bytes.find(text), std::string::npos) << text << " in " << file;
    }
  }

  // Reopen: everything is sealed until the unlock.
  core = OpenCore();
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->ProbeKeyFile().value_or(false), true);
  EXPECT_FALSE(core->IsUnlocked());
  EXPECT_FALSE(core->SearchReady());
  ExpectCiphers(*core, false);
  EXPECT_THAT(Search(*core, "quetzal"), IsEmpty());
  EXPECT_FALSE(core->model().GetOrganizeBucketStatusMap());

  TARNWICK_ASSERT_OK(core->Unlock(Pw(password)));
  EXPECT_TRUE(core->SearchReady());
  ExpectCiphers(*core, true);
  // The index was rebuilt from the stored item events: the trashed item is
  // gone, the others are found in the phase they reached.
  EXPECT_THAT(Search(*core, "quetzal"), UnorderedElementsAre("Quetzal feather inventory/reflect",
                                                             "Quetzal nest watch/organize"));
  EXPECT_THAT(Search(*core, "zanzibarian"), ElementsAre("Quetzal feather inventory/reflect"));
  EXPECT_THAT(Search(*core, "garden"), IsEmpty());
  EXPECT_EQ(OrganizeRows(*core), rows_before);
  EXPECT_EQ(ReflectCounts(*core, last->ReviewedAt), after_review);
  EXPECT_EQ(core->sync_preferences().Server(), "sync.hidden-harbour.example");
  EXPECT_EQ(core->search().DocumentCount(), 2u);

  // Commands go on after the reopen, from the stored versions.
  auto reflect = Make<ReflectMaybeItem>(*core, maybe);
  reflect.ReviewAfter = now_.AddDate(0, 1, 0);
  TARNWICK_ASSERT_OK(Send(*core, reflect));
}

TEST_F(CoreTest, AWrongPasswordUnlocksNothingAndKeepsTheIdentityCipher) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw("right")));
  Capture(*core, "sealed thought");
  TARNWICK_ASSERT_OK(core->Close());
  core = OpenCore();
  ASSERT_NE(core, nullptr);

  LogCapture log;
  for (std::string_view wrong : {"wrong", "", "righ", "right "}) {
    auto unlocked = core->Unlock(Pw(wrong));
    ASSERT_FALSE(unlocked) << wrong;
    EXPECT_TRUE(unlocked.error().Is(crypto::ErrAuthenticationFailed)) << unlocked.error().Message();
    EXPECT_FALSE(core->IsUnlocked());
    EXPECT_FALSE(core->SearchReady());
    ExpectCiphers(*core, false);
  }
  auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], StartsWith("failed to get content key: "));
  for (const auto& line : lines) EXPECT_THAT(line, ::testing::Not(HasSubstr("wrong")));
  TARNWICK_ASSERT_OK(core->Unlock(Pw("right")));
  EXPECT_THAT(Search(*core, "sealed"), ElementsAre("sealed thought/clarify"));
}

// A content key set whose derivations fail (a wiped one) must fail the
// unlock or the creation and leave every store with the cipher it had, the
// content key set and the lock state as they were, and no key file behind.
TEST_F(CoreTest, AStoreKeyThatCannotBeDerivedFailsAndChangesNothing) {
  bool fail_derivation = true;
  auto options = CoreOptions{.directory = dir_.path(),
                             .argon2 = kCheap,
                             .clock = [this] { return now_; },
                             .content_key_set =
                                 [&fail_derivation](crypto::ByteView key) {
                                   auto keys = crypto::NewKeySetFromBytes(key);
                                   if (keys && fail_derivation) (*keys)->Wipe();
                                   return keys;
                                 }};
  auto opened = Core::Open(options);
  ASSERT_TRUE(opened) << opened.error().Message();
  Core& core = **opened;
  int hooks = 0;
  core.OnUnlock([&hooks] { ++hooks; });
  struct Ciphers {
    crypto::CipherPtr events, views, settings, commands;
    bool operator==(const Ciphers&) const = default;
  };
  auto ciphers = [&core] {
    return Ciphers{core.events().Cipher(), core.views_database().Cipher(), core.settings().Cipher(),
                   core.commands().Cipher()};
  };
  auto expect_failed = [](const Status& s, std::string_view step) {
    ASSERT_FALSE(s) << step;
    EXPECT_EQ(s.error().Message(), "failed to derive all keys: key set has been wiped") << step;
    EXPECT_TRUE(s.error().Is(crypto::ErrKeySetWiped)) << step;
  };

  // Creating: no key file is left, nothing is unlocked or sealed.
  const Ciphers clear = ciphers();
  LogCapture log;
  expect_failed(core.CreatePassword(Pw("pw")), "create");
  EXPECT_THAT(log.Lines(), ::testing::Contains("failed to derive all keys"));
  EXPECT_EQ(core.ProbeKeyFile().value_or(true), false);
  EXPECT_FALSE(core.IsUnlocked());
  EXPECT_FALSE(core.SearchReady());
  EXPECT_EQ(ciphers(), clear);
  EXPECT_EQ(hooks, 0);

  fail_derivation = false;
  TARNWICK_ASSERT_OK(core.CreatePassword(Pw("pw")));
  const Ciphers sealed = ciphers();
  ASSERT_NE(sealed.events, clear.events);
  EXPECT_EQ(hooks, 1);
  Capture(core, "written while unlocked");

  // Unlocking while unlocked: the held key set and the ciphers stay, and
  // the data is still read and written through them.
  fail_derivation = true;
  expect_failed(core.Unlock(Pw("pw")), "unlock while unlocked");
  EXPECT_TRUE(core.IsUnlocked());
  EXPECT_EQ(ciphers(), sealed);
  EXPECT_EQ(hooks, 1);
  Capture(core, "written after the failure");
  EXPECT_THAT(Search(core, "written"), UnorderedElementsAre("written while unlocked/clarify",
                                                            "written after the failure/clarify"));

  // Unlocking while locked: it stays locked.
  core.Lock();
  expect_failed(core.Unlock(Pw("pw")), "unlock while locked");
  EXPECT_FALSE(core.IsUnlocked());
  EXPECT_FALSE(core.SearchReady());
  EXPECT_EQ(ciphers(), sealed);
  EXPECT_EQ(hooks, 1);
  TARNWICK_ASSERT_OK(core.Close());

  // Unlocking a reopened directory: the stores keep the identity cipher.
  opened = Core::Open(options);
  ASSERT_TRUE(opened) << opened.error().Message();
  Core& reopened = **opened;
  const Ciphers reopened_clear = {reopened.events().Cipher(), reopened.views_database().Cipher(),
                                  reopened.settings().Cipher(), reopened.commands().Cipher()};
  expect_failed(reopened.Unlock(Pw("pw")), "unlock after a reopen");
  EXPECT_FALSE(reopened.IsUnlocked());
  ExpectCiphers(reopened, false);
  EXPECT_EQ(reopened.events().Cipher(), reopened_clear.events);
  fail_derivation = false;
  TARNWICK_ASSERT_OK(reopened.Unlock(Pw("pw")));
  EXPECT_THAT(
      Search(reopened, "written"),
      UnorderedElementsAre("written while unlocked/clarify", "written after the failure/clarify"));
}

TEST_F(CoreTest, UnlockWithoutKeyFileFails) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  auto unlocked = core->Unlock(Pw("anything"));
  ASSERT_FALSE(unlocked);
  EXPECT_TRUE(unlocked.error().Is(crypto::ErrKeyFileNotFound)) << unlocked.error().Message();
  ExpectCiphers(*core, false);
}

TEST_F(CoreTest, LockClosesTheIndexAndKeepsTheCiphers) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw("pw")));
  int hooks = 0;
  core->OnUnlock([&hooks] { ++hooks; });
  Capture(*core, "before the lock");
  EXPECT_EQ(OrganizeRows(*core), Rows({}));
  ASSERT_TRUE(core->model().GetNextClarifyItemDetail());
  EXPECT_GT(core->views_database().CachedRecordCount(), 0u);
  core->Lock();
  EXPECT_FALSE(core->IsUnlocked());
  EXPECT_FALSE(core->SearchReady());
  // The view records decoded while unlocked are gone, and none are kept
  // while locked.
  EXPECT_EQ(core->views_database().CachedRecordCount(), 0u);
  EXPECT_THAT(Search(*core, "lock"), IsEmpty());
  ExpectCiphers(*core, true);
  // The stores stay usable while locked (a sync may save meanwhile).
  Capture(*core, "while locked");
  EXPECT_EQ(OrganizeRows(*core), Rows({}));
  auto next = core->model().GetNextClarifyItemDetail();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(core->views_database().CachedRecordCount(), 0u);

  LogCapture log;
  TARNWICK_ASSERT_OK(core->Unlock(Pw("pw")));
  EXPECT_EQ(hooks, 1);
  ASSERT_TRUE(core->model().GetNextClarifyItemDetail());
  EXPECT_GT(core->views_database().CachedRecordCount(), 0u);
  EXPECT_THAT(Search(*core, "before while"),
              UnorderedElementsAre("before the lock/clarify", "while locked/clarify"));
  auto lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "indexing all item events...");
  EXPECT_THAT(lines[1], StartsWith("finished indexing events in "));
}

TEST_F(CoreTest, ChangingThePasswordKeepsTheDataAndTheOldOneStopsWorking) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw("old")));
  Capture(*core, "kept through the change");
  const std::string key_before = ReadFile(dir_.File("data.key"));

  auto refused = core->ChangePassword(Pw("not the old one"), Pw("new"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(ReadFile(dir_.File("data.key")), key_before);
  // A key file for the empty password would guard nothing.
  KeyFileStep failed = KeyFileStep::kNone;
  auto empty = core->ChangePassword(Pw("old"), Pw(""), &failed);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "the password must not be empty");
  EXPECT_EQ(failed, KeyFileStep::kEmptyPassword);
  EXPECT_EQ(ReadFile(dir_.File("data.key")), key_before);
  TARNWICK_ASSERT_OK(core->ChangePassword(Pw("old"), Pw("new")));
  EXPECT_NE(ReadFile(dir_.File("data.key")), key_before);
  EXPECT_TRUE(core->IsUnlocked());
  TARNWICK_ASSERT_OK(core->Close());

  core = OpenCore();
  ASSERT_NE(core, nullptr);
  EXPECT_FALSE(core->Unlock(Pw("old")));
  TARNWICK_ASSERT_OK(core->Unlock(Pw("new")));
  auto next = core->model().GetNextClarifyItemDetail();
  ASSERT_TRUE(next && next->has_value()) << (next ? "none" : next.error().Message());
  EXPECT_EQ((*next)->Outcome, "kept through the change");
}

// Writes of the key file take turns, each reading the file the one before
// it left: two changes from the same password, started while another write
// holds the file, wait for it; one succeeds, the other no longer finds the
// old password and fails, and the key file opens with the password of the
// one that succeeded.
TEST_F(CoreTest, KeyFileWritesTakeTurns) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw("old")));
  std::optional<KeyFile::Hold> hold(core->key_file().Take());
  Status first, second;
  std::thread a([&] { first = core->ChangePassword(Pw("old"), Pw("first")); });
  std::thread b([&] { second = core->ChangePassword(Pw("old"), Pw("second")); });
  hold.reset();
  a.join();
  b.join();
  ASSERT_NE(first.has_value(), second.has_value());
  const bool first_won = first.has_value();
  core->Lock();
  for (const char* password : {"old", first_won ? "second" : "first"}) {
    EXPECT_FALSE(core->Unlock(Pw(password))) << password;
  }
  TARNWICK_ASSERT_OK(core->Unlock(Pw(first_won ? "first" : "second")));
}

// A data folder moved away and another put at its path while the core runs:
// a password change refuses to write there, so that neither the replacement
// nor the folder in use gets a key file of another password.
TEST_F(CoreTest, APasswordChangeRefusesAFolderReplacedWhileInUse) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw("old")));
  const std::string key = ReadFile(dir_.File("data.key"));
  const std::filesystem::path moved = dir_.path() + ".moved";
  std::filesystem::rename(dir_.path(), moved);
  std::filesystem::create_directory(dir_.path());
  std::filesystem::copy_file(moved / "data.key", dir_.File("data.key"));

  KeyFileStep failed = KeyFileStep::kNone;
  auto changed = core->ChangePassword(Pw("old"), Pw("new"), &failed);
  ASSERT_FALSE(changed);
  EXPECT_EQ(failed, KeyFileStep::kWriteKeyFile);
  EXPECT_THAT(changed.error().Message(),
              StartsWith("the data folder " + dir_.path() +
                         " was moved, deleted or replaced while Tarnwick ran ("));
  EXPECT_EQ(ReadFile(dir_.File("data.key")), key);
  EXPECT_EQ(ReadFile((moved / "data.key").string()), key);
  EXPECT_TRUE(core->Close());
  std::filesystem::remove_all(moved);
}

TEST_F(CoreTest, CreatingAPasswordNeverReplacesAKeyFile) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw("first")));
  const std::string key_before = ReadFile(dir_.File("data.key"));
  auto again = core->CreatePassword(Pw("second"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "key file already exists");
  EXPECT_EQ(ReadFile(dir_.File("data.key")), key_before);
}

TEST_F(CoreTest, AKeyFileThatCannotBeOpenedIsAnError) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  // A link to itself: there is something, but it does not open.
  ASSERT_EQ(symlink("data.key", dir_.File("data.key").c_str()), 0);
  auto probe = core->ProbeKeyFile();
  ASSERT_FALSE(probe);
  EXPECT_THAT(probe.error().Message(), StartsWith("failed to open key file: "));
  EXPECT_FALSE(core->CreatePassword(Pw("pw")));
}

TEST_F(CoreTest, WithoutEncryptionTheStoresKeepTheIdentityCipher) {
  auto core = Core::Open({.directory = dir_.path(), .encryption = false, .argon2 = kCheap});
  ASSERT_TRUE(core) << core.error().Message();
  TARNWICK_ASSERT_OK((*core)->CreatePassword(Pw("pw")));
  ExpectCiphers(**core, false);
  EXPECT_TRUE((*core)->SearchReady());
}

// The rebuild of the read models, on a store that holds every kind of
// journey: items through each bucket, reclassified, finished, archived and
// trashed, projects described, renamed, linked, unlinked and deactivated,
// and a weekly review.
class RebuildTest : public CoreTest {
 protected:
  // Sends a command of type C for `id` with its texts and every time field
  // set to the clock, after `fill` had its say; the clock moves on.
  template <typename C>
  void Do(Core& core, const std::string& id, const std::function<void(C&)>& fill = {}) {
    auto c = Make<C>(core, id);
    const std::string tag = id.substr(id.size() - 6);
    if constexpr (requires { c.Outcome; }) c.Outcome = "outcome " + tag;
    if constexpr (requires { c.Description; }) c.Description = "description " + tag;
    if constexpr (requires { c.Action; }) c.Action = "action " + tag;
    if constexpr (requires { c.ClarifiedAt; }) c.ClarifiedAt = now_;
    if constexpr (requires { c.ReclassifiedAt; }) c.ReclassifiedAt = now_;
    if constexpr (requires { c.OrganizedAt; }) c.OrganizedAt = now_;
    if constexpr (requires { c.TrashedAt; }) c.TrashedAt = now_;
    if constexpr (requires { c.FinishedAt; }) c.FinishedAt = now_;
    if constexpr (requires { c.ArchivedAt; }) c.ArchivedAt = now_;
    if constexpr (requires { c.LinkedAt; }) c.LinkedAt = now_;
    if constexpr (requires { c.UnlinkedAt; }) c.UnlinkedAt = now_;
    if constexpr (requires { c.CreatedAt; }) c.CreatedAt = now_;
    if constexpr (requires { c.DescribedAt; }) c.DescribedAt = now_;
    if constexpr (requires { c.RenamedAt; }) c.RenamedAt = now_;
    if constexpr (requires { c.DeactivatedAt; }) c.DeactivatedAt = now_;
    if constexpr (requires { c.ReviewedAt; }) c.ReviewedAt = now_;
    if (fill) fill(c);
    auto sent = Send(core, c);
    EXPECT_TRUE(sent) << C::kName << ": " << sent.error().Message();
    now_ = now_.Add(kMinute);
  }

  void FillStore(Core& core) {
    const std::string garden = NewId(), shed = NewId();
    Do<OrganizeProjectCreate>(core, garden, [](auto& c) { c.Name = "Garden plan"; });
    Do<OrganizeProjectDescribe>(core, garden);
    Do<OrganizeProjectRename>(core, garden, [](auto& c) { c.Name = "Garden and pond"; });
    Do<OrganizeProjectCreate>(core, shed, [](auto& c) { c.Name = "shed"; });

    // A next action in a project, finished from the engage tab.
    const std::string done = Capture(core, "finished one");
    Do<ClarifyEngageItem>(core, done);
    Do<OrganizeProjectLinkItem>(core, garden, [&](auto& c) { c.ItemId = done; });
    Do<OrganizeEngageItem>(core, done, [&](auto& c) {
      c.ProjectId = garden, c.Context = "Calls", c.Energy = "low", c.Time = "quick";
    });
    Do<EngageFinishItem>(core, done);
    // A maybe item, reviewed, then turned into an open next action.
    const std::string maybe = Capture(core, "maybe one");
    Do<ClarifyMaybeItem>(core, maybe);
    Do<OrganizeMaybeItem>(core, maybe, [](auto& c) { c.Context = "Home"; });
    Do<ReflectMaybeItem>(core, maybe, [this](auto& c) { c.ReviewAfter = now_.AddDate(0, 0, 3); });
    Do<ReclassifyEngageItem>(core, maybe);
    Do<OrganizeEngageItem>(core, maybe, [](auto& c) { c.Context = "Home", c.Energy = "high"; });
    // A calendar entry handed to someone, linked and unlinked again.
    const std::string handed = Capture(core, "handed over");
    Do<ClarifyCalendarItem>(core, handed);
    Do<OrganizeCalendarItem>(core, handed, [this](auto& c) {
      c.StartsAt = now_.AddDate(0, 0, -1), c.EndsAt = c.StartsAt.Add(kHour), c.Location = "hall";
    });
    Do<OrganizeProjectLinkItem>(core, shed, [&](auto& c) { c.ItemId = handed; });
    Do<ReclassifyDelegateItem>(core, handed);
    Do<OrganizeDelegateItem>(core, handed, [](auto& c) { c.Contact = "Ana"; });
    Do<OrganizeProjectUnlinkItem>(core, shed, [&](auto& c) { c.ItemId = handed; });
    // Archived, back to engage, archived from the engage tab.
    const std::string archived = Capture(core, "archived twice");
    Do<ClarifyArchiveItem>(core, archived);
    Do<OrganizeArchiveItem>(core, archived);
    Do<ReclassifyEngageItem>(core, archived);
    Do<OrganizeEngageItem>(core, archived, [](auto& c) { c.Context = "Calls"; });
    Do<EngageArchiveItem>(core, archived);
    // An upcoming calendar entry, a trashed item, a finished one, an
    // unclarified one.
    const std::string upcoming = Capture(core, "upcoming");
    Do<ClarifyCalendarItem>(core, upcoming);
    Do<OrganizeCalendarItem>(core, upcoming, [this](auto& c) {
      c.StartsAt = now_.AddDate(0, 0, 2), c.EndsAt = c.StartsAt.Add(kHour);
    });
    Do<ClarifyTrashItem>(core, Capture(core, "trashed"));
    Do<ClarifyFinishItem>(core, Capture(core, "finished at once"));
    Capture(core, "not clarified yet");
    Do<ReflectProjectDeactivate>(core, shed);
    Do<FinishWeeklyReview>(core, std::string(kWeeklyReviewId));
  }

  // Every view bucket's records in key order, by bucket name.
  static std::map<std::string, std::vector<Json>> Buckets(Core& core) {
    std::map<std::string, std::vector<Json>> out;
    for (int n = 1; n <= kBucketViewCount; ++n) {
      const auto* owner = dynamic_cast<const store::Createable*>(core.wired_views()[n].get());
      if (owner == nullptr) {
        ADD_FAILURE() << "view " << n << " has no bucket";
        continue;
      }
      auto records = core.views_database().ListJson(owner->BucketName());
      EXPECT_TRUE(records) << owner->BucketName() << ": " << records.error().Message();
      out[owner->BucketName()] = records.value_or(std::vector<Json>{});
    }
    return out;
  }

  // A view that refuses the capture of the items given.
  class RefuseCaptures final : public EventHandler {
   public:
    explicit RefuseCaptures(std::set<std::string> ids) : ids_(std::move(ids)) {}
    std::string_view EventHandlerName() const override { return "RefuseCaptures"; }
    Status Handle(const Event& event) override {
      const auto* captured = dynamic_cast<const ItemCaptured*>(&event);
      if (captured != nullptr && ids_.contains(captured->Id)) return Fail("capture refused");
      return Ok();
    }

   private:
    std::set<std::string> ids_;
  };

  static size_t EventCount(Core& core) {
    auto ids = core.events().GetAggregateIds(CallContext());
    size_t n = 0;
    for (const auto& id : ids.value_or(std::vector<std::string>{})) {
      n += core.events()
               .GetEventsForAggregate(CallContext(), id)
               .value_or(std::vector<EventPtr>{})
               .size();
    }
    return n;
  }
};

TEST_F(RebuildTest, AnEmptiedViewDatabaseComesBackRecordForRecord) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw("pw")));
  FillStore(*core);
  const auto before = Buckets(*core);
  const size_t events_before = EventCount(*core);
  // The store really reaches the views: most buckets hold something.
  size_t filled = 0;
  for (const auto& [name, records] : before) filled += records.empty() ? 0 : 1;
  EXPECT_GT(filled, before.size() / 2);

  std::vector<std::string> names;
  for (const auto& [name, records] : before) names.push_back(name);
  TARNWICK_ASSERT_OK(core->views_database().EmptyBuckets(names));
  for (const auto& [name, records] : Buckets(*core)) EXPECT_THAT(records, IsEmpty()) << name;
  // A record that no stored event wrote does not survive the rebuild.
  TARNWICK_ASSERT_OK(core->views_database().Put("ClarifyItemList", "left-over",
                                                views::SearchItemListData{"left-over", "x", ""}));

  LogCapture log;
  TARNWICK_ASSERT_OK(core->RebuildReadModels());
  const auto after = Buckets(*core);
  for (const auto& [name, records] : before) {
    EXPECT_EQ(after.at(name), records) << name;
  }
  EXPECT_EQ(EventCount(*core), events_before);
  EXPECT_FALSE(core->views_database().NoSync());
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u) << log.All();
  EXPECT_EQ(lines[0], "rebuilding read models...");
  EXPECT_THAT(lines[1], StartsWith("rebuilt models in "));

  // The records are sealed as before and read back after a reopen.
  TARNWICK_ASSERT_OK(core->Close());
  core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->Unlock(Pw("pw")));
  EXPECT_EQ(Buckets(*core), before);
}

// A view that refuses the capture of two items during a rebuild: the views
// before it in that event keep nothing of it either (the views of one event
// commit together), every other record comes back, and the run goes on;
// whether the refusal comes before the run's first commit, after it, or
// again after a part that had one.
TEST_F(RebuildTest, AnEventAViewRefusesLeavesNoRecordAndTheRunGoesOn) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw("pw")));
  const std::string first = Capture(*core, "refused first");
  FillStore(*core);
  const std::string last = Capture(*core, "refused at the rebuild");
  Capture(*core, "kept at the rebuild");
  const auto before = Buckets(*core);
  TARNWICK_ASSERT_OK(core->Close());
  core.reset();

  struct Case {
    const char* name;
    uint64_t commit_events;
  };
  const Case cases[] = {
      {"one commit at the end", 0},
      {"a commit after every event", 1},
      {"a commit every few events", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core = OpenCore(c.commit_events);
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(Pw("pw")));
    core->bus().RegisterEventHandlers(
        ItemCaptured{}, {std::make_shared<RefuseCaptures>(std::set<std::string>{first, last})});

    TARNWICK_ASSERT_OK(core->RebuildReadModels());
    const auto after = Buckets(*core);
    size_t dropped = 0;
    for (const auto& [name, records] : before) {
      std::vector<Json> expected;
      for (const Json& r : records) {
        const std::string text = DumpJson(r);
        if (text.find(first) == std::string::npos && text.find(last) == std::string::npos) {
          expected.push_back(r);
        }
      }
      dropped += records.size() - expected.size();
      EXPECT_EQ(after.at(name), expected) << name;
    }
    // The refused captures had records in several views before.
    EXPECT_GE(dropped, 6u);
    TARNWICK_ASSERT_OK(core->Close());
    core.reset();
  }
}

// A rebuild holds one part of its run at a time: it commits after every few
// events, keeps the events of that part alone (to publish them again should
// a view refuse one) and keeps no record's former value unless a view
// refused an event of the part. What it holds at each commit is the same
// for 16 events as for 64, so its memory does not grow with the events.
TEST_F(RebuildTest, HoldsOnePartOfTheRunAtATimeHoweverManyTheEvents) {
  constexpr uint64_t kPart = 4;
  struct Case {
    const char* name;
    int items;  // each captured and clarified: two events
    // A view refuses the second item's capture, the third event of the
    // first part.
    bool refuse;
  };
  const Case cases[] = {
      {"16 events", 8, false},
      {"64 events", 32, false},
      {"16 events, one refused", 8, true},
      {"64 events, one refused", 32, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<ViewsRebuildPart> parts;
    auto opened = Core::Open(
        {.directory = dir.path(),
         .encryption = false,
         .argon2 = kCheap,
         .views_rebuild_commit_events = kPart,
         .views_rebuild_commit_observer = [&](const ViewsRebuildPart& p) { parts.push_back(p); }});
    ASSERT_TRUE(opened) << opened.error().Message();
    Core& core = **opened;
    std::vector<std::string> ids;
    for (int i = 0; i < c.items; ++i) {
      ids.push_back(Capture(core, "item"));
      Do<ClarifyEngageItem>(core, ids.back());
    }
    ASSERT_EQ(EventCount(core), 2u * c.items);
    if (c.refuse) {
      core.bus().RegisterEventHandlers(
          ItemCaptured{}, {std::make_shared<RefuseCaptures>(std::set<std::string>{ids[1]})});
    }

    parts.clear();
    TARNWICK_ASSERT_OK(core.RebuildReadModels());
    // Every whole part is committed as it ends; the last commit is the run's.
    ASSERT_EQ(parts.size(), 2u * c.items / kPart);
    for (size_t i = 0; i < parts.size(); ++i) {
      SCOPED_TRACE(fmt::format("part {}", i + 1));
      EXPECT_EQ(parts[i].replayed, (i + 1) * kPart);
      if (c.refuse && i == 0) {
        // Given up and published again keeping the former values; the
        // events after the refused one were not kept to be published again.
        EXPECT_GT(parts[i].former_values, 0u);
        EXPECT_LT(parts[i].kept_events, kPart);
      } else {
        EXPECT_EQ(parts[i].kept_events, kPart);
        EXPECT_EQ(parts[i].former_values, 0u);
      }
    }
  }
}

TEST_F(RebuildTest, ReportsTheBarsValuesAndTurnsSyncingOffOnlyForTheRun) {
  struct Case {
    const char* name;
    int items;  // each captured, clarified, organized and finished: four events
    std::vector<Core::RebuildProgress> reports;
  };
  const Case cases[] = {
      {"no events", 0, {{0, 0}}},
      {"one item of four events", 1, {{4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}}},
      {"two items of four events",
       2,
       {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 6}, {8, 7}, {8, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto opened = Core::Open({.directory = dir.path(), .encryption = false, .argon2 = kCheap});
    ASSERT_TRUE(opened) << opened.error().Message();
    Core& core = **opened;
    for (int i = 0; i < c.items; ++i) {
      const std::string id = Capture(core, "item");
      Do<ClarifyEngageItem>(core, id);
      Do<OrganizeEngageItem>(core, id);
      Do<EngageFinishItem>(core, id);
    }
    std::vector<Core::RebuildProgress> reports;
    std::vector<bool> no_sync;
    LogCapture log;
    TARNWICK_ASSERT_OK(core.RebuildReadModels([&](const Core::RebuildProgress& p) {
      reports.push_back(p);
      no_sync.push_back(core.views_database().NoSync());
    }));
    ASSERT_EQ(reports.size(), c.reports.size());
    for (size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].maximum, c.reports[i].maximum) << i;
      EXPECT_DOUBLE_EQ(reports[i].value, c.reports[i].value) << i;
    }
    // Off while events are published (the first report comes before).
    for (size_t i = 1; i < no_sync.size(); ++i) EXPECT_TRUE(no_sync[i]) << i;
    EXPECT_FALSE(core.views_database().NoSync());
    EXPECT_EQ(log.Lines().front(), "rebuilding read models...");
    EXPECT_THAT(log.Lines().back(), StartsWith("rebuilt models in "));
  }
}

// A view that keeps one record for several aggregates ends as the events
// left it in the order they were stored: an item captured before its
// project was made, then organized into it after the project was
// deactivated, makes the project active again, after a rebuild too.
TEST_F(RebuildTest, EventsAreReplayedInTheOrderTheyWereStored) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw("pw")));
  const std::string item = Capture(*core, "older than its project");
  Do<ClarifyEngageItem>(*core, item);
  const std::string project = NewId();
  Do<OrganizeProjectCreate>(*core, project, [](auto& c) { c.Name = "later"; });
  Do<ReflectProjectDeactivate>(*core, project);
  Do<OrganizeEngageItem>(*core, item, [&](auto& c) { c.ProjectId = project; });
  auto active = core->model().GetReflectProject(project, Time{});
  ASSERT_TRUE(active) << active.error().Message();
  EXPECT_FALSE(active->Deactivated);
  const auto before = Buckets(*core);

  TARNWICK_ASSERT_OK(core->RebuildReadModels());
  EXPECT_EQ(Buckets(*core), before);
}

TEST_F(RebuildTest, AnAggregateThatCannotBeReadIsLeftOutAndSyncingComesBackOn) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw("pw")));
  const std::string id = Capture(*core, "sealed");
  // Another key cannot open the stored event bodies.
  core->events().SetCipher(crypto::NullCipherPtr());
  LogCapture log;
  TARNWICK_ASSERT_OK(core->RebuildReadModels());
  EXPECT_TRUE(log.Has("an event of " + id + " cannot be read; the item is left out of the views"))
      << log.All();
  EXPECT_TRUE(log.Has("rebuilt models in")) << log.All();
  for (const auto& [bucket, records] : Buckets(*core)) EXPECT_TRUE(records.empty()) << bucket;
  EXPECT_FALSE(core->views_database().NoSync());
}

// An event that cannot be read in the middle of the run (stored under
// another key) costs its item alone: every other item is built, and the
// store takes no more commands until the item is healed or given up, which
// the user is told naming the item.
TEST_F(RebuildTest, AnEventThatCannotBeReadCostsItsItemAlone) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw("pw")));
  FillStore(*core);
  const auto without = Buckets(*core);
  const crypto::CipherPtr key = core->events().Cipher();
  core->events().SetCipher(crypto::NullCipherPtr());
  const std::string clear = Capture(*core, "stored in clear");
  core->events().SetCipher(key);
  FillStore(*core);
  const auto before = Buckets(*core);

  double reached = 0;
  TARNWICK_ASSERT_OK(
      core->RebuildReadModels([&](const Core::RebuildProgress& p) { reached = p.value; }));
  EXPECT_GT(reached, 20);  // every event
  EXPECT_FALSE(core->views_database().NoSync());
  auto after = Buckets(*core);
  EXPECT_NE(after, before);
  for (const auto& [bucket, records] : after) {
    for (const Json& r : records) EXPECT_EQ(DumpJson(r).find(clear), std::string::npos) << bucket;
  }

  // Found while the views were rebuilt: the file is healed, which leaves
  // the item that cannot be read, and saves are refused naming it.
  EXPECT_TRUE(core->HealWaiting());
  TARNWICK_ASSERT_OK(core->HealEventStore());
  CaptureItem c{NewBaseCommand()};
  c.Id = NewId(), c.Outcome = "after the rebuild";
  Status refused = core->bus().Send(CallContext(), c);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(),
              StartsWith("One item in " + core->events().Path() + " cannot be read: " + clear +
                         ". Nothing is saved until you either restore events.db from a backup"));
  EXPECT_EQ(Buckets(*core), after);
}

// A replay removes the records of an aggregate that has no events (an item
// listed although its capture was never stored) and leaves the rest.
TEST_F(RebuildTest, ReplayOfAnAggregateWithoutEventsRemovesItsRecords) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw("pw")));
  Capture(*core, "stored");
  const auto before = Buckets(*core);
  const std::string phantom = NewId();
  TARNWICK_ASSERT_OK(core->views_database().Put("ClarifyItemList", phantom,
                                                views::SearchItemListData{phantom, "x", ""}));
  TARNWICK_ASSERT_OK(core->views_database().Put("SearchItemList", phantom,
                                                views::SearchItemListData{phantom, "x", ""}));
  auto replayed = core->ReplayAggregate(phantom);
  ASSERT_FALSE(replayed);
  EXPECT_TRUE(replayed.error().Is(ErrAggregateNotFound));
  EXPECT_EQ(Buckets(*core), before);
}

TEST_F(RebuildTest, ReplayOfOneAggregatePutsBackItsRecordsAndRefusesUnknownOnes) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw("pw")));
  const std::string id = Capture(*core, "replayed");
  const std::string other = Capture(*core, "left alone");
  const auto before = Buckets(*core);
  TARNWICK_ASSERT_OK(core->views_database().Delete("ClarifyItemDetail", id));
  TARNWICK_ASSERT_OK(core->views_database().Delete("ClarifyItemDetail", other));

  LogCapture log;
  TARNWICK_ASSERT_OK(core->ReplayAggregate(id));
  EXPECT_THAT(log.Lines(), ElementsAre("replay read models for aggregate: " + id));
  auto after = Buckets(*core);
  EXPECT_EQ(after["ClarifyItemDetail"].size(), 1u);
  EXPECT_EQ(after["ClarifyItemList"], before.at("ClarifyItemList"));
  EXPECT_EQ(EventCount(*core), 2u);

  // The identifier is taken as typed: no trimming.
  for (const std::string& unknown : std::vector<std::string>{"no-such-aggregate", "", " " + id}) {
    SCOPED_TRACE(unknown);
    LogCapture failures;
    auto replayed = core->ReplayAggregate(unknown);
    ASSERT_FALSE(replayed);
    EXPECT_TRUE(replayed.error().Is(ErrAggregateNotFound)) << replayed.error().Message();
    EXPECT_THAT(failures.Lines(), ElementsAre("replay read models for aggregate: " + unknown,
                                              "failed to get events for aggregate: " + unknown +
                                                  ": " + replayed.error().Message()));
  }
}

// The index that the rebuild builds, from each item's newest indexed event
// alone, answers every query exactly as the index that replaying every item
// event in order gives (the reference, made here the slow way), on a store
// where items ended in every place: trashed, reviewed as maybe (an event the
// index ignores), reclassified, finished, archived.
TEST_F(RebuildTest, TheBuiltIndexEqualsAReplayOfEveryItemEvent) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw("pw")));
  FillStore(*core);
  const std::string reviewed = Capture(*core, "reviewed maybe");
  Do<ClarifyMaybeItem>(*core, reviewed);
  Do<OrganizeMaybeItem>(*core, reviewed, [](auto& c) { c.Context = "Garden"; });
  Do<ReflectMaybeItem>(*core, reviewed, [this](auto& c) { c.ReviewAfter = now_.AddDate(0, 1, 0); });
  const std::string moved = Capture(*core, "moved twice");
  Do<ClarifyEngageItem>(*core, moved);
  Do<ReclassifyCalendarItem>(*core, moved);
  Do<ReclassifyTrashItem>(*core, moved);

  auto reference = std::make_shared<search::RiffleMemorySearchEngine>();
  TARNWICK_ASSERT_OK(reference->Open());
  MemoryBus replay;
  TARNWICK_ASSERT_OK(CqrsSetupSearchIndex(reference, replay));
  auto ids = core->events().GetAggregateIds(CallContext());
  ASSERT_TRUE(ids) << ids.error().Message();
  for (const std::string& id : *ids) {
    auto events = core->events().GetEventsForAggregate(CallContext(), id);
    ASSERT_TRUE(events) << events.error().Message();
    for (const EventPtr& event : *events) {
      if (event->AggregateType() == "Item") TARNWICK_ASSERT_OK(replay.Publish(*event));
    }
  }

  auto build = core->BuildSearchIndex();
  ASSERT_TRUE(build) << build.error().Message();
  EXPECT_EQ(build->engine->DocumentCount(), reference->DocumentCount());
  EXPECT_EQ(reference->DocumentCount(), 8u);
  for (const char* query : {"*",
                            "one",
                            "finished",
                            "maybe",
                            "moved",
                            "trashed",
                            "Context:calls",
                            "Context:garden",
                            "Context:home",
                            "Energy:high",
                            "Location:hall",
                            "Contact:ana",
                            "outcome",
                            "description",
                            "action",
                            "\"maybe one\"",
                            "OrganizedAt:>2025-03-03",
                            "StartsAt:<2025-03-03",
                            "ReviewAfter:>2025-01-01",
                            "fin*",
                            "upcomin~"}) {
    auto want = reference->Query(query);
    auto got = build->engine->Query(query);
    ASSERT_TRUE(want && got) << query;
    EXPECT_EQ(*got, *want) << query;
  }

  // Swapped in, it is the index the searches use.
  TARNWICK_ASSERT_OK(core->InstallSearchIndex(std::move(*build)));
  EXPECT_TRUE(core->SearchReady());
  const std::string tag = reviewed.substr(reviewed.size() - 6);
  EXPECT_THAT(Search(*core, "Context:garden"), ElementsAre("outcome " + tag + "/organize"));
  EXPECT_THAT(Search(*core, moved.substr(moved.size() - 6)), IsEmpty());
}

// A search without the index (the terminal program's first search) answers
// every query as the whole index does, in the same order: words and phrases
// from an index of the items that hold one of their words and stand-ins for
// the others, every other query from the whole index, and a malformed query
// with the same error. The store has items of every phase, texts with
// escapes, letters outside ASCII and dates, and long items that hold no word
// of the queries, by which the ranking of the others changes.
TEST_F(RebuildTest, ASearchWithoutTheIndexAnswersAsTheWholeIndex) {
  auto opened = Core::Open({.directory = dir_.path(),
                            .argon2 = kCheap,
                            .clock = [this] { return now_; },
                            .rebuild_search_on_unlock = false});
  ASSERT_TRUE(opened) << opened.error().Message();
  Core& core = **opened;
  TARNWICK_ASSERT_OK(core.CreatePassword(Pw("pw")));
  FillStore(core);
  Capture(core, "garden", "short");
  Capture(core, "pond and garden", "the garden, the garden and the garden pond behind the shed");
  Capture(core, "Übersee\tStraße", "Zeile eins\nZeile \"zwei\" mit Tab und garden");
  Capture(core, "東京 trip", "ana@example.org, 4711, e-mail");
  Capture(core, "Tab\tgetrennt", "plain");
  Capture(core, "2025-03-01T09:00:00Z", "2025-03-01T09:00:00Z");
  for (int i = 0; i < 30; ++i) {
    std::string words;
    for (int w = 0; w < 40 + i; ++w) words += " filler" + std::to_string(w % 7);
    Capture(core, "long item " + std::to_string(i), words);
  }
  const std::string trashed = Capture(core, "garden trashed");
  Do<ClarifyTrashItem>(core, trashed);

  // The reference: the whole index, built apart.
  auto whole = core.BuildSearchIndex();
  ASSERT_TRUE(whole) << whole.error().Message();
  // The rows found, as "outcome/phase/identifier".
  auto rows = [](const std::vector<views::SearchItemListData>& found) {
    std::vector<std::string> out;
    for (const auto& row : found) out.push_back(row.Outcome + "/" + row.Phase + "/" + row.Id);
    return out;
  };
  auto reference = [&](std::string_view query) -> Result<std::vector<views::SearchItemListData>> {
    auto ids = whole->engine->Query(query);
    if (!ids) return std::unexpected(ids.error());
    return core.model().GetSearchItems(*ids);
  };
  const char* const queries[] = {
      // Words and phrases: answered from the items that hold their words.
      "garden", "Garden pond", "+garden -pond", "garden^3 pond", "outcome:garden",
      "description:garden garden", "\"garden pond\"", "\"the garden\"~2", "garden~0", "zeile",
      "\"zeile zwei\"", "mit", "getrennt", "übersee", "STRASSE", "straße", "東京", "4711", "e-mail",
      "ana", "example.org", "tab", "2025", "filler3", "filler3 garden", "context:calls", "one",
      "finished", "trashed", "nothing", "-garden", "",
      // Patterns and ranges: from the whole index.
      "gard*", "garden~", "/gar.*/", "OrganizedAt:>2025-03-03", "*",
      // Malformed.
      "\"unbalanced", "a:", "x^"};
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    if (core.SearchReady()) {  // the last query built the whole index
      core.Lock();
      TARNWICK_ASSERT_OK(core.Unlock(Pw("pw")));
    }
    auto want = reference(query);
    auto got = core.SearchOnce(query);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) {
      EXPECT_EQ(got.error().Message(), want.error().Message());
      continue;
    }
    EXPECT_EQ(rows(*got), rows(*want));
  }
}

// What is saved while the index is built apart (after its snapshot) is in the
// index once it is installed; a build stopped, or one installed after a
// Lock, is not used.
TEST_F(CoreTest, TheBuiltIndexCatchesUpAndIsNotUsedAfterALock) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Pw("pw")));
  Capture(*core, "before the snapshot");
  const std::string gone = Capture(*core, "trashed after the snapshot");

  auto build = core->BuildSearchIndex();
  ASSERT_TRUE(build) << build.error().Message();
  Capture(*core, "after the snapshot");
  auto trash = Make<ClarifyTrashItem>(*core, gone);
  trash.TrashedAt = now_;
  TARNWICK_ASSERT_OK(Send(*core, trash));
  TARNWICK_ASSERT_OK(core->InstallSearchIndex(std::move(*build)));
  EXPECT_THAT(Search(*core, "snapshot"),
              UnorderedElementsAre("before the snapshot/clarify", "after the snapshot/clarify"));

  std::stop_source stop;
  stop.request_stop();
  LogCapture log;
  auto stopped = core->BuildSearchIndex(stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(ErrSearchBuildStopped));
  EXPECT_TRUE(log.Has("search index rebuild stopped")) << log.All();

  auto late = core->BuildSearchIndex();
  ASSERT_TRUE(late) << late.error().Message();
  core->Lock();
  EXPECT_FALSE(core->InstallSearchIndex(std::move(*late)));
  EXPECT_FALSE(core->SearchReady());
  EXPECT_FALSE(core->search().IsOpen());
}

// An events.db whose list tree has its leaves at two depths (no commit of
// the store makes one; a file mended by hand or by another program may):
// the index's build, which reads the lists in the file's order, reads them
// again in their own order and finds what the tree holds.
TEST_F(CoreTest, ListsThatDoNotReadInTheFilesOrderAreReadInTheirOwn) {
  std::string last;
  {
    auto core = OpenCore();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->CreatePassword(Pw("pw")));
    // Lists of about a page each: three levels of pages in the tree.
    for (int i = 0; i < 400; ++i) {
      last = Capture(*core, fmt::format("item number {}", i), std::string(2500, 'd'));
    }
    core->Lock();
    TARNWICK_ASSERT_OK(core->Close());
  }
  const std::string path = dir_.File("events.db");
  keeldb::testing::FileImage file(tarnwick::testing::ReadFile(path));
  auto events = file.FindBucket(file.CurrentMeta().root, store::kEventsBucket);
  ASSERT_TRUE(events.has_value());
  const uint64_t root = events->root;
  ASSERT_EQ(file.Flags(file.Children(root)[0]), keeldb::internal::kBranchPageFlag);
  // The first branch below the root replaced by its first leaf.
  const uint64_t first = file.Children(root)[0];
  file.Put<uint64_t>(file.ChildSlot(root, 0), file.Children(first)[0]);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file.Bytes();

  // Several threads, each handed pieces of the file before the read
  // starts over (the few items alone would be read on one).
  search_build_threads_ = 8;
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->Unlock(Pw("pw")));
  LogCapture log;
  auto build = core->BuildSearchIndex();
  ASSERT_TRUE(build) << build.error().Message();
  EXPECT_TRUE(log.Has("do not read in the file's order")) << log.All();
  auto ids = build->engine->Query("\"item number 399\"");
  ASSERT_TRUE(ids) << ids.error().Message();
  EXPECT_EQ(*ids, std::vector<std::string>{last});
  // Every list the tree still holds is in the index, once.
  size_t held = 0;
  auto walked = core->events().ReadNewestRecords([](std::string_view) { return true; },
                                                 [&](store::StoredAggregate) {
                                                   ++held;
                                                   return true;
                                                 });
  ASSERT_TRUE(walked) << walked.error().Message();
  EXPECT_GT(held, 100u);
  EXPECT_LT(held, 400u);
  EXPECT_EQ(build->engine->DocumentCount(), held);
}

TEST_F(CoreTest, ASecondCoreOnTheSameDirectoryIsRefused) {
  auto core = OpenCore();
  ASSERT_NE(core, nullptr);
  auto second = Core::Open({.directory = dir_.path(), .argon2 = kCheap});
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().Message(), HasSubstr("events.db"));
}

}  // namespace
}  // namespace tarnwick::app::testing
