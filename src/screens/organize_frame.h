// The organize frame: what the six bucket screens of the organize tab share.
//
// The organize tab (organize_tab.h) shows a list of six buckets; choosing one
// shows that bucket's screen. A bucket screen is a list view (a back line
// over a tree of groups and entries) and, in its place, a detail form for
// one entry. The tab talks to a bucket only through OrganizeBucket.
//
// Three layers, each a base class to derive from:
//
//   BucketScreen              the widget: list view (back line + tree slot)
//                             and detail view stacked, one shown; window
//                             title; switching between the two views.
//   TreeBucket<Node>          + the tree over the record tree of the bucket's
//                             tree query: group labels, counts, opening a
//                             branch or an entry; Reload (= Load).
//   ItemBucket<Node, Detail>  + the item form (ItemForm): outcome,
//                             description, action, project, the bucket's
//                             own fields, "Move to ..." and Save; OpenItem,
//                             the save path, the back step of the form.
//
// The projects bucket derives from TreeBucket (it has its own form: build it
// and PlaceDetail it, switch with ShowList / ShowDetail, and override
// InstallListShortcuts for its Control+P); the five item buckets derive from
// ItemBucket. Each bucket is made by its line in MakeOrganizeBuckets
// (organize_buckets.cc).
//
// ---- Building an item bucket ----------------------------------------------
//
//   using Node = views::OrganizeDelegateItemNode;
//   using Detail = views::OrganizeDelegateItemDetailData;
//
//   class OrganizeWaitingBucket final : public ItemBucket<Node, Detail> {
//    public:
//     OrganizeWaitingBucket(shell::ScreenHost& app, widgets::Action back)
//         : ItemBucket(app, Texts(), std::move(back)) {
//       contact_ = new widgets::CustomEntry();
//       form()->SetFields(new widgets::FlexibleForm(false, {
//           widgets::FlexibleForm::Row(Tr("project", "Project"), form()->project()),
//           widgets::FlexibleForm::Row(Tr("contact", "Contact"), contact_)}));
//       form()->AddInputs({contact_});   // Control+S, the window's keys, Escape
//     }
//
//    private:
//     static BucketTexts Texts() {
//       return {.name = Tr("waiting-for", "Waiting For"), .icon = "delegate",
//               .back_title = Tr("waiting-for", "Waiting For"),
//               .title = Tr("organize.waiting.title", "Organize: Waiting For"),
//               .groups = {{std::string(views::OrganizeWaitingUnorganizedNode.Id),
//                           Tr("unorganized", "Unorganized")}, ...},
//               .tree_error = "failed to get waiting tree nodes",
//               .read_error = "failed to get waiting item to organize: {}"};
//     }
//     Result<Nodes> ReadTree() override { return app_.model().GetOrganizeDelegateRecordTree(); }
//     Result<Detail> ReadItem(const std::string& id) override {
//       return app_.model().GetOrganizeDelegateItem(id);
//     }
//     void FillFields(const Detail& item) override { contact_->SetText(Q(item.Contact)); }
//     void Save() override {
//       SaveWith([this](const std::string& project_id, Time now) {
//         auto c = std::make_unique<OrganizeDelegateItem>(NewBaseCommand());
//         c->Id = current_->Id;
//         c->Outcome = S(form()->outcome()->text());   // ... description, action
//         c->Contact = S(contact_->text());
//         c->ProjectId = project_id;
//         c->OrganizedAt = now;
//         c->OriginalVersion = current_->Version;
//         return c;   // std::unique_ptr<Command>
//       });
//     }
//     widgets::CustomEntry* contact_;
//   };
//
// and in OrganizeTab (organize_tab.cc) the line that builds it under its key.
//
// ---- What the frame does --------------------------------------------------
//
// Reload (also Load): reads the tree (ReadTree; a failure logs
// texts.tree_error and changes nothing), redraws it, sets the window title
// (title text, then the shown item's outcome) and clears the shortcut map
// (InstallListShortcuts: the projects bucket maps Control+P there).
//
// Tree rows: a fixed group (texts.groups) shows its label, any other node
// its Title (or Name); a group shows its number of children, an entry
// LeafValue() (none by default). Choosing a group opens or closes it;
// choosing an entry takes the focus from the window and runs OpenItem.
//
// OpenItem(id) of an item bucket, in order: ReadItem (a failure logs
// texts.read_error with the id: nothing changes); the projects for the
// project field (a failure logs "failed to get projects: <id>": nothing
// changes); the item becomes current_, its texts go into the form, then
// FillFields; the "Move to ..." choice is cleared; the form is shown;
// OnOpened; the shortcut map becomes {Control+S: Save}; the title gets the
// outcome; DetailBack is pushed on the current back stack. A bucket that
// needs another order overrides OpenItem and uses the same pieces.
//
// Save: the bucket's Save() collects its own fields and calls SaveWith(make),
// which sends the commands one after the other and stops at the first
// failure, showing it in the error dialog (commands already sent stay sent;
// the form stays open with everything as typed):
//   1. FindOrCreateProjectAndLinkItem (project_link.h) for the project field:
//      creates the project, unlinks from the previous project, links; an
//      emptied field unlinks from the previous project;
//   2. the bucket's command from make(project_id, now);
//   3. AfterCommand(): takes the focus from the window and runs DetailBack.
// "Move to ..." (bucket_select.h) takes the same road with a reclassify
// command and also ends in AfterCommand.
//
// DetailBack (back arrow, title, Escape, after a command): reads the tree
// again (Reload), shows the list, clears the shortcut map, pops the back
// stack, sets the title text alone, forgets current_. Override AfterCommand
// or DetailBack for a bucket whose order differs.
//
// Everything runs on the interface thread.
#ifndef TARNWICK_SCREENS_ORGANIZE_FRAME_H_
#define TARNWICK_SCREENS_ORGANIZE_FRAME_H_

