// The harness, and the parts of the view contract that only show with the
// real stores: refusals stop the save, buckets exist from the start,
// records are sealed when the stores are encrypted.
#include "harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "store/database.h"
#include "support/files.h"

namespace tarnwick::views::testing {
namespace {

using tarnwick::testing::ReadFile;
using ::testing::HasSubstr;

// The fixture adds nothing to ScenarioTest; every test reaches its stores, bus and views through
// s().
class HarnessTest : public ScenarioTest {};

TEST_F(HarnessTest, CreatesTheBucketOfEveryViewAtStart) {
  for (int n = 1; n <= kViewCount; ++n) {
    // A null cast skips any view that is not a BucketView, so only views with a bucket must list
    // successfully and come back empty before any event is saved.
    auto view = std::dynamic_pointer_cast<BucketView>(s().view(n));
    if (!view) continue;
    auto records = s().models().ListJson(view->BucketName());
    ASSERT_TRUE(records) << view->BucketName() << ": " << records.error().Message();
    EXPECT_TRUE(records->empty());
  }
  // The search-index view has no bucket.
  EXPECT_EQ(std::dynamic_pointer_cast<BucketView>(s().view(kSearchIndexView)), nullptr);
}

// The prepared command mirrors the stored item: capture alone leaves the version at 0, and one
// clarify raises it to 1.
TEST_F(HarnessTest, PreparedCommandsFollowTheStoredVersion) {
  auto id = s().Capture("water the plants", "balcony");
  TARNWICK_ASSERT_OK(id);
  auto clarify = s().Prepare<ClarifyEngageItem>(*id);
  EXPECT_EQ(clarify.Id, *id);
  EXPECT_EQ(clarify.Outcome, "water the plants");
  EXPECT_EQ(clarify.Description, "balcony");
  EXPECT_EQ(clarify.OriginalVersion, 0);
  // The clarify time is taken from the scenario clock, not from the stored item.
  EXPECT_EQ(clarify.ClarifiedAt, s().Now());
  clarify.Action = "fill the can";
  TARNWICK_ASSERT_OK(s().Send(clarify));
  auto organize = s().Prepare<OrganizeCalendarItem>(*id);
  EXPECT_EQ(organize.OriginalVersion, 1);
  EXPECT_EQ(organize.Action, "fill the can");
  // No calendar time was ever set, so the organize command carries a zero StartsAt.
  EXPECT_TRUE(organize.StartsAt.IsZero());
  // An unknown id reports version -1 rather than an error.
  EXPECT_EQ(s().VersionOf("no such item"), -1);
}

// A view that counts the events it is given.
class CountingView final : public View {
 public:
  // It accepts only MaybeItemReflected and counts each call, so a zero count shows that the bus
  // never reached it.
  CountingView() : View("CountingView", RefusalStyle::kName) {
    On<MaybeItemReflected>([this](const MaybeItemReflected&) {
      ++calls;
      return Ok();
    });
  }
  int calls = 0;
};

// This needs a maybe item at a known version so that the failed save can be checked against it.
TEST_F(HarnessTest, ARefusedEventStopsTheBusAndFailsTheSave) {
  auto id = s().Capture("read the book");
  TARNWICK_ASSERT_OK(id);
  TARNWICK_ASSERT_OK(s().ClarifyMaybe(*id));
  int64_t version = s().VersionOf(*id);

  // Wire a view that does not follow MaybeItemReflected in front of one
  // that does.
  auto counting = std::make_shared<CountingView>();
  // View 2 is not wired for MaybeItemReflected, so it refuses; it is placed first to check that
  // the views after it are skipped.
  s().bus().RegisterEventHandlers(MaybeItemReflected{}, {s().view(2), counting});
  // The reflection date is one month after now.
  auto sent = s().ReflectMaybe(*id, s().Now().AddDate(0, 1, 0));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Message(), "unable to handle event: MaybeItemReflected");
  EXPECT_EQ(counting->calls, 0);
  // Both checks show that the refusal also undid the save: the version did not move and no command
  // is left pending.
  EXPECT_EQ(s().VersionOf(*id), version);
  EXPECT_EQ(s().commands().PendingCount(), 0u);
}

TEST_F(HarnessTest, RefusalsNameTheEventWithoutTheUsersTexts) {
  ProjectCreated project;
  project.Id = "Gabcdefghijklmnopqrstu";
  project.Name = "the secret plan";
  // Starts at 0 so the search-index view is checked too; views wired for ProjectCreated are
  // skipped, since they would accept it.
  for (int n = 0; n <= kViewCount; ++n) {
    auto view = s().view(n);
    if (!view || view->Accepts("ProjectCreated")) continue;
    // From here on the local s is the status and hides the fixture's s().
    auto s = view->Handle(project);
    ASSERT_FALSE(s) << view->EventHandlerName();
    EXPECT_THAT(s.error().Message(), HasSubstr("unable to handle event: ProjectCreated"));
    // The project name holds "secret", and the message must not contain it.
    EXPECT_THAT(s.error().Message(), ::testing::Not(HasSubstr("secret")));
  }
}

// A view that uses the read-and-put, update-or-create and delete patterns.
struct NoteRecord {
  std::string Id{};
  std::string Name{};
  std::string Description{};
  // Holds the exists flag that UpdateOrCreate passes in, so the test can tell a create from an
  // update.
  bool Existed = false;
  TARNWICK_JSON_FIELDS(Id, Name, Description, Existed)
};

class NoteView final : public BucketView {
 public:
  // The bucket can be overridden so that a view can point at a bucket that was never created.
  explicit NoteView(std::shared_ptr<store::Database> db, std::string bucket = "Notes")
      : BucketView("NoteView", std::move(bucket), std::move(db)) {
    On<ProjectRenamed>([this](const ProjectRenamed& e) {
      // ReadAndPut only changes a stored record; the test shows it fails with ErrDataNotFound and
      // writes nothing when the key is absent.
      return ReadAndPut<NoteRecord>(e.Id, [&e](NoteRecord& r) { r.Name = e.Name; });
    });
    On<ProjectDescribed>([this](const ProjectDescribed& e) {
      // exists is false on the first call for a key and true after that.
      return UpdateOrCreate<NoteRecord>(e.Id, [&e](NoteRecord& r, bool exists) {
        r.Id = e.Id;
        r.Description = e.Description;
        r.Existed = exists;
      });
    });
    DeleteOn<ProjectDeactivated>();
  }
};

TEST_F(HarnessTest, WritePatternsOnTheRealViewDatabase) {
  NoteView view(s().view_database());
  // The view is a Createable, so passing it creates its "Notes" bucket in the real view database.
  TARNWICK_ASSERT_OK(s().models().Create({&view}));
  const std::string id = "Gabcdefghijklmnopqrstu";

  ProjectRenamed renamed;
  renamed.Id = id;
  renamed.Name = "new name";
  auto missing = view.Handle(renamed);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrDataNotFound));
  EXPECT_EQ(missing.error().Message(), "failed to find data: " + id);
  // The failed rename must not have created the record.
  EXPECT_FALSE(s().models().GetJson("Notes", id));

  ProjectDescribed described;
  described.Id = id;
  described.Description = "first";
  TARNWICK_ASSERT_OK(view.Handle(described));
  NoteRecord note;
  TARNWICK_ASSERT_OK(s().models().Get("Notes", id, note));
  EXPECT_FALSE(note.Existed);
  EXPECT_EQ(note.Description, "first");

  // The rename now succeeds because the describe event created the record.
  TARNWICK_ASSERT_OK(view.Handle(renamed));
  described.Description = "second";
  TARNWICK_ASSERT_OK(view.Handle(described));
  TARNWICK_ASSERT_OK(s().models().Get("Notes", id, note));
  EXPECT_TRUE(note.Existed);
  EXPECT_EQ(note.Name, "new name");
  EXPECT_EQ(note.Description, "second");

  ProjectDeactivated deactivated;
  deactivated.Id = id;
  TARNWICK_ASSERT_OK(view.Handle(deactivated));
  // The second delete finds no key and still succeeds.
  TARNWICK_ASSERT_OK(view.Handle(deactivated));  // a missing key is no error
  EXPECT_TRUE(s().models().GetJson("Notes", id).error().Is(ErrDataNotFound));

  // Database errors come back unchanged.
  NoteView uncreated(s().view_database(), "NeverCreated");
  auto no_bucket = uncreated.Handle(deactivated);
  ASSERT_FALSE(no_bucket);
  EXPECT_TRUE(no_bucket.error().Is(store::ErrNoSuchBucket));
  EXPECT_EQ(no_bucket.error().Message(), "no such bucket");
}

