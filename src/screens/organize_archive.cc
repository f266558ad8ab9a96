/*
 * Builds the archive bucket of the organize tab on ItemBucket, with two groups, "Unarchived" and
 * "Archived", and a form whose only extra field is the project. Its tree and items come from the
 * read model. Save fills an OrganizeArchiveItem from the form's texts, the save time, the chosen
 * project and the version of the item as it was read.
 */
#include <memory>

#include "domain/commands.h"
#include "screens/organize_item_buckets.h"
#include "widgets/i18n.h"
#include "widgets/layout.h"

namespace tarnwick::screens {
namespace {

using widgets::Tr;

BucketTexts ArchiveTexts() {
  return {
      .name = Tr("archive", "Archive"),
      .icon = "archive",
      .back_title = Tr("archive", "Archive"),
      .title = Tr("organize.archive.title", "Organize Archive"),
      .groups = {{std::string(views::OrganizeArchiveUnarchivedNode.Id),
                  Tr("unarchived", "Unarchived")},
                 {std::string(views::OrganizeArchiveArchivedNode.Id), Tr("archived", "Archived")}},
      .tree_error = "failed to get archive tree nodes",
      .read_error = "failed to get archive item to organize: {}"};
}

}  // namespace

OrganizeArchiveBucket::OrganizeArchiveBucket(shell::ScreenHost& app, widgets::Action back)
    : ItemBucket(app, ArchiveTexts(), std::move(back)) {
  // Unlike the actions bucket, the form passes a fixed false in place of app_.is_desktop().
  form()->SetFields(new widgets::FlexibleForm(
      false, {widgets::FlexibleForm::Row(Tr("project", "Project"), form()->project())}));
}

Result<OrganizeArchiveBucket::Nodes> OrganizeArchiveBucket::ReadTree() {
  return app_.model().GetOrganizeArchiveRecordTree();
}

Result<views::OrganizeArchiveItemDetailData> OrganizeArchiveBucket::ReadItem(
    const std::string& id) {
  return app_.model().GetOrganizeArchiveItem(id);
}

void OrganizeArchiveBucket::Save() {
  SaveWith([this](const std::string& project_id, Time now) {
    auto command = std::make_unique<OrganizeArchiveItem>(NewBaseCommand());
    command->Id = current_->Id;
    TakeFormTexts(*form(), *command);
    command->OrganizedAt = now;
    command->ProjectId = project_id;
    // The version is the one read with the opened item, not a fresh read.
    command->OriginalVersion = current_->Version;
    return command;
  });
}

}  // namespace tarnwick::screens