#include <fmt/format.h>

#include <QIcon>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/time.h"
#include "screens/bucket_select.h"
#include "screens/screen_util.h"
#include "shell/navigation.h"
#include "shell/screen_host.h"
#include "views/read_model.h"
#include "views/record_tree.h"
#include "views/tree.h"
#include "widgets/entries.h"
#include "widgets/input.h"
#include "widgets/labels.h"
#include "widgets/layout.h"
#include "widgets/select.h"
#include "widgets/views.h"

class QHBoxLayout;
class QVBoxLayout;

namespace tarnwick {
class Command;
}
namespace tarnwick::screens {

// The interface through which the organize tab reaches a bucket screen.
class OrganizeBucket {
 public:
  virtual ~OrganizeBucket() = default;
  // The widget the tab places, shows and hides.
  virtual QWidget* GetContainer() = 0;
  virtual QIcon GetIcon() const = 0;
  // The translated name shown in the bucket list.
  virtual QString GetName() const = 0;
  // Brings the screen up to date when the tab shows it.
  virtual void Load() = 0;
  // Shows the detail form of the entry with this identifier.
  virtual void OpenItem(const std::string& id) = 0;
  // Puts the list view in place of an open form and forgets its entry,
  // without a back step: for the tab, which starts its back stack anew when
  // it opens an item in another bucket.
  virtual void DropForm() = 0;
};

// Fixed group identifiers of a bucket's tree to their translated labels.
using GroupLabels = std::map<std::string, QString, std::less<>>;

// A bucket's own texts.
struct BucketTexts {
  QString name;        // GetName: the bucket list row
  std::string icon;    // GetIcon: the icon registry's name
  QString back_title;  // title of both back lines; the form's own option name in "Move to ..."
  QString title;       // the window title text (after "Tarnwick")
  GroupLabels groups;  // labels of the tree's fixed groups
  // Log lines: the tree query failed (no arguments); the detail query
  // failed (the item identifier for the first "{}", the cause for a second
  // one where the line has it); the form's command failed (the cause as
  // "{}"; no line when empty).
  std::string tree_error;
  std::string read_error;
  std::string send_error{};
};

// The widget of a bucket screen: the list view (back line, then the tree)
// and the detail view in one place, one of them shown.
class BucketScreen : public QWidget, public OrganizeBucket {
  Q_OBJECT
 public:
  QWidget* GetContainer() override { return this; }
  QIcon GetIcon() const override;
  QString GetName() const override { return texts_.name; }

  const BucketTexts& texts() const { return texts_; }
  widgets::BackLine* list_back_line() const { return list_back_line_; }
  QWidget* list_view() const { return list_view_; }
  QWidget* detail_view() const { return detail_view_; }

