/*
 * Builds the waiting-for bucket on the item-bucket frame. A contact entry joins the project row in
 * the form, and the tree and single items come from the model's delegate reads. Save hands
 * SaveWith a builder for one delegate-organize command. The builder gets the project id and time
 * from SaveWith and the item id and version from current_, so an item must be open.
 */
#include <memory>

#include "domain/commands.h"
#include "screens/organize_item_buckets.h"
#include "widgets/i18n.h"
#include "widgets/layout.h"

namespace tarnwick::screens {
namespace {

using widgets::Tr;

BucketTexts WaitingTexts() {
  return {
      .name = Tr("waiting-for", "Waiting For"),
      .icon = "delegate",
      .back_title = Tr("waiting-for", "Waiting For"),
      .title = Tr("organize.waiting.title", "Organize: Waiting For"),
      .groups = {{std::string(views::OrganizeWaitingUnorganizedNode.Id),
                  Tr("unorganized", "Unorganized")},
                 {std::string(views::OrganizeWaitingArrangedNode.Id), Tr("arranged", "Arranged")}},
      .tree_error = "failed to get waiting tree nodes",
      .read_error = "failed to get waiting item to organize: {}"};
}

}  // namespace

OrganizeWaitingBucket::OrganizeWaitingBucket(shell::ScreenHost& app, widgets::Action back)
    : ItemBucket(app, WaitingTexts(), std::move(back)) {
  contact_ = new widgets::CustomEntry();
  form()->SetFields(new widgets::FlexibleForm(
      false, {widgets::FlexibleForm::Row(Tr("project", "Project"), form()->project()),
              widgets::FlexibleForm::Row(Tr("contact", "Contact"), contact_)}));
  form()->AddInputs({contact_});
}

Result<OrganizeWaitingBucket::Nodes> OrganizeWaitingBucket::ReadTree() {
  return app_.model().GetOrganizeDelegateRecordTree();
}

Result<views::OrganizeDelegateItemDetailData> OrganizeWaitingBucket::ReadItem(
    const std::string& id) {
  return app_.model().GetOrganizeDelegateItem(id);
}

void OrganizeWaitingBucket::FillFields(const views::OrganizeDelegateItemDetailData& item) {
  // Only this bucket's own field is set here.
  contact_->SetText(Q(item.Contact));
}

void OrganizeWaitingBucket::Save() {
  SaveWith([this](const std::string& project_id, Time now) {
    auto command = std::make_unique<OrganizeDelegateItem>(NewBaseCommand());
    command->Id = current_->Id;
    TakeFormTexts(*form(), *command);
    // The contact as typed, blanks around it included.
    command->Contact = S(contact_->text());
    command->ProjectId = project_id;
    command->OrganizedAt = now;
    // This is the version as read when the item opened; it is not incremented here.
    command->OriginalVersion = current_->Version;
    return command;
  });
}

}  // namespace tarnwick::screens
