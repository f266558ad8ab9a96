// The frame of the reflect views whose rows are a tree of groups (the daily
// next actions, the two history views); reflect_view.h has the frame.
//
// The rows are a read-model tree (views/tree.h): groups under the root,
// items under the groups. Only the groups that hold items are shown, each
// with the number of its items; "All clear" stands in place of the tree
// while there is none. Choosing a group opens or closes it, choosing an item
// opens its detail (OpenRow).
//
// A view derives from ReflectTreeView<Node>, says in GroupTitle and ItemRow
// what the rows show, and hands what its ReadRows reads to ShowNodes.
#ifndef TARNWICK_SCREENS_REFLECT_TREE_VIEW_H_
#define TARNWICK_SCREENS_REFLECT_TREE_VIEW_H_

#include <QLabel>
#include <QVBoxLayout>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "screens/reflect_view.h"
#include "shell/screen_host.h"
#include "views/tree.h"
#include "widgets/i18n.h"
#include "widgets/views.h"

namespace tarnwick::screens {

template <typename NodeType>
class ReflectTreeView : public ReflectViewFrame {
 public:
  using Node = NodeType;

  widgets::CustomTree* tree() const { return tree_; }

 protected:
  // `log_name` names the tree in the log lines: "failed to get reflect
  // <log_name> actions tree: <error>" when a read fails, "failed to find
  // <log_name> action node for tree update: <id>" when a row has no node.
  ReflectTreeView(const ReflectHost& host, ReflectViewSetup setup, std::string_view log_name)
      : ReflectViewFrame(host, std::move(setup)), log_name_(log_name) {
    tree_ = new widgets::CustomTree({
        .child_ids = [this](const std::string& id) { return ChildIds(id); },
        .is_branch =
            [this](const std::string& id) {
              if (id.empty()) return true;
              auto it = nodes_.find(id);
              return it != nodes_.end() && it->second.IsBranch;
            },
        .row = [this](const std::string& id, bool branch) { return Row(id, branch); },
    });
    QObject::connect(tree_, &widgets::CustomTree::NodeSelected, this,
                     [this](const std::string& id, bool branch) {
                       tree_->clearSelection();
                       if (branch) {
                         app().Unfocus();
                         tree_->ToggleBranch(id);
                       } else {
                         OpenRow(id);
                       }
                     });

    clear_view_ = new QWidget();
    auto* clear = new QVBoxLayout(clear_view_);
    clear->addStretch(1);
    auto* label = new QLabel(widgets::Tr("all-clear", "All clear"));
    label->setAlignment(Qt::AlignCenter);
    clear->addWidget(label);
    clear->addStretch(1);
    clear_view_->hide();
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(tree_, 1);
    column->addWidget(clear_view_, 1);
    SetListBody(body);
  }

  // The title of a group's row; its value is the number of its items.
  virtual QString GroupTitle(const Node& group) const = 0;
  // The row of an item.
  virtual widgets::RowData ItemRow(const Node& item) const = 0;

  // Keeps the nodes read and shows them, or "All clear"; true. When the read
  // failed, logs it and returns false: the rows stay as they were.
  bool ShowNodes(Result<views::Tree<Node>> nodes) {
    if (!nodes) {
      Logf("failed to get reflect {} actions tree: {}", log_name_, nodes.error().Message());
      return false;
    }
    nodes_ = std::move(*nodes);
    tree_->Reload();
    const bool empty = ChildIds(std::string()).empty();
    tree_->setVisible(!empty);
    clear_view_->setVisible(empty);
    return true;
  }

  // The items a group lists and their number: by default those of its
  // `ChildIds`. A view whose nodes hold only the root and the groups keeps
  // the items elsewhere, says here which ones a group lists, and finds an
  // item in FindItem when its row is drawn.
  virtual std::vector<std::string> GroupItems(const Node& group) const {
    return group.ChildIds ? *group.ChildIds : std::vector<std::string>{};
  }
  virtual std::size_t GroupSize(const Node& group) const {
    return group.ChildIds ? group.ChildIds->size() : 0;
  }
  // An item that is not among the nodes shown; null when there is none.
  virtual const Node* FindItem(const std::string& /*id*/) const { return nullptr; }

 private:
  std::vector<std::string> ChildIds(const std::string& id) const {
    auto it = nodes_.find(id);
    if (it == nodes_.end() || !it->second.ChildIds) return {};
    if (!id.empty()) return GroupItems(it->second);
    // Only the groups that hold items.
    std::vector<std::string> groups;
    for (const std::string& child : *it->second.ChildIds) {
      auto group = nodes_.find(child);
      if (group != nodes_.end() && group->second.ChildIds && GroupSize(group->second) > 0) {
        groups.push_back(child);
      }
    }
    return groups;
  }

  widgets::RowData Row(const std::string& id, bool branch) const {
    auto it = nodes_.find(id);
    const Node* found = it != nodes_.end() ? &it->second : FindItem(id);
    if (found == nullptr) {
      Logf("failed to find {} action node for tree update: {}", log_name_, id);
      return {};
    }
    const Node& node = *found;
    if (!branch) return ItemRow(node);
    return {.title = GroupTitle(node), .value = QString::number(GroupSize(node))};
  }

  std::string_view log_name_;
  views::Tree<Node> nodes_;
  widgets::CustomTree* tree_;
  QWidget* clear_view_;
};

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_REFLECT_TREE_VIEW_H_