 protected:
  // `back` returns to the bucket list (the tab's back action); `trailing`
  // goes at the right end of the list view's back line (may be null).
  BucketScreen(shell::ScreenHost& app, BucketTexts texts, widgets::Action back,
               QWidget* trailing = nullptr);

  // Places the tree below the list view's back line (once).
  void PlaceTree(QWidget* tree);
  // Places the detail view, hidden (once).
  void PlaceDetail(QWidget* detail);
  void ShowList();
  void ShowDetail();
  // Sets the window title: the bucket's title text, then `suffix` (none
  // when empty).
  void SetWindowTitle(const QString& suffix = {});

  shell::ScreenHost& app_;
  BucketTexts texts_;

 private:
  QVBoxLayout* list_column_;
  widgets::BackLine* list_back_line_;
  QWidget* list_view_;
  QWidget* detail_view_ = nullptr;
};

// The title field of a tree node: `Title`, or `Name` in the project trees.
template <typename Node>
const std::string& NodeTitle(const Node& node) {
  if constexpr (requires { node.Title; }) {
    return node.Title;
  } else {
    return node.Name;
  }
}

// A bucket screen whose list view is the tree of a record tree
// (views/record_tree.h): the records as the view database keeps them, read
// again without a copy.
template <typename Node>
class TreeBucket : public BucketScreen {
 public:
  using Nodes = views::RecordTree<Node>;

  void Load() override { Reload(); }
  // Reads the tree again; see the top of this file.
  virtual void Reload();

  const Nodes& nodes() const { return nodes_; }
  widgets::CustomTree* tree() const { return tree_; }

 protected:
  TreeBucket(shell::ScreenHost& app, BucketTexts texts, widgets::Action back,
             QWidget* trailing = nullptr);

  // The bucket's tree query.
  virtual Result<Nodes> ReadTree() = 0;
  // The value of an entry's row; none by default.
  virtual QString LeafValue(const Node& /*node*/) const { return {}; }
  // What follows the title text in the window title after a reload: the
  // shown item's outcome, none by default.
  virtual QString CurrentTitle() const { return {}; }
  // The shortcut map after a reload: empty by default.
  virtual void InstallListShortcuts() { app_.shortcut_map().Clear(); }

  widgets::RowData Row(const std::string& id, bool branch) const;
  void OnNodeSelected(const std::string& id, bool branch);

  Nodes nodes_;
  widgets::CustomTree* tree_;
};

// The detail form of an item bucket, top to bottom: a back line; the
// outcome; description and action sharing the height left; the bucket's
// labelled fields (SetFields; they hold project() among them); a row with
// the "Move to ..." select at the left end and Save at the right end.
class ItemForm final : public QWidget {
  Q_OBJECT
 public:
  // `back_title` titles the back line whose arrow and title run `back`.
  ItemForm(shell::ScreenHost& app, const QString& back_title, widgets::Action back,
           QWidget* parent = nullptr);

  widgets::CustomEntry* outcome() const { return outcome_; }
  widgets::CustomTextArea* description() const { return description_; }
  widgets::CustomTextArea* action() const { return action_; }
  widgets::CustomSelectEntry* project() const { return project_; }
  widgets::CustomButton* save_button() const { return save_; }
  widgets::CustomSelect* bucket_select() const { return bucket_select_; }
  widgets::BackLine* back_line() const { return back_line_; }

  // Places the bucket's labelled fields (once).
  void SetFields(widgets::FlexibleForm* fields);
  // Places the "Move to ..." select (once).
  void SetBucketSelect(widgets::CustomSelect* select);
  // Gives the inputs Control+S (Save); to the inputs of `window_keys` also
  // the window's global shortcuts, and to `escape` the Escape back step.
  // The form's own four inputs have all three from the start.
  void AddInputs(const std::vector<widgets::Shortcuttable*>& save,
                 const std::vector<widgets::Shortcuttable*>& window_keys,
                 const std::vector<widgets::Inputable*>& escape);
  template <typename Input>
  void AddInputs(std::initializer_list<Input*> inputs) {
    std::vector<widgets::Shortcuttable*> keys(inputs.begin(), inputs.end());
    AddInputs(keys, keys, std::vector<widgets::Inputable*>(inputs.begin(), inputs.end()));
  }

