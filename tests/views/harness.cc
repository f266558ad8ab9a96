/*
 * Builds and drives a Scenario. Open constructs one privately and runs Start, which opens the
 * event store, command store and view database in the temporary directory, plus an in-memory
 * search engine. When requested, Start also seals the three stores with ciphers derived from a
 * random key, then wires the views through CqrsSetup and creates a ReadModel that reads the
 * scenario clock. Each command helper calls Prepare, which fills the command from the clock, the
 * stored version (VersionOf) and remembered texts, and then Send. After a successful bus send,
 * Send records the command's texts for later Prepares. The destructor closes whichever stores were
 * opened.
 */
#include "harness.h"

#include "crypto/cipher.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "crypto/labels.h"
#include "domain/ids.h"
#include "domain/weekly_review.h"

namespace tarnwick::views::testing {
namespace {

// A store key set derived from `content` with the store's label.
Result<crypto::CipherPtr> StoreCipher(crypto::KeySet& content, std::string_view label) {
  auto keys = content.DeriveKeySet(crypto::AsBytes(label));
  if (!keys) return std::unexpected(keys.error());
  return std::make_shared<crypto::ChachaCipher>(*keys);
}

}  // namespace

Result<std::unique_ptr<Scenario>> Scenario::Open(ScenarioOptions options) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<Scenario> scenario(new Scenario());
  // When Start fails, the partly built scenario is destroyed here. The destructor closes only the
  // parts already set.
  if (auto s = scenario->Start(options); !s) return std::unexpected(s.error());
  return scenario;
}

Status Scenario::Start(const ScenarioOptions& options) {
  // Set before anything else, because the read model's clock lambda reads now_.
  now_ = options.start;
  // An empty path means the temporary directory could not be created.
  if (dir_.path().empty()) return Fail("failed to make a temporary directory");

  // The event store publishes on bus_, which is declared before the stores and so outlives them.
  auto events = store::NewKeelEventStore(dir_.path(), &bus_);
  if (!events) return std::unexpected(events.error());
  events_ = std::move(*events);
  auto commands = store::NewKeelCommandStore(dir_.path());
  if (!commands) return std::unexpected(commands.error());
  commands_ = std::move(*commands);
  auto models = store::NewKeelDatabase(dir_.File(store::kViewDatabaseFileName));
  if (!models) return std::unexpected(models.error());
  models_ = std::move(*models);
  // Tests do not need their files on stable storage after each commit.
  if (auto s = events_->SetNoSync(true); !s) return s;
  if (auto s = models_->SetNoSync(true); !s) return s;
  search_ = std::make_shared<search::RiffleMemorySearchEngine>();
  if (auto s = search_->Open(); !s) return s;

  if (options.encrypted) {
    auto key = crypto::Key::Random();
    if (!key) return std::unexpected(key.error());
    auto content = crypto::NewKeySet(std::move(*key));
    if (!content) return std::unexpected(content.error());
    // The same content keys yield one cipher per store, each derived under its own label.
    auto event_cipher = StoreCipher(**content, crypto::kEventStoreKeyLabel);
    auto view_cipher = StoreCipher(**content, crypto::kViewDatabaseKeyLabel);
    auto command_cipher = StoreCipher(**content, crypto::kCommandLogKeyLabel);
    // The three results are checked only after all three derivations have run.
    if (!event_cipher) return std::unexpected(event_cipher.error());
    if (!view_cipher) return std::unexpected(view_cipher.error());
    if (!command_cipher) return std::unexpected(command_cipher.error());
    // The ciphers are set before CqrsSetup, so every record the views write is sealed.
    events_->SetCipher(*event_cipher);
    models_->SetCipher(*view_cipher);
    commands_->SetCipher(*command_cipher);
    (*content)->Wipe();
  }

  // Wires the command handlers and views onto the bus. This needs every store already open and
  // sealed.
  auto views = app::CqrsSetup(events_, models_, search_, bus_, commands_);
  if (!views) return std::unexpected(views.error());
  views_ = std::move(*views);

  // The lambda captures this, so SetNow and Advance are seen by later queries. The model is owned
  // by the scenario and cannot outlive it.
  model_ = std::make_unique<ReadModel>(models_, search_, [this] { return now_; });
  return Ok();
}

// Close results are discarded. The null checks cover a Start that failed partway.
Scenario::~Scenario() {
  if (events_) (void)events_->Close();
  if (commands_) (void)commands_->Close();
  if (models_) (void)models_->Close();
  if (search_) (void)search_->Close();
}

int64_t Scenario::VersionOf(std::string_view aggregate_id) {
  auto events = events_->GetEventsForAggregate(CallContext(), aggregate_id);
  // Gives -1 both when the read fails and when the aggregate has no events. Prepare then puts -1
  // into OriginalVersion.
  if (!events || events->empty()) return -1;
  // The last event holds the highest version.
  return events->back()->Version();
}

// The std::less<> comparator lets a string_view search the map without building a string. The
// result is null for an identifier no text-bearing command has carried yet.
const Scenario::ItemTexts* Scenario::TextsOf(std::string_view id) const {
  auto it = texts_.find(id);
  return it == texts_.end() ? nullptr : &it->second;
}

Status Scenario::SendCommand(const Command& command) { return bus_.Send(CallContext(), command); }

Result<std::string> Scenario::Capture(std::string outcome, std::string description) {
  // The identifier is made first so that Prepare can fill the command's Id.
  std::string id = NewId();
  auto command = Prepare<CaptureItem>(id);
  command.Outcome = std::move(outcome);
  command.Description = std::move(description);
  // On success, Send remembers Outcome and Description, so later commands for this item resend
  // them.
  if (auto s = Send(command); !s) return std::unexpected(s.error());
  return id;
}

