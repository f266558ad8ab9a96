/*
 * Builds the projects bucket on the tree-bucket frame: a project list with an Add button on its
 * back line, and a form with name, description, the project's item list and Save. Add and OpenItem
 * share that form and are told apart by mode_ and current_. Each pushes one back step only when
 * the form was hidden. DetailBack reverses this: it shows the list, sets the list shortcuts again,
 * pops the step and clears current_. Save trims both texts, sends them through SendSave, then
 * rereads the tree and returns to the list.
 */
#include "screens/organize_projects.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "domain/commands.h"
#include "domain/ids.h"
#include "screens/project_link.h"
#include "shell/navigation.h"
#include "widgets/entries.h"
#include "widgets/focus_moves.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/labels.h"
#include "widgets/layout.h"

namespace tarnwick::screens {
namespace {

using widgets::Tr;

// read_error stays empty because projects open through OpenItem, which logs its own messages.
BucketTexts ProjectsTexts() {
  return {.name = Tr("projects", "Projects"),
          .icon = "project",
          .back_title = Tr("projects", "Projects"),
          .title = Tr("organize.projects.title", "Organize: Projects"),
          .groups = {{std::string(views::ProjectTreeActiveNode.Id), Tr("active", "Active")},
                     {std::string(views::ProjectTreeInactiveNode.Id), Tr("inactive", "Inactive")}},
          .tree_error = "failed to get organize project tree",
          .read_error = {}};
}

widgets::CustomButton* NewAddButton(shell::ScreenHost& app) {
  return new widgets::CustomButton(
      app.ShortcutLabel(Tr("organize.projects.add", "Add Project"), 'p'));
}

QString ProjectTitle(const std::string& name) {
  return Tr("organize.project.title", "Organize: Project") + QStringLiteral(": ") + Q(name);
}

}  // namespace

OrganizeProjectsBucket::OrganizeProjectsBucket(shell::ScreenHost& app, widgets::Action back)
    : TreeBucket(app, ProjectsTexts(), std::move(back), NewAddButton(app)) {
  // Trailing() is the widget passed to TreeBucket by NewAddButton, so the static_cast holds. add_
  // must be set before the shortcut map on the next lines uses it.
  add_ = static_cast<widgets::CustomButton*>(list_back_line()->Trailing());
  add_->SetAction([this] { Add(); });
  list_shortcuts_ = ShortcutActionsOf({{Ctrl(Qt::Key_P), add_}});
  PlaceDetail(MakeDetail());
  // save_ exists only after MakeDetail has run, so form_shortcuts_ must be built after
  // PlaceDetail.
  form_shortcuts_ = ShortcutActionsOf({{Ctrl(Qt::Key_S), save_}});
}

QWidget* OrganizeProjectsBucket::MakeDetail() {
  auto* detail = new QWidget();
  auto* back_line = new widgets::BackLine(
      Tr("projects", "Projects"), [this] { DetailBack(); }, nullptr);
  name_ = new widgets::CustomEntry();
  name_->setPlaceholderText(Tr("project.name.placeholder", "Outcome vision?"));
  name_->setAccessibleName(Tr("project.name", "Project name"));
  name_->SetMaxChars(kMaxOutcomeChars);
  // Each keystroke retitles the window with the typed name. This also happens while adding, before
  // anything is saved.
  connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
    app_.SetTitle({Tr("organize.projects.title", "Organize: Projects"), text});
  });
  description_ = new widgets::CustomTextArea();
  description_->setPlaceholderText(
      Tr("project.description.placeholder", "Defining purpose and principles?"));
  description_->SetMaxChars(kMaxDescriptionChars);
  NameTextFields(nullptr, description_, nullptr);
  items_ = new ProjectItemList(app_);
  save_ =
      new widgets::CustomButton(app_.ShortcutLabel(Tr("save", "Save"), 's'), [this] { Save(); });
  save_->setIcon(widgets::Icon("save"));
  widgets::SetImportance(save_, widgets::Importance::kHigh);

  // Control+S on either entry presses save_ whatever map is installed, which is how the add form
  // saves without form_shortcuts_.
  AddButtonShortcuts({name_, description_}, {{Ctrl(Qt::Key_S), save_}});
  app_.AddGlobalShortcuts({name_, description_});
  app_.AddEscapeHandler({name_, description_});

  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  bottom->addWidget(save_);
  auto* column = new QVBoxLayout(detail);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(back_line);
  column->addWidget(name_);
  // Only the description gets stretch 1, so it takes the spare height.
  column->addWidget(description_, 1);
  column->addWidget(items_);
  column->addLayout(bottom);
  return detail;
}

Result<OrganizeProjectsBucket::Nodes> OrganizeProjectsBucket::ReadTree() {
  return app_.model().GetProjectRecordTree();
}

void OrganizeProjectsBucket::InstallListShortcuts() {
  // Control+P (Add Project) in every state: a reload maps it also while a
  // form is shown.
  app_.shortcut_map().Set(list_shortcuts_, this);
}

void OrganizeProjectsBucket::Reload() {
  Logf("reload: {}", S(texts_.name));
  auto read = ReadTree();
  // A failed read logs and returns before nodes_, the title or the shortcuts change.
  if (!read) {
    Log(texts_.tree_error);
    return;
  }
  nodes_ = std::move(*read);
  tree_->Reload();
  if (current_) {
    app_.SetTitle({ProjectTitle(current_->Name)});
  } else {
    SetWindowTitle();
  }
  InstallListShortcuts();
}