  // Puts the texts into the three entries.
  void SetTexts(const std::string& outcome, const std::string& description,
                const std::string& action);
  // Empties the project field and fills its options from the projects;
  // its text becomes the name of the project `project_id` (empty when
  // none). False after a failed read, which is logged with `item_id`.
  bool LoadProjects(const views::ReadModel& model, const std::string& project_id,
                    const std::string& item_id);
  // What "Move to ..." carries for the item.
  ItemBucketContent Content(const std::string& id, const std::string& project_id, int64_t version,
                            Time now) const;

 private:
  // Orders the Tab chain as the form reads: the texts, the fields, then the
  // bottom row (fields and the bucket select are given after the rest).
  void OrderTabs();

  shell::ScreenHost& app_;
  widgets::BackLine* back_line_;
  widgets::CustomEntry* outcome_;
  widgets::CustomTextArea* description_;
  widgets::CustomTextArea* action_;
  widgets::CustomSelectEntry* project_;
  widgets::CustomButton* save_;
  widgets::CustomSelect* bucket_select_ = nullptr;
  widgets::FlexibleForm* fields_ = nullptr;
  QVBoxLayout* fields_slot_;
  QHBoxLayout* bottom_row_;
};

// A bucket of items: the tree, and the item form for one of them. `Detail`
// is the bucket's detail record (Id, Outcome, Description, Action,
// ProjectId, Version).
template <typename Node, typename Detail>
class ItemBucket : public TreeBucket<Node> {
 public:
  using Nodes = typename TreeBucket<Node>::Nodes;

  void OpenItem(const std::string& id) override;
  void DropForm() override;

  const std::optional<Detail>& current_item() const { return current_; }
  ItemForm* form() const { return form_; }

 protected:
  ItemBucket(shell::ScreenHost& app, BucketTexts texts, widgets::Action back,
             QWidget* trailing = nullptr);

  // The bucket's detail query.
  virtual Result<Detail> ReadItem(const std::string& id) = 0;
  // Puts the bucket's own fields of the item into the form.
  virtual void FillFields(const Detail& /*item*/) {}
  // After the form was shown for the item (a bucket may move the focus).
  virtual void OnOpened(const Detail& /*item*/) {}
  // Save: collect the bucket's fields and call SaveWith.
  virtual void Save() = 0;
  // After a successful Save or "Move to ...".
  virtual void AfterCommand();
  // The form's back step; see the top of this file.
  virtual void DetailBack();

  // The save path: project, then the command that `make` builds from the
  // project identifier and the time of the save; AfterCommand on success.
  // False after the first failure, which the error dialog shows.
  using CommandMaker =
      std::function<std::unique_ptr<Command>(const std::string& project_id, Time now)>;
  bool SaveWith(const CommandMaker& make);

  QString CurrentTitle() const override { return current_ ? Q(current_->Outcome) : QString(); }