Status Scenario::ClarifyTrash(std::string_view id) { return Send(Prepare<ClarifyTrashItem>(id)); }

// Prepare leaves ReviewAfter zero, so the default argument keeps it zero.
Status Scenario::ClarifyMaybe(std::string_view id, Time review_after) {
  auto command = Prepare<ClarifyMaybeItem>(id);
  command.ReviewAfter = review_after;
  return Send(command);
}

Status Scenario::ClarifyArchive(std::string_view id) {
  return Send(Prepare<ClarifyArchiveItem>(id));
}

Status Scenario::ClarifyFinish(std::string_view id) { return Send(Prepare<ClarifyFinishItem>(id)); }

Status Scenario::ClarifyDelegate(std::string_view id) {
  return Send(Prepare<ClarifyDelegateItem>(id));
}

Status Scenario::ClarifyCalendar(std::string_view id) {
  return Send(Prepare<ClarifyCalendarItem>(id));
}

Status Scenario::ClarifyEngage(std::string_view id, std::string action) {
  auto command = Prepare<ClarifyEngageItem>(id);
  // An empty action keeps what Prepare filled in, which is the item's last sent action, if any.
  if (!action.empty()) command.Action = std::move(action);
  return Send(command);
}

Status Scenario::ReclassifyTrash(std::string_view id) {
  return Send(Prepare<ReclassifyTrashItem>(id));
}

Status Scenario::ReclassifyMaybe(std::string_view id) {
  return Send(Prepare<ReclassifyMaybeItem>(id));
}

Status Scenario::ReclassifyArchive(std::string_view id) {
  return Send(Prepare<ReclassifyArchiveItem>(id));
}

Status Scenario::ReclassifyFinish(std::string_view id) {
  return Send(Prepare<ReclassifyFinishItem>(id));
}

Status Scenario::ReclassifyDelegate(std::string_view id) {
  return Send(Prepare<ReclassifyDelegateItem>(id));
}

Status Scenario::ReclassifyCalendar(std::string_view id) {
  return Send(Prepare<ReclassifyCalendarItem>(id));
}

Status Scenario::ReclassifyEngage(std::string_view id) {
  return Send(Prepare<ReclassifyEngageItem>(id));
}

Status Scenario::OrganizeMaybe(std::string_view id, std::string context, Time review_after) {
  auto command = Prepare<OrganizeMaybeItem>(id);
  command.Context = std::move(context);
  command.ReviewAfter = review_after;
  return Send(command);
}

Status Scenario::OrganizeArchive(std::string_view id) {
  return Send(Prepare<OrganizeArchiveItem>(id));
}

Status Scenario::OrganizeDelegate(std::string_view id, std::string contact) {
  auto command = Prepare<OrganizeDelegateItem>(id);
  command.Contact = std::move(contact);
  return Send(command);
}

Status Scenario::OrganizeCalendar(std::string_view id, Time starts_at, Time ends_at,
                                  std::string location) {
  // Prepare leaves StartsAt and EndsAt zero, so they are set explicitly here.
  auto command = Prepare<OrganizeCalendarItem>(id);
  command.StartsAt = starts_at;
  command.EndsAt = ends_at;
  command.Location = std::move(location);
  return Send(command);
}

Status Scenario::OrganizeEngage(std::string_view id, std::string context, std::string energy,
                                std::string time) {
  // ProjectId is not touched here, so these commands carry an empty project.
  auto command = Prepare<OrganizeEngageItem>(id);
  command.Context = std::move(context);
  command.Energy = std::move(energy);
  command.Time = std::move(time);
  return Send(command);
}

Result<std::string> Scenario::CreateProject(std::string name) {
  std::string id = NewId();
  // Like Capture, the new identifier names the aggregate the command creates.
  auto command = Prepare<OrganizeProjectCreate>(id);
  command.Name = std::move(name);
  if (auto s = Send(command); !s) return std::unexpected(s.error());
  return id;
}

Status Scenario::DescribeProject(std::string_view id, std::string description) {
  auto command = Prepare<OrganizeProjectDescribe>(id);
  command.Description = std::move(description);
  return Send(command);
}

Status Scenario::RenameProject(std::string_view id, std::string name) {
  auto command = Prepare<OrganizeProjectRename>(id);
  command.Name = std::move(name);
  return Send(command);
}

Status Scenario::LinkProjectItem(std::string_view project_id, std::string_view item_id) {
  // The project is the command's aggregate; the item is named only in ItemId.
  auto command = Prepare<OrganizeProjectLinkItem>(project_id);
  command.ItemId = std::string(item_id);
  return Send(command);
}

Status Scenario::UnlinkProjectItem(std::string_view project_id, std::string_view item_id) {
  auto command = Prepare<OrganizeProjectUnlinkItem>(project_id);
  command.ItemId = std::string(item_id);
  return Send(command);
}

Status Scenario::DeactivateProject(std::string_view id) {
  return Send(Prepare<ReflectProjectDeactivate>(id));
}

Status Scenario::ReflectMaybe(std::string_view id, Time review_after) {
  auto command = Prepare<ReflectMaybeItem>(id);
  command.ReviewAfter = review_after;
  return Send(command);
}

Status Scenario::FinishWeeklyReview() {
  // The weekly review is one aggregate under the fixed kWeeklyReviewId, so successive reviews
  // follow one another's versions.
  return Send(Prepare<tarnwick::FinishWeeklyReview>(kWeeklyReviewId));
}

// These commands carry no texts, so Send leaves the remembered texts unchanged.
Status Scenario::EngageFinish(std::string_view id) { return Send(Prepare<EngageFinishItem>(id)); }

Status Scenario::EngageArchive(std::string_view id) { return Send(Prepare<EngageArchiveItem>(id)); }

}  // namespace tarnwick::views::testing