// Counts the deletes that reach the view database.
class CountingDeletes final : public store::Database {
 public:
  // Passes every call to the wrapped database and only counts Delete calls.
  explicit CountingDeletes(std::shared_ptr<store::Database> inner) : inner_(std::move(inner)) {}
  Status Create(const std::vector<const store::Createable*>& c) override {
    return inner_->Create(c);
  }
  Status Delete(std::string_view b, std::string_view k) override {
    ++deletes;
    return inner_->Delete(b, k);
  }
  Result<Json> GetJson(std::string_view b, std::string_view k) override {
    return inner_->GetJson(b, k);
  }
  Result<std::vector<Json>> ListJson(std::string_view b) override { return inner_->ListJson(b); }
  Status PutJson(std::string_view b, std::string_view k, const Json& v) override {
    return inner_->PutJson(b, k, v);
  }
  Status SetNoSync(bool no_sync) override { return inner_->SetNoSync(no_sync); }
  Status UpdateJson(std::string_view b, std::string_view k, const JsonChange& c) override {
    return inner_->UpdateJson(b, k, c);
  }
  int deletes = 0;

 private:
  std::shared_ptr<store::Database> inner_;
};

// Every write is a durable commit, so a delete of a key that is not there
// is not sent to the database at all; one that is there still is.
TEST_F(HarnessTest, ADeleteOfAMissingKeyWritesNothing) {
  auto counting = std::make_shared<CountingDeletes>(s().view_database());
  NoteView view(counting);
  TARNWICK_ASSERT_OK(s().models().Create({&view}));
  ProjectDeactivated deactivated;
  deactivated.Id = "Gabcdefghijklmnopqrstu";
  TARNWICK_ASSERT_OK(view.Handle(deactivated));
  // The key is absent, so the delete never reached the database.
  EXPECT_EQ(counting->deletes, 0);

  ProjectDescribed described;
  described.Id = deactivated.Id;
  described.Description = "kept";
  TARNWICK_ASSERT_OK(view.Handle(described));
  TARNWICK_ASSERT_OK(view.Handle(deactivated));
  // Once the record exists the delete is sent, making one in all.
  EXPECT_EQ(counting->deletes, 1);
  EXPECT_TRUE(s().models().GetJson("Notes", deactivated.Id).error().Is(ErrDataNotFound));
}