  std::optional<Detail> current_;
  ItemForm* form_;
  std::shared_ptr<shell::ShortcutActions> form_shortcuts_;
};

// The frame's non-template steps.
namespace frame {
// Sends the project commands and the command; shows the first failure. A
// failed command is logged first with `send_error` when that is not empty.
bool SaveItem(shell::ScreenHost& app, ItemForm& form, const std::string& item_id,
              const std::string& previous_project_id,
              const std::function<std::unique_ptr<Command>(const std::string&, Time)>& make,
              const std::string& send_error);
}  // namespace frame

// ---- template bodies ----

template <typename Node>
TreeBucket<Node>::TreeBucket(shell::ScreenHost& app, BucketTexts texts, widgets::Action back,
                             QWidget* trailing)
    : BucketScreen(app, std::move(texts), std::move(back), trailing) {
  tree_ = new widgets::CustomTree({
      .child_ids = [this](const std::string& id) { return nodes_.ChildIds(id); },
      .is_branch = [this](const std::string& id) { return nodes_.IsGroup(id); },
      .row = [this](const std::string& id, bool branch) { return Row(id, branch); },
  });
  QObject::connect(tree_, &widgets::CustomTree::NodeSelected, this,
                   [this](const std::string& id, bool branch) { OnNodeSelected(id, branch); });
  PlaceTree(tree_);
}

template <typename Node>
widgets::RowData TreeBucket<Node>::Row(const std::string& id, bool branch) const {
  const Node* node = nodes_.Find(id);
  if (node == nullptr) {
    Logf("failed to find node: {}", id);
    return {};
  }
  widgets::RowData row;
  auto label = texts_.groups.find(id);
  row.title = label != texts_.groups.end() ? label->second : Q(NodeTitle(*node));
  if (branch) {
    row.value = QString::number(nodes_.ChildCount(id));
  } else {
    row.value = LeafValue(*node);
  }
  return row;
}

template <typename Node>
void TreeBucket<Node>::OnNodeSelected(const std::string& id, bool branch) {
  tree_->clearSelection();
  if (branch) {
    tree_->ToggleBranch(id);
    return;
  }
  app_.Unfocus();
  this->OpenItem(id);
}

template <typename Node>
void TreeBucket<Node>::Reload() {
  auto read = ReadTree();
  if (!read) {
    Log(texts_.tree_error);
    return;
  }
  nodes_ = std::move(*read);
  tree_->Reload();
  SetWindowTitle(CurrentTitle());
  InstallListShortcuts();
}

template <typename Node, typename Detail>
ItemBucket<Node, Detail>::ItemBucket(shell::ScreenHost& app, BucketTexts texts,
                                     widgets::Action back, QWidget* trailing)
    : TreeBucket<Node>(app, std::move(texts), std::move(back), trailing) {
  form_ = new ItemForm(app, this->texts_.back_title, [this] { DetailBack(); });
  form_->SetBucketSelect(NewBucketSelect(
      this->texts_.back_title, app,
      [this]() -> std::optional<ItemBucketContent> {
        if (!current_) return std::nullopt;
        return form_->Content(current_->Id, current_->ProjectId, current_->Version,
                              this->app_.Now());
      },
      [this] { AfterCommand(); }));
  form_shortcuts_ = ShortcutActionsOf({{Ctrl(Qt::Key_S), form_->save_button()}});
  QObject::connect(form_->save_button(), &QAbstractButton::clicked, this, [this] { Save(); });
  QObject::connect(form_->outcome(), &QLineEdit::textChanged, this,
                   [this](const QString& text) { this->SetWindowTitle(text); });
  this->PlaceDetail(form_);
}

template <typename Node, typename Detail>
void ItemBucket<Node, Detail>::OpenItem(const std::string& id) {
  auto read = ReadItem(id);
  if (!read) {
    Logf(fmt::runtime(this->texts_.read_error), id, read.error().Message());
    return;
  }
  if (!form_->LoadProjects(this->app_.model(), read->ProjectId, id)) return;
  current_ = std::move(*read);
  form_->SetTexts(current_->Outcome, current_->Description, current_->Action);
  FillFields(*current_);
  form_->bucket_select()->ClearSelected();
  // The form shows before it may give a field the focus (OnOpened); the
  // list hides after.
  this->detail_view()->show();
  OnOpened(*current_);
  this->ShowDetail();
  this->app_.shortcut_map().Set(form_shortcuts_, form_);
  this->SetWindowTitle(Q(current_->Outcome));
  if (shell::Backstack* stack = this->app_.backstack()) stack->Push([this] { DetailBack(); });
}

template <typename Node, typename Detail>
void ItemBucket<Node, Detail>::DropForm() {
  this->ShowList();
  current_.reset();
}

template <typename Node, typename Detail>
bool ItemBucket<Node, Detail>::SaveWith(const CommandMaker& make) {
  if (!current_) return false;
  if (!frame::SaveItem(this->app_, *form_, current_->Id, current_->ProjectId, make,
                       this->texts_.send_error)) {
    return false;
  }
  AfterCommand();
  return true;
}

template <typename Node, typename Detail>
void ItemBucket<Node, Detail>::AfterCommand() {
  this->app_.Unfocus();
  DetailBack();
}

template <typename Node, typename Detail>
void ItemBucket<Node, Detail>::DetailBack() {
  this->Reload();
  this->ShowList();
  this->app_.shortcut_map().Clear();
  if (shell::Backstack* stack = this->app_.backstack()) stack->Pop();
  this->SetWindowTitle();
  current_.reset();
}

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_ORGANIZE_FRAME_H_
