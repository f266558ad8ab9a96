// Tree results over the records read in place.
//
// A tree query (tree.h) copies every record of its bucket into a map of
// nodes; a screen that reads it again copies them all again and frees the
// copies it held. At a hundred thousand items that was most of a reload. A
// RecordTree is the same answer without a copy of a record: it holds the
// bucket's records as the view database hands them out (shared, immutable,
// in key order; store/decoded_record.h) and beside them the root and the
// groups, each group listing its records by their positions.
//
//   RecordTree<Node> tree = Must(model.GetOrganizeActionsRecordTree());
//   for (const std::string& id : tree.ChildIds(""))        // the groups
//     const Node* group = tree.Find(id);
//   const Node* node = tree.Find(id);                       // a group, else a leaf
//
// A RecordTree holds what the query's map holds, and ToTree makes that map
// of it:
//  - the root under the empty identifier, each group under its own;
//  - a leaf for every record put into the tree, under its identifier; of
//    records that share an identifier (damaged data only: they are stored
//    under other keys than their own) the last in key order; a group wins
//    over a leaf of its identifier;
//  - a group's children: the identifiers in its node's `ChildIds` (the
//    root's groups), then those of the records it lists, in their order.
// The leaves are the stored records as they are. A screen tells a group by
// the tree (IsGroup) and reads a group's children from the tree (ChildIds),
// never from a record's own group flag or `ChildIds`; ToTree makes the
// leaves plain leaves (MakeLeaf), as the map has them.
//
// RecordTreeBuilder builds one with the steps of TreeBuilder, over the
// records' positions instead of copies; one pass over the records places
// each of them.
#ifndef TARNWICK_VIEWS_RECORD_TREE_H_
#define TARNWICK_VIEWS_RECORD_TREE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/decoded_record.h"
#include "views/sorting.h"
#include "views/tree.h"

namespace tarnwick::views {

template <typename Node>
class RecordTree {
 public:
  // The root or a group: its node, and the positions of the records it
  // lists after the identifiers of its node's `ChildIds`.
  struct Group {
    Node node{};
    std::vector<uint32_t> items{};
  };
  using Groups = std::map<std::string, Group, std::less<>>;

  RecordTree() = default;
  RecordTree(store::SharedRecords<Node> records, Groups groups, std::vector<bool> leaf,
             bool contested)
      : records_(std::move(records)),
        groups_(std::move(groups)),
        leaf_(std::move(leaf)),
        contested_(contested) {}

  const store::SharedRecords<Node>& records() const { return records_; }
  // The root (under the empty identifier) and the groups.
  const Groups& groups() const { return groups_; }
  // Whether the record at `at` is the leaf of its identifier.
  bool IsLeaf(std::size_t at) const { return leaf_[at]; }

  // The root or the group under `id`, or null.
  const Group* FindGroup(std::string_view id) const {
    auto it = groups_.find(id);
    return it == groups_.end() ? nullptr : &it->second;
  }
  Group* FindGroup(std::string_view id) {
    auto it = groups_.find(id);
    return it == groups_.end() ? nullptr : &it->second;
  }
  bool IsGroup(std::string_view id) const { return FindGroup(id) != nullptr; }

  // The leaf under `id`, or null.
  const Node* FindLeaf(std::string_view id) const {
    // Records are stored under their identifiers, in key order.
    const std::size_t low = records_.LowerBound(id);
    if (low < records_.size() && leaf_[low] && records_[low].Id == id) return &records_[low];
    if (!contested_) return nullptr;
    // A record stored under another key than its identifier (damaged data).
    for (std::size_t i = records_.size(); i-- > 0;) {
      if (leaf_[i] && records_[i].Id == id) return &records_[i];
    }
    return nullptr;
  }

  // The node under `id` as the map has it: the root or a group, else a
  // leaf; null when there is none.
  const Node* Find(std::string_view id) const {
    if (const Group* group = FindGroup(id)) return &group->node;
    return FindLeaf(id);
  }

  // The identifiers of the children of the root or a group; none for a
  // leaf or an unknown identifier.
  std::vector<std::string> ChildIds(std::string_view id) const {
    std::vector<std::string> ids;
    const Group* group = FindGroup(id);
    if (group == nullptr) return ids;
    ids.reserve(ChildCount(*group));
    if (group->node.ChildIds) ids = *group->node.ChildIds;
    for (const uint32_t at : group->items) ids.push_back(records_[at].Id);
    return ids;
  }
  std::size_t ChildCount(std::string_view id) const {
    const Group* group = FindGroup(id);
    return group == nullptr ? 0 : ChildCount(*group);
  }
  static std::size_t ChildCount(const Group& group) {
    return (group.node.ChildIds ? group.node.ChildIds->size() : 0) + group.items.size();
  }

 private:
  store::SharedRecords<Node> records_;
  Groups groups_;
  std::vector<bool> leaf_;
  // Whether a record put into the tree is stored under another key than its
  // identifier.
  bool contested_ = false;
};

// Builds a RecordTree over `records` (a whole bucket in key order) with the
// steps of TreeBuilder (tree.h): groups are nodes of the tree's type, added
// under the root or made on first sight; records are put in by position.
template <typename Node>
class RecordTreeBuilder {
 public:
  using Group = typename RecordTree<Node>::Group;

