/*
 * Implements the screen-test helpers. Items are created by sending commands straight to the bus
 * through SendOk, which fails the test on any refusal. Captured stamps each item with
 * next_capture_ and moves it on by a second. Clarified and OrganizedAction build on Captured and
 * read the stored version with VersionOf to fill OriginalVersion. RefusedSaves wraps the event
 * store's cipher in a counting cipher and puts the original back when it is destroyed.
 */
#include "screens_support.h"

#include <QApplication>

#include "screens/tree_clicks.h"
#include "views/read_model.h"
#include "widgets/views.h"

namespace tarnwick::testing {
namespace {

// Opens with the store's cipher; seals `allowed` more values, then refuses.
class RefusingCipher final : public crypto::Cipher {
 public:
  // left_ holds how many more encryptions may pass before every later one fails.
  RefusingCipher(crypto::CipherPtr inner, int allowed) : inner_(std::move(inner)), left_(allowed) {}

  // Decryption goes straight to the wrapped cipher and is never refused, so reading stored events
  // keeps working.
  Result<crypto::Bytes> Decrypt(crypto::ByteView data, crypto::ByteView ad) const override {
    return inner_->Decrypt(data, ad);
  }
  Result<crypto::Bytes> Encrypt(crypto::ByteView data, crypto::ByteView ad) const override {
    // fetch_sub returns the value before the decrement. With allowed = 2, the calls see 2, 1, 0,
    // so the third and every later call fail, as the counter keeps falling below zero. The atomic
    // is mutable because Encrypt is const.
    if (left_.fetch_sub(1) <= 0) return Fail("disk full");
    return inner_->Encrypt(data, ad);
  }

