/*
 * Builds the maybe bucket on the item-bucket frame. A context entry joins the project row in the
 * form, and the tree and single items come from the model's maybe reads. Save hands SaveWith a
 * builder for one maybe-organize command. When an item is opened from elsewhere, OnOpened looks
 * for its group in the tree read last, reloads once if the group is not found, and opens that
 * branch.
 */
#include <algorithm>

#include "domain/commands.h"
#include "screens/organize_item_buckets.h"
#include "shell/config.h"
#include "widgets/i18n.h"
#include "widgets/layout.h"

namespace tarnwick::screens {
namespace {

using widgets::Tr;

// The groups pair the two tree node ids with their labels, unorganized first. read_error takes two
// {} values and send_error takes one.
BucketTexts MaybeTexts() {
  return {
      .name = Tr("maybe", "Maybe"),
      .icon = "maybe",
      .back_title = Tr("maybe", "Maybe"),
      .title = Tr("organize.maybe.title", "Organize: Maybe"),
      .groups = {{std::string(views::OrganizeMaybeUnorganizedNode.Id),
                  Tr("unorganized", "Unorganized")},
                 {std::string(views::OrganizeMaybeOrganizedNode.Id), Tr("organized", "Organized")}},
      .tree_error = "failed to get organize maybe nodes",
      .read_error = "failed to find organize maybe node: {}: {}",
      .send_error = "failed to send command: {}"};
}

}  // namespace

OrganizeMaybeBucket::OrganizeMaybeBucket(shell::ScreenHost& app, widgets::Action back)
    : ItemBucket(app, MaybeTexts(), std::move(back)) {
  context_ = new widgets::CustomEntry();
  form()->SetFields(new widgets::FlexibleForm(
      false, {widgets::FlexibleForm::Row(Tr("project", "Project"), form()->project()),
              widgets::FlexibleForm::Row(Tr("context", "Context"), context_)}));
  form()->AddInputs({context_});
}

Result<OrganizeMaybeBucket::Nodes> OrganizeMaybeBucket::ReadTree() {
  return app_.model().GetOrganizeMaybeRecordTree();
}

Result<views::OrganizeMaybeItemDetailData> OrganizeMaybeBucket::ReadItem(const std::string& id) {
  return app_.model().GetOrganizeMaybeItem(id);
}

// Returns the first group, in the map's key order, that lists the id either in the group node's
// ChildIds (when present) or among its records. An id in no group yields an empty string, which
// OnOpened treats as not found.
std::string OrganizeMaybeBucket::GetBranchNodeForId(const std::string& id) const {
  for (const auto& [group_id, group] : nodes_.groups()) {
    if (group.node.ChildIds &&
        std::ranges::find(*group.node.ChildIds, id) != group.node.ChildIds->end()) {
      return group_id;
    }
    // group.items holds indices into nodes_.records(), not ids, so each record is looked up by
    // index.
    for (const uint32_t at : group.items) {
      if (nodes_.records()[at].Id == id) return group_id;
    }
  }
  return {};
}

void OrganizeMaybeBucket::FillFields(const views::OrganizeMaybeItemDetailData& item) {
  context_->SetText(Q(item.Context));
}

void OrganizeMaybeBucket::OnOpened(const views::OrganizeMaybeItemDetailData& item) {
  // An item opened from elsewhere (search, the weekly review) is found in
  // its group after going back; a tree not read yet is read first.
  std::string group = GetBranchNodeForId(item.Id);
  // An empty group means the tree read last lacks the item, for example before the bucket was ever
  // loaded. One reload is tried; if the item is still missing, no branch opens.
  if (group.empty()) {
    Reload();
    group = GetBranchNodeForId(item.Id);
  }
  if (!group.empty()) tree_->OpenBranch(group);
}

void OrganizeMaybeBucket::Save() {
  // Outcome, description and action go in as typed, without trimming. The version is the one read
  // with current_, so an item must be open.
  SaveWith([this](const std::string& project_id, Time now) {
    // Due for review again after the interval of the settings.
    return std::make_unique<OrganizeMaybeItem>(NewOrganizeMaybeItemCommand(
        current_->Id, S(form()->outcome()->text()), S(form()->description()->Text()),
        S(form()->action()->Text()), current_->Version, now, project_id, S(context_->text()),
        app_.app_conf().GetReviewAfter(now)));
  });
}

}  // namespace tarnwick::screens
