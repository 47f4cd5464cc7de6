#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/sync/model/json_text.hpp"
#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

// Which of a box's three views a tree holds; the same words name the side of an operation.
enum class TreeType { Local, Remote, Internal };
std::string_view treeTypeName(TreeType type) noexcept;  // "local", "remote", "internal"
std::optional<TreeType> treeTypeFromName(std::string_view name) noexcept;

// The keys a tree can be flattened by: the platform's id, or the local identity.
enum class TreeKey { REMOTE, LOCAL };

// The changes the engine makes to a tree one node at a time.
enum class TreeAction { add, update, remove };
class ResourceTree;
// The tree's own answer to the action (add and update as the methods; remove is always true).
bool applyTreeAction(ResourceTree& tree, TreeAction action, const ResourceNode& node);

// One view of a box: its top items, each with its contents. Nodes are indexed by id (and by
// local identity), so one add, update or remove costs work proportional to the items it moves,
// not a rebuild of the tree; paths of moved or renamed folders are recomputed for their
// contents only.
class ResourceTree {
 public:
  explicit ResourceTree(TreeType type = TreeType::Internal) : type_(type) {}

  // A tree over nested nodes as they are (relative paths kept).
  static ResourceTree fromTree(std::vector<ResourceNode> nodes, TreeType type = TreeType::Internal);
  // A tree from a flat list in which parents come before their contents: relative paths are
  // computed; an item whose parent is missing or not a folder is left out with its contents;
  // in a Local tree a parent may also be named by its local identity. Items left out (and
  // second items with an id already seen) go to `leftOut` when given, for the caller to log.
  static ResourceTree fromList(std::vector<ResourceNode> list, TreeType type = TreeType::Internal,
                               std::vector<ResourceNode>* leftOut = nullptr);
  // A tree over a nested list given as its items in reading order (each before its contents),
  // with the position of the item holding each (kTop at the top); `node(i)` hands over item i.
  // fromTree reads its nested nodes so.
  static ResourceTree fromNested(const std::vector<std::uint32_t>& parents,
                                 const std::function<ResourceNode&(std::size_t)>& node,
                                 TreeType type = TreeType::Internal);
  static constexpr std::uint32_t kTop = UINT32_MAX;
  // The same, item by item: a reader of the nested text reads each item where the tree keeps
  // it, sparing both the lists and a second copy of the nodes.
  class NestedBuilder;
  // fromList for a list made item by item (see below).
  class ListBuilder;
  // A Remote tree from the platform's listing; every item starts with no local copy.
  static ResourceTree fromRemoteList(std::vector<ResourceNode> list, std::vector<ResourceNode>* leftOut = nullptr);

  // One item of a listing read in order, parents before their contents, added at the end of
  // its parent's contents with its path computed. Left out (false) when its id is already in the
  // tree or its parent is not a folder of it. For a Remote tree the item starts with no local
  // copy. Builds a tree as a listing arrives, without holding the listing as well.
  bool appendListed(ResourceNode&& node);
  // Room for `count` nodes, so a tree built item by item is not moved as it grows.
  void reserve(std::size_t count);

  TreeType type() const noexcept { return type_; }
  std::size_t size() const noexcept { return byId_.size(); }
  bool empty() const noexcept { return byId_.empty(); }

  // true when the node was new and attached; false when it replaced a node with its id (see
  // update), or when its parent is not a folder of the tree (nothing attached).
  bool add(const ResourceNode& node);
  // Replaces the node with the same id (its contents stay below it), moving it under its
  // possibly new parent and recomputing the paths below it. false when the id is unknown. A
  // node whose new parent is missing, not a folder, or inside the node itself leaves the tree
  // with its contents, as does the content of a folder that became a file.
  bool update(const ResourceNode& node);
  // The node with that id leaves the tree with all its contents.
  void remove(const ResourceNode& node) { remove(node.id); }
  void remove(std::int64_t id);

  std::vector<ResourceNode> toArray() const;
  // The node with its contents, or nothing. Fails with "invalid key" when a node has no id.
  std::optional<ResourceNode> toPartialArray(std::int64_t id) const;
  // Whether flattening by that key would fail with "invalid key".
  bool hasMissingKey(TreeKey key) const noexcept;