class EncryptedHarnessTest : public ScenarioTest {
 protected:
  // Every test of this fixture runs with encrypted stores.
  ScenarioOptions Options() const override { return {.encrypted = true}; }
};

TEST_F(EncryptedHarnessTest, SealsEveryStoreAndStillAnswersQueries) {
  // These words are unlikely to turn up by chance in the raw store files.
  auto id = s().Capture("Zanzibarian marmalade", "Quetzalcoatl");
  TARNWICK_ASSERT_OK(id);
  auto detail = s().model().GetClarifyItemDetail(*id);
  TARNWICK_ASSERT_OK(detail);
  EXPECT_EQ(detail->Outcome, "Zanzibarian marmalade");
  // A lowercase query still finds the item by its capitalised description.
  auto found = s().model().FindSearchItems("quetzalcoatl");
  TARNWICK_ASSERT_OK(found);
  EXPECT_EQ(found->size(), 1u);
  // None of the three store files may hold the outcome in plain text.
  for (const char* file : {"events.db", "models.db", "commands.db"}) {
    EXPECT_EQ(ReadFile(s().dir() + "/" + file).find("Zanzibarian"), std::string::npos) << file;
  }
}

TEST_F(HarnessTest, WithoutEncryptionTheViewRecordsAreReadableJson) {
  auto id = s().Capture("Zanzibarian marmalade");
  TARNWICK_ASSERT_OK(id);
  // Without encryption the same word appears in models.db, so the encrypted test's check can fail
  // and is not empty.
  EXPECT_NE(ReadFile(s().dir() + "/models.db").find("Zanzibarian"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::views::testing