 private:
  crypto::CipherPtr inner_;
  mutable std::atomic<int> left_;
};

}  // namespace

RefusedSaves::RefusedSaves(app::Core& core, int allowed)
    : core_(core), original_(core.events().Cipher()) {
  // The store's original cipher is kept in original_ so the destructor can restore it.
  core_.events().SetCipher(std::make_shared<RefusingCipher>(original_, allowed));
}

RefusedSaves::~RefusedSaves() { core_.events().SetCipher(original_); }

Status RecordingSender::Send(const CallContext& ctx, const Command& command) {
  // The name and a clone are recorded before forwarding, so a command the bus refuses still
  // appears in both lists.
  names.emplace_back(command.CommandName());
  sent.push_back(command.Clone());
  return bus_.Send(ctx, command);
}

screens::CaptureTab* ScreensTest::capture_tab() {
  return dynamic_cast<screens::CaptureTab*>(app().tabs()->widget(shell::kCaptureTab));
}
screens::ClarifyTab* ScreensTest::clarify_tab() {
  return dynamic_cast<screens::ClarifyTab*>(app().tabs()->widget(shell::kClarifyTab));
}
screens::OrganizeTab* ScreensTest::organize_tab() {
  return dynamic_cast<screens::OrganizeTab*>(app().tabs()->widget(shell::kOrganizeTab));
}
screens::OrganizeActionsBucket* ScreensTest::actions_bucket() {
  return dynamic_cast<screens::OrganizeActionsBucket*>(organize_tab()->bucket("action"));
}

void ScreensTest::SendOk(const Command& command) {
  Status sent = app().bus().Send(CallContext(), command);
  ASSERT_TRUE(sent) << command.CommandName() << ": " << sent.error().Message();
}

void ScreensTest::ActivateWindow() {
  QApplication::setActiveWindow(app().window());
  ProcessEvents();
}

int64_t ScreensTest::VersionOf(const std::string& id) {
  auto events = app().core().events().GetEventsForAggregate(CallContext(), id);
  // Both a failed lookup and an aggregate without events give -1.
  if (!events || events->empty()) return -1;
  return events->back()->Version();
}

std::string ScreensTest::Captured(const std::string& outcome, const std::string& description) {
  CaptureItem capture{NewBaseCommand()};
  capture.Id = NewId();
  capture.Outcome = outcome;
  capture.Description = description;
  capture.CapturedAt = next_capture_;
  // Each capture takes the current time and then advances it by one second, so items created one
  // after another get strictly increasing capture times.
  next_capture_ = next_capture_.Add(kSecond);
  SendOk(capture);
  return capture.Id;
}

namespace {

// The clarify command of a decision, filled as the clarify screen fills it.
template <typename C>
C ClarifyCommand(const std::string& id, const std::string& outcome, const std::string& description,
                 const std::string& action, Time at, int64_t version) {
  C clarify{NewBaseCommand()};
  clarify.Id = id;
  clarify.Outcome = outcome;
  clarify.Description = description;
  clarify.Action = action;
  clarify.ClarifiedAt = at;
  clarify.OriginalVersion = version;
  return clarify;
}

}  // namespace

std::string ScreensTest::NextAction(const std::string& outcome, const std::string& action) {
  return Clarified(outcome, Decision::kEngage, "", action);
}

std::string ScreensTest::Clarified(const std::string& outcome, Decision decision,
                                   const std::string& description, const std::string& action) {
  std::string id = Captured(outcome, description);
  // The version is read after the capture is stored, so the clarify command's OriginalVersion
  // matches the capture event.
  const int64_t version = VersionOf(id);
  // A generic lambda with a type parameter; the switch picks the command type by calling it
  // through .template operator()<C>().
  auto send = [&]<typename C>() {
    // ClarifiedAt is next_capture_, which at this point is one second after the item's capture
    // time.
    SendOk(ClarifyCommand<C>(id, outcome, description, action, next_capture_, version));
  };
  switch (decision) {
    case Decision::kEngage:
      send.template operator()<ClarifyEngageItem>();
      break;
    case Decision::kDelegate:
      send.template operator()<ClarifyDelegateItem>();
      break;
    case Decision::kCalendar:
      send.template operator()<ClarifyCalendarItem>();
      break;
    case Decision::kMaybe:
      send.template operator()<ClarifyMaybeItem>();
      break;
    case Decision::kArchive:
      send.template operator()<ClarifyArchiveItem>();
      break;
  }
  return id;
}

std::string ScreensTest::OrganizedAction(const std::string& outcome, const std::string& context,
                                         const std::string& project_id, const std::string& time,
                                         const std::string& energy,
                                         const std::string& description) {
  std::string id = Clarified(outcome, Decision::kEngage, description);
  // The link is sent before the organize command, and its OriginalVersion is the project's stored
  // version, not the item's.
  if (!project_id.empty()) {
    OrganizeProjectLinkItem link{NewBaseCommand()};
    link.Id = project_id;
    link.ItemId = id;
    link.LinkedAt = next_capture_;
    link.OriginalVersion = VersionOf(project_id);
    SendOk(link);
  }
  // VersionOf(id) is read here, after the clarify command has added its event.
  SendOk(NewOrganizeEngageItemCommand(id, outcome, description, "do it", VersionOf(id),
                                      next_capture_, project_id, context, energy, time));
  return id;
}

std::string ScreensTest::Project(const std::string& name) {
  OrganizeProjectCreate create{NewBaseCommand()};
  create.Id = NewId();
  create.Name = name;
  create.CreatedAt = next_capture_;
  SendOk(create);
  return create.Id;
}

void ScreensTest::ShowOrganizeBucket(const char* key) {
  // When the organize tab is already current, Control+1 moves away first, so Control+3 comes back
  // to the tab.
  if (app().tabs()->currentIndex() == shell::kOrganizeTab) {
    Shortcut(Qt::ControlModifier | Qt::Key_1);
  }
  Shortcut(Qt::ControlModifier | Qt::Key_3);
  screens::OrganizeTab* tab = organize_tab();
  // At most three Escapes are pressed to walk back from a shown bucket to the list; the assertion
  // after the loop catches a list still hidden.
  for (int i = 0; i < 3 && tab->list()->isHidden(); ++i) Key(Qt::Key_Escape);
  ASSERT_FALSE(tab->list()->isHidden());
  size_t row = 0;
  // The clicked row is the position of key in kOrganizeBucketKeys; for example, a key at index 2
  // clicks row 2.
  while (row < screens::kOrganizeBucketKeys.size() && screens::kOrganizeBucketKeys[row] != key)
    ++row;
  ASSERT_LT(row, screens::kOrganizeBucketKeys.size()) << "no bucket " << key;
  ClickRow(tab->list(), static_cast<int>(row));
  ASSERT_EQ(tab->shown_bucket(), tab->bucket(key));
}

void ScreensTest::Retype(QWidget* entry, const QString& text) {
  ActivateWindow();
  entry->setFocus(Qt::OtherFocusReason);
  ProcessEvents();
  Shortcut(Qt::ControlModifier | Qt::Key_A);
  Key(Qt::Key_Delete);
  if (!text.isEmpty()) Type(text);
}

void ScreensTest::OpenFromTree(widgets::CustomTree* tree, const std::string& group,
                               const std::string& id) {
  if (!tree->IsBranchOpen(group)) ClickNode(tree, group);
  ClickNode(tree, id);
}

void ScreensTest::OpenActionsBucket() {
  // Desktop uses the shortcut; other form factors select the tab directly and then process events.
  if (app().is_desktop()) {
    Shortcut(Qt::ControlModifier | Qt::Key_3);
  } else {
    app().SelectTab(shell::kOrganizeTab);
    ProcessEvents();
  }
  screens::OrganizeTab* tab = organize_tab();
  ASSERT_TRUE(tab->list()->isVisible());
  // Row 1 of the organize list is clicked, and the assertion below checks that it opened the
  // actions bucket.
  QModelIndex row = tab->list()->model()->index(1, 0);
  QTest::mouseClick(tab->list()->viewport(), Qt::LeftButton, {},
                    tab->list()->visualRect(row).center());
  ProcessEvents();
  ASSERT_TRUE(actions_bucket()->list_view()->isVisible());
}

void ScreensTest::OpenActionForm(const std::string& id) {
  widgets::CustomTree* tree = actions_bucket()->tree();
  ASSERT_TRUE(tree->SelectNode(id)) << "no row for " << id;
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    tree->visualRect(tree->IndexOf(id)).center());
  ProcessEvents();
  ASSERT_TRUE(actions_bucket()->detail_view()->isVisible());
}

std::vector<std::string> ScreensTest::ActionsInGroup(const std::string& title) {
  auto tree = model().GetOrganizeActionsTree();
  if (!tree) {
    ADD_FAILURE() << tree.error().Message();
    return {};
  }
  // The root node, keyed by the empty string, lists the group ids; a missing ChildIds counts as no
  // children.
  for (const std::string& group : tree->at("").ChildIds.value_or(std::vector<std::string>{})) {
    const auto& node = tree->at(group);
    // The first group with a matching title wins; when no group matches, the result is empty.
    if (node.Title == title) return node.ChildIds.value_or(std::vector<std::string>{});
  }
  return {};
}

}  // namespace tarnwick::testing