void OrganizeProjectsBucket::Add() {
  // Read before show(), so a second Add over an open form pushes no extra back step.
  bool shown = !detail_view()->isHidden();
  mode_ = Mode::kAdd;
  // kAdd together with an empty current_ sends the next Save down SendSave's add path.
  current_.reset();
  name_->clear();
  description_->SetText(QString());
  items_->Clear();
  // The title and the shortcut map stay as the list set them: Control+P
  // empties the form again, and the entries save with Control+S.
  // The form shows, its name field takes the focus, then the list hides.
  detail_view()->show();
  widgets::FocusIfShown(name_);
  ShowDetail();
  if (shown) return;
  if (shell::Backstack* stack = app_.backstack()) stack->Push([this] { DetailBack(); });
}

void OrganizeProjectsBucket::OpenItem(const std::string& project_id) {
  Logf("open project: {}", project_id);
  auto project = app_.model().GetProject(project_id, app_.Now());
  if (!project) {
    Logf("failed to get organize project: {}: {}", project_id, project.error().Message());
    Logf("failed to find project: {}", project_id);
    return;
  }
  // A project without Items loads an empty list.
  items_->LoadItems(project->Items ? *project->Items : views::ProjectItemTimes{});
  // As in Add, this is read before ShowDetail, so reopening from an open form pushes no second
  // back step.
  bool shown = !detail_view()->isHidden();
  current_ = std::move(*project);
  mode_ = Mode::kEdit;
  name_->SetText(Q(current_->Name));
  description_->SetText(Q(current_->Description));
  ShowDetail();
  // Unlike Add, the edit form sets form_shortcuts_ in the map. DetailBack and Reload set the list
  // map again.
  app_.shortcut_map().Set(form_shortcuts_, this);
  app_.SetTitle({ProjectTitle(current_->Name)});
  if (shown) return;
  if (shell::Backstack* stack = app_.backstack()) stack->Push([this] { DetailBack(); });
}

// The tab calls this on the other buckets before clearing its back stack. Because of that, no back
// step is popped here and the title is left alone.
void OrganizeProjectsBucket::DropForm() {
  ShowList();
  current_.reset();
}

void OrganizeProjectsBucket::Save() {
  // Trimming makes a name of only blanks count as empty, so it is refused before any command is
  // sent.
  std::string name = TrimmedText(S(name_->text()));
  std::string description = TrimmedText(S(description_->Text()));
  if (name.empty()) {
    app_.ShowError(Error(S(Tr("organize.projects.name-missing", "a project needs a name"))));
    return;
  }
  // On a failed send nothing is reset: the typed texts and current_ stay as they are for another
  // Save.
  if (!SendSave(name, description, app_.Now())) return;
  // current_ is cleared before Reload so the title falls back to the bucket's title rather than
  // the project's.
  current_.reset();
  Reload();
  DetailBack();
}

bool OrganizeProjectsBucket::SendSave(const std::string& name, const std::string& description,
                                      Time now) {
  // Used by both paths. The caller passes the version the project has at that moment.
  auto describe = [&](const std::string& id, int64_t version) {
    OrganizeProjectDescribe command{NewBaseCommand()};
    command.Id = id;
    command.Description = description;
    command.DescribedAt = now;
    command.OriginalVersion = version;
    return app_.Send(command);
  };

  if (mode_ == Mode::kEdit && current_) {
    // What was sent stays noted, so that saving again after a failure sends
    // only the rest, with the right version.
    if (name != current_->Name) {
      OrganizeProjectRename command{NewBaseCommand()};
      command.Id = current_->Id;
      command.Name = name;
      command.RenamedAt = now;
      command.OriginalVersion = current_->Version;
      if (!app_.Send(command)) return false;
      current_->Name = name;
      ++current_->Version;
    }
    // An emptied description is never sent, so clearing the text keeps the old description. Worked
    // example: a project read at version 3 sends rename with 3, then describe with 4.
    if (!description.empty() && description != current_->Description) {
      if (!describe(current_->Id, current_->Version)) return false;
      current_->Description = description;
      ++current_->Version;
    }
    return true;
  }

  // A new project, unless one of that name exists: then no second project
  // is made and the description goes to the existing one, with the version
  // it has.
  auto existing = app_.model().GetProjectByName(name);
  // A failed lookup stops the save and is shown. A successful one holds an optional that is empty
  // when no project has the name.
  if (!existing) {
    app_.ShowError(existing.error());
    return false;
  }
  if (existing->has_value()) {
    const views::OrganizeProjectDetailData& project = **existing;
    // A matching name without a new description sends nothing and still counts as saved.
    if (description.empty() || description == project.Description) return true;
    return describe(project.Id, project.Version);
  }
  OrganizeProjectCreate create{NewBaseCommand()};
  // The id is made here, so the describe that follows can name the new project at version 0
  // without reading it back.
  create.Id = NewId();
  create.Name = name;
  create.CreatedAt = now;
  if (!app_.Send(create)) return false;
  if (description.empty()) return true;
  return describe(create.Id, 0);
}

// Pops exactly one back step, matching the one Add or OpenItem pushed when the form first showed.
void OrganizeProjectsBucket::DetailBack() {
  ShowList();
  app_.shortcut_map().Set(list_shortcuts_, this);
  if (shell::Backstack* stack = app_.backstack()) stack->Pop();
  SetWindowTitle();
  current_.reset();
}

}  // namespace tarnwick::screens
