// The projects bucket of the organize tab: the projects in two groups,
// active and inactive, with Add Project (Control+P) at the right of the
// list's back line. Its form adds a project or edits one (name and
// description) and lists the project's items with the icon of the tab that
// holds each; selecting one opens it there. Items are linked to projects
// from the item forms, and projects are deactivated in the weekly review.
//
// Save sends, in order and stopping at the first failure (shown in the
// error dialog; the form keeps what was typed):
//
//   form   case                                      commands
//   add    no project of that name                   create; describe (when
//                                                    a description is given)
//   add    a project of that name (case and blanks   describe the existing one
//          around the name ignored)                  (when the description is
//                                                    given and differs), with
//                                                    its version as read
//   edit   name changed (case counts)                rename
//   edit   description changed to a non-empty text   describe (version + 1
//                                                    after a rename)
//
// A project needs a name: an empty name is refused in the error dialog.
//
// Shortcuts: Control+P runs Add Project whenever the bucket has loaded or
// returned to its list, also over a form (it empties the form again); the
// edit form, opened from the tree, maps Control+S to Save; the entries of
// both forms save with Control+S themselves.
#ifndef TARNWICK_SCREENS_ORGANIZE_PROJECTS_H_
#define TARNWICK_SCREENS_ORGANIZE_PROJECTS_H_

#include <memory>
#include <optional>
#include <string>

#include "screens/organize_frame.h"
#include "screens/project_item_list.h"
#include "views/project_reflect_views.h"

namespace tarnwick::widgets {
class CustomButton;
class CustomEntry;
class CustomTextArea;
}  // namespace tarnwick::widgets

namespace tarnwick::screens {

class OrganizeProjectsBucket final : public TreeBucket<views::ProjectTreeNode> {
 public:
  enum class Mode { kAdd, kEdit };

  OrganizeProjectsBucket(shell::ScreenHost& app, widgets::Action back);

  // Reads the tree again, sets the title and maps Control+P to Add Project.
  void Reload() override;
  // Shows the project in the edit form.
  void OpenItem(const std::string& project_id) override;
  // Empties the form and shows it for a new project.
  void Add();
  void DropForm() override;

  Mode mode() const { return mode_; }
  const std::optional<views::ProjectTreeNode>& current_project() const { return current_; }
  widgets::CustomButton* add_button() const { return add_; }
  widgets::CustomButton* save_button() const { return save_; }
  widgets::CustomEntry* name_entry() const { return name_; }
  widgets::CustomTextArea* description_entry() const { return description_; }
  ProjectItemList* item_list() const { return items_; }

 private:
  Result<Nodes> ReadTree() override;
  void InstallListShortcuts() override;
  QWidget* MakeDetail();
  void Save();
  // Sends the commands of a save; false after the first failure.
  bool SendSave(const std::string& name, const std::string& description, Time now);
  void DetailBack();

  Mode mode_ = Mode::kAdd;
  std::optional<views::ProjectTreeNode> current_;
  std::shared_ptr<shell::ShortcutActions> list_shortcuts_;
  std::shared_ptr<shell::ShortcutActions> form_shortcuts_;
  widgets::CustomButton* add_;
  widgets::CustomButton* save_ = nullptr;
  widgets::CustomEntry* name_ = nullptr;
  widgets::CustomTextArea* description_ = nullptr;
  ProjectItemList* items_ = nullptr;
};

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_ORGANIZE_PROJECTS_H_