  RecordTreeBuilder(store::SharedRecords<Node> records, Node root)
      : records_(std::move(records)), put_(records_.size(), false) {
    if (!root.ChildIds) root.ChildIds = std::vector<std::string>{};
    root.Id = std::string(kRootId);
    root_ = &groups_[std::string(kRootId)];
    root_->node = std::move(root);
  }

  std::size_t size() const { return records_.size(); }
  const Node& Record(std::size_t at) const { return records_[at]; }

  Node& Root() { return root_->node; }

  // Adds a group and lists it under the root, after the groups added so far.
  // The group stays valid until Build.
  Group& AddGroup(Node group) {
    std::string id = group.Id;
    AppendChild(root_->node, id);
    Group& added = groups_[std::move(id)];
    added = Group{.node = std::move(group)};
    return added;
  }

  Group* FindGroup(std::string_view id) {
    if (id == kRootId) return nullptr;
    auto it = groups_.find(id);
    return it == groups_.end() ? nullptr : &it->second;
  }

  // The group named by a text: made on first sight with `make(id)` (by
  // default GroupNode(id, id)) and listed under the root at that moment.
  // `id` must not be empty.
  Group& GroupFor(std::string_view id) {
    return GroupFor(id, [](std::string_view text) { return GroupNode<Node>(text, text); });
  }
  template <typename Make>
  Group& GroupFor(std::string_view id, Make make) {
    if (Group* found = FindGroup(id)) return *found;
    return AddGroup(make(id));
  }

  // Puts the record at `at` into the tree in no group. A record without
  // identifier would take the root's place and is left out.
  void AddLeaf(std::size_t at) {
    if (records_[at].Id.empty()) return;
    put_[at] = true;
  }

  // Puts the record at `at` into the tree and lists it in `group`, unless
  // its identifier names a group already made or the root (TreeBuilder's
  // rule, so that a walk down from the root always ends).
  void AddLeaf(std::size_t at, Group& group) {
    const std::string& id = records_[at].Id;
    if (id.empty()) return;
    if (FindGroup(id) == nullptr) group.items.push_back(static_cast<uint32_t>(at));
    put_[at] = true;
  }

  // Lists the record at `at`, put into the tree before, in `group`.
  void Append(Group& group, std::size_t at) { group.items.push_back(static_cast<uint32_t>(at)); }

  // Sorts the records `group` lists by `key(record)` under `less`, as
  // SortByKey does (not stable).
  template <typename KeyFn, typename Less = std::less<>>
  void SortItems(Group& group, KeyFn key, Less less = {}) {
    SortByKey(
        group.items, [&](uint32_t at) { return key(records_[at]); }, less);
  }

  RecordTree<Node> Build() && {
    // Of the records put in that share an identifier, the last is the leaf;
    // an identifier a group has is the group's. Sharing needs a record stored
    // under another key than its identifier.
    std::vector<bool> leaf = std::move(put_);
    bool contested = false;
    for (std::size_t i = 0; i < records_.size() && !contested; ++i) {
      contested = leaf[i] && records_[i].Id != records_.key(i);
    }
    if (contested) {
      std::map<std::string_view, std::size_t> last;
      for (std::size_t i = 0; i < records_.size(); ++i) {
        if (!leaf[i]) continue;
        auto [it, made] = last.try_emplace(records_[i].Id, i);
        if (!made) {
          leaf[it->second] = false;
          it->second = i;
        }
      }
    }
    for (const auto& [id, group] : groups_) {
      if (id == kRootId) continue;
      if (contested) {
        for (std::size_t i = 0; i < records_.size(); ++i) {
          if (records_[i].Id == id) leaf[i] = false;
        }
        continue;
      }
      const std::size_t at = records_.LowerBound(id);
      if (at < records_.size() && records_.key(at) == id) leaf[at] = false;
    }
    return RecordTree<Node>(std::move(records_), std::move(groups_), std::move(leaf), contested);
  }

 private:
  store::SharedRecords<Node> records_;
  typename RecordTree<Node>::Groups groups_;
  Group* root_;
  std::vector<bool> put_;
};

// The map of the tree (tree.h): the leaves (copies of the records, made
// plain leaves unless `plain_leaves` is false), the groups with their
// children's identifiers, and the root.
template <typename Node>
Tree<Node> ToTree(const RecordTree<Node>& tree, bool plain_leaves = true) {
  Tree<Node> map;
  const auto& records = tree.records();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!tree.IsLeaf(i)) continue;
    Node leaf = records[i];
    if (plain_leaves) MakeLeaf(leaf);
    std::string id = leaf.Id;
    map.insert_or_assign(map.end(), std::move(id), std::move(leaf));
  }
  for (const auto& [id, group] : tree.groups()) {
    Node node = group.node;
    for (const uint32_t at : group.items) AppendChild(node, records[at].Id);
    map.insert_or_assign(id, std::move(node));
  }
  return map;
}

// A tree query's map from its record tree, or the record tree's error.
template <typename Node>
Result<Tree<Node>> ToTree(const Result<RecordTree<Node>>& tree, bool plain_leaves = true) {
  if (!tree) return std::unexpected(tree.error());
  return ToTree(*tree, plain_leaves);
}

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_RECORD_TREE_H_