  // Lookups without copying (nodes here have no children; the pointer lives until the next
  // change of the tree).
  const ResourceNode* find(std::int64_t id) const;
  const ResourceNode* findByLocalId(std::int64_t localId) const;
  const ResourceNode* parentOf(std::int64_t id) const;
  std::vector<std::int64_t> childIds(std::int64_t id) const;
  std::vector<std::int64_t> rootIds() const;

  // Pre-order walk; `visit` returns whether to walk the node's contents.
  void walk(const std::function<bool(const ResourceNode&)>& visit) const;

  // The nested list as JSON text (the form of a BoxState's tree in the store file).
  // With a drain, the text is handed on in pieces as it grows.
  void appendJson(std::string& out, const TextDrain* drain = nullptr) const;

  friend bool operator==(const ResourceTree& a, const ResourceTree& b) {
    return a.type_ == b.type_ && a.toArray() == b.toArray();
  }

 private:
  static constexpr std::uint32_t npos = UINT32_MAX;
  struct Slot {
    ResourceNode node;  // children always empty; the structure is in the links
    std::uint32_t parent = npos;
    std::uint32_t firstChild = npos;
    std::uint32_t lastChild = npos;
    std::uint32_t prev = npos;
    std::uint32_t next = npos;
    bool used = false;
  };

  std::uint32_t slotOf(std::int64_t id) const;
  // Stores the node unlinked; npos when its id is already in the tree.
  std::uint32_t allocate(ResourceNode&& node);
  void release(std::uint32_t slot);
  void linkLast(std::uint32_t slot, std::uint32_t parent);
  void unlink(std::uint32_t slot);
  void eraseSubtree(std::uint32_t slot);
  void eraseChildren(std::uint32_t slot);
  void indexLocalId(std::uint32_t slot);
  void unindexLocalId(std::uint32_t slot);
  void recomputePathsBelow(std::uint32_t slot);
  bool isWithin(std::uint32_t slot, std::uint32_t ancestor) const;
  std::uint32_t nextInPreOrder(std::uint32_t slot, std::uint32_t stop) const;
  ResourceNode nestedCopy(std::uint32_t slot) const;
  void appendNestedJson(std::string& out, std::uint32_t slot, const TextDrain* drain) const;
  void requireKey(TreeKey key) const;

  TreeType type_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::uint32_t firstRoot_ = npos;
  std::uint32_t lastRoot_ = npos;
  std::unordered_map<std::int64_t, std::uint32_t> byId_;
  std::unordered_map<std::int64_t, std::uint32_t> byLocalId_;
  std::size_t withoutLocalId_ = 0;
};

// Items come with the position of the item holding each (kTop at the top); the tree holds what
// the nested list describes: of two items with one id, the one nearer the top, or first among
// equals, is kept with its contents.
class ResourceTree::NestedBuilder {
 public:
  // Room for `expected` items at once: a tree read from a large file is then not moved as it
  // grows (room not used costs address space, not memory).
  explicit NestedBuilder(TreeType type, std::size_t expected = 0);
  // A new empty node inside the item at `parent`; its position.
  std::uint32_t add(std::uint32_t parent);
  // Valid until the next add.
  ResourceNode& at(std::uint32_t position) { return tree_.slots_[position].node; }
  std::size_t size() const noexcept { return parents_.size(); }
  void reserve(std::size_t expected) { tree_.slots_.reserve(expected); }
  // Drops every item from `count` on (a list read again replaces the one before).
  void truncate(std::size_t count);
  ResourceTree finish() &&;

 private:
  ResourceTree tree_;
  std::vector<std::uint32_t> parents_;
};

// fromList for a list made item by item: each item goes into the tree as it is made, so the
// list is never held whole beside the tree. `expected` sizes the tree once.
class ResourceTree::ListBuilder {
 public:
  ListBuilder(TreeType type, std::size_t expected, std::vector<ResourceNode>* leftOut = nullptr);
  void add(ResourceNode&& item);
  ResourceTree finish() &&;

 private:
  ResourceTree tree_;
  std::vector<std::uint32_t> order_;  // slot of each item in list order (npos: left out)
  std::vector<ResourceNode>* leftOut_;
};

}  // namespace tessary::sync
