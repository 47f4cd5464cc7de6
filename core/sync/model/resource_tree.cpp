/*
 * Keeps a forest of resource nodes in one array of slots, joined by slot numbers (parent, first
 * and last child, previous and next sibling), with npos for none. Lookups go through byId_ and
 * byLocalId_, which allocate and release keep in step with the slots, and a released slot waits in
 * free_ for reuse. Builders first store nodes and then link them in finish, while add, update and
 * remove change a linked tree in place. Pointers handed out by the find functions point into the
 * slots, so a change to the tree can make them stale.
 */
#include "core/sync/model/resource_tree.hpp"

#include "core/sync/model/engine_error.hpp"
#include "core/sync/model/resource_node_json.hpp"

namespace tessary::sync {

std::string_view treeTypeName(TreeType type) noexcept {
  switch (type) {
    case TreeType::Local: return "local";
    case TreeType::Remote: return "remote";
    case TreeType::Internal: return "internal";
  }
  return "internal";
}

// Names must match exactly, including case; an unknown name gives no value and is not mapped to a
// default type.
std::optional<TreeType> treeTypeFromName(std::string_view name) noexcept {
  if (name == "local") return TreeType::Local;
  if (name == "remote") return TreeType::Remote;
  if (name == "internal") return TreeType::Internal;
  return std::nullopt;
}

// ---- storage -------------------------------------------------------------------------------

std::uint32_t ResourceTree::slotOf(std::int64_t id) const {
  auto found = byId_.find(id);
  return found == byId_.end() ? npos : found->second;
}

// Stores a node and indexes it but does not link it; the caller does that with linkLast. For an id
// already present it returns npos before anything is moved, so the caller's node is still whole,
// which ListBuilder::add depends on.
std::uint32_t ResourceTree::allocate(ResourceNode&& node) {
  if (byId_.contains(node.id)) return npos;
  node.children.clear();
  std::uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
    slots_[slot] = Slot{};
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& s = slots_[slot];
  s.node = std::move(node);
  s.used = true;
  // From here the id is read from the slot, since `node` has been moved from. indexLocalId also
  // reads the slot, so it must come after the move.
  byId_.emplace(s.node.id, slot);
  indexLocalId(slot);
  return slot;
}

// Frees one slot without touching its neighbours' links, so the item must be unlinked, or its
// whole surroundings dropped, by the caller. Both index entries are removed first because they are
// found through the node that the reset wipes.
void ResourceTree::release(std::uint32_t slot) {
  Slot& s = slots_[slot];
  unindexLocalId(slot);
  if (auto found = byId_.find(s.node.id); found != byId_.end() && found->second == slot)
    byId_.erase(found);
  s = Slot{};
  free_.push_back(slot);
}

void ResourceTree::indexLocalId(std::uint32_t slot) {
  const std::int64_t localId = slots_[slot].node.localId;
  if (localId == 0) {
    ++withoutLocalId_;
    return;
  }
  // A local identity names one item at a time, but a record can outlive its item: a removal
  // the platform refused keeps it, and the file system gives the freed inode number to the next
  // file made. Of two nodes with one identity, the one born later is the item on disk now;
  // otherwise the first keeps the entry, as a lookup in pre-order would find it.
  auto [found, added] = byLocalId_.try_emplace(localId, slot);
  // With births at 100 and 200 the entry goes to the node born at 200, whichever was indexed
  // first. On equal times, including two unknown ones (0), the earlier entry stays.
  if (!added && slots_[slot].node.localCreatedAtNs > slots_[found->second].node.localCreatedAtNs)
    found->second = slot;
}

// Must run while the slot still holds the localId it was indexed with, or the wrong entry or
// counter would change. An entry that points to another slot is left alone, as it belongs to a
// different node with the same identity.
void ResourceTree::unindexLocalId(std::uint32_t slot) {
  const std::int64_t localId = slots_[slot].node.localId;
  if (localId == 0) {
    --withoutLocalId_;
    return;
  }
  if (auto found = byLocalId_.find(localId); found != byLocalId_.end() && found->second == slot)
    byLocalId_.erase(found);
}

// Appends at the end of the parent's list, or of the top level for npos. The two references pick
// which list is changed, so one body serves both. The slot must not be in a list already, because
// its old neighbours are not updated.
void ResourceTree::linkLast(std::uint32_t slot, std::uint32_t parent) {
  Slot& s = slots_[slot];
  s.parent = parent;
  s.next = npos;
  std::uint32_t& first = parent == npos ? firstRoot_ : slots_[parent].firstChild;
  std::uint32_t& last = parent == npos ? lastRoot_ : slots_[parent].lastChild;
  s.prev = last;
  if (last != npos) slots_[last].next = slot; else first = slot;
  last = slot;
}

void ResourceTree::unlink(std::uint32_t slot) {
  Slot& s = slots_[slot];
  // These references are chosen by s.parent, so they have to be bound before the last line clears
  // it. The item's own children stay attached, which lets update move a folder with its contents.
  std::uint32_t& first = s.parent == npos ? firstRoot_ : slots_[s.parent].firstChild;
  std::uint32_t& last = s.parent == npos ? lastRoot_ : slots_[s.parent].lastChild;
  if (s.prev != npos) slots_[s.prev].next = s.next; else first = s.next;
  if (s.next != npos) slots_[s.next].prev = s.prev; else last = s.prev;
  s.parent = s.prev = s.next = npos;
}

// Uses its own stack in place of recursion, so a deep tree does not use up the call stack.
void ResourceTree::eraseChildren(std::uint32_t slot) {
  std::vector<std::uint32_t> pending;
  for (std::uint32_t c = slots_[slot].firstChild; c != npos; c = slots_[c].next) pending.push_back(c);
  while (!pending.empty()) {
    const std::uint32_t current = pending.back();
    pending.pop_back();
    // The children are collected before release, which resets the slot and with it the links to
    // them.
    for (std::uint32_t c = slots_[current].firstChild; c != npos; c = slots_[c].next)
      pending.push_back(c);
    release(current);
  }
  slots_[slot].firstChild = slots_[slot].lastChild = npos;
}

// The order matters: unlink needs the parent link, eraseChildren needs the child links, and
// release wipes both.
void ResourceTree::eraseSubtree(std::uint32_t slot) {
  unlink(slot);
  eraseChildren(slot);
  release(slot);
}

// An item counts as within itself, so a move of a folder into itself is refused by the same test
// as a move into its contents.
bool ResourceTree::isWithin(std::uint32_t slot, std::uint32_t ancestor) const {
  for (std::uint32_t s = slot; s != npos; s = slots_[s].parent)
    if (s == ancestor) return true;
  return false;
}

// Goes to the first child, else to the next sibling of the item or of its nearest ancestor that
// has one. The climb ends at `stop`, which keeps the walk inside that subtree; npos walks the
// whole forest. If A holds B and D, and B holds C, then C is followed by D, and D, with A as stop,
// by npos.
std::uint32_t ResourceTree::nextInPreOrder(std::uint32_t slot, std::uint32_t stop) const {
  if (slots_[slot].firstChild != npos) return slots_[slot].firstChild;
  for (std::uint32_t s = slot; s != npos && s != stop; s = slots_[s].parent)
    if (slots_[s].next != npos) return slots_[s].next;
  return npos;
}

// Pre-order reaches a folder before its contents, so each path is built from a parent path that is
// already new. After /a becomes /b, /a/x becomes /b/x and then /a/x/y becomes /b/x/y.
void ResourceTree::recomputePathsBelow(std::uint32_t slot) {
  for (std::uint32_t s = slots_[slot].firstChild; s != npos; s = nextInPreOrder(s, slot)) {
    Slot& current = slots_[s];
    current.node.relativePath = buildRelativePath(current.node, &slots_[current.parent].node);
  }
}

// ---- building --------------------------------------------------------------------------------

namespace {
std::size_t nestedCount(const std::vector<ResourceNode>& nodes) {
  std::size_t count = nodes.size();
  for (const auto& node : nodes) count += nestedCount(node.children);
  return count;
}

// The nested nodes in reading order (each before its contents), with their holders' positions.
void flatten(std::vector<ResourceNode>& nodes, std::uint32_t parent, std::vector<ResourceNode>& flat,
             std::vector<std::uint32_t>& parents) {
  for (auto& node : nodes) {
    // Taken out before the node moves to `flat`, so the stored node has no contents of its own.
    // For A holding B, followed by C, the result is A, B, C with holders kTop, 0, kTop.
    std::vector<ResourceNode> children = std::move(node.children);
    const auto position = static_cast<std::uint32_t>(flat.size());
    flat.push_back(std::move(node));
    parents.push_back(parent);
    flatten(children, position, flat, parents);
  }
}
}  // namespace

ResourceTree ResourceTree::fromTree(std::vector<ResourceNode> nodes, TreeType type) {
  // Sized once: growing step by step would move every node again.
  const std::size_t count = nestedCount(nodes);
  std::vector<ResourceNode> flat;
  std::vector<std::uint32_t> parents;
  flat.reserve(count);
  parents.reserve(count);
  flatten(nodes, kTop, flat, parents);
  nodes = {};
  return fromNested(parents, [&flat](std::size_t position) -> ResourceNode& { return flat[position]; }, type);
}

// parents[i] is the position of the holder of item i, or kTop. The nodes that the callback returns
// are moved from, so the caller must not use their contents afterwards.
ResourceTree ResourceTree::fromNested(const std::vector<std::uint32_t>& parents,
                                      const std::function<ResourceNode&(std::size_t)>& node, TreeType type) {
  NestedBuilder builder(type, parents.size());
  for (std::size_t i = 0; i < parents.size(); ++i) builder.at(builder.add(parents[i])) = std::move(node(i));
  return std::move(builder).finish();
}

ResourceTree::NestedBuilder::NestedBuilder(TreeType type, std::size_t expected) : tree_(type) {
  tree_.slots_.reserve(expected);
  parents_.reserve(expected);
}

// The returned position is also the item's slot number and the value to pass as `parent` for its
// contents. Ids are not looked at until finish, so the node can be filled in after this call.
std::uint32_t ResourceTree::NestedBuilder::add(std::uint32_t parent) {
  const auto position = static_cast<std::uint32_t>(parents_.size());
  tree_.slots_.emplace_back();
  parents_.push_back(parent);
  return position;
}

// Drops the items from position `count` on; a count at or above the present size does nothing.
// Nothing is indexed or linked yet, so shortening both arrays is enough.
void ResourceTree::NestedBuilder::truncate(std::size_t count) {
  if (count >= parents_.size()) return;
  tree_.slots_.resize(count);
  parents_.resize(count);
}

ResourceTree ResourceTree::NestedBuilder::finish() && {
  static_assert(kTop == npos);
  ResourceTree& tree = tree_;
  const auto count = static_cast<std::uint32_t>(parents_.size());
  // Each item's contents in order, as links between positions.
  std::vector<std::uint32_t> first(count, npos), next(count, npos), last(count, npos);
  std::uint32_t topFirst = npos, topLast = npos;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t parent = parents_[i];
    // Appends i to its holder's list in constant time: an empty list gets its head, a longer one
    // gets a link from its tail. Positions rise through the loop, so siblings keep their reading
    // order.
    std::uint32_t& head = parent == npos ? topFirst : first[parent];
    std::uint32_t& tail = parent == npos ? topLast : last[parent];
    if (tail == npos) head = i; else next[tail] = i;
    tail = i;
  }
  last = {};
  parents_ = {};

  tree.byId_.reserve(count);
  tree.byLocalId_.reserve(count);
  // Placed level by level (a list's items, then each one's contents in turn): of two items with
  // one id, the one nearer the top, or first among equals, is kept with its contents. An item
  // stays in the slot it was read into.
  struct Pending {
    std::uint32_t first;
    std::uint32_t parent;  // slot
  };
  std::vector<Pending> stack{{topFirst, npos}};
  std::vector<Pending> below;
  while (!stack.empty()) {
    const Pending level = stack.back();
    stack.pop_back();
    below.clear();
    for (std::uint32_t i = level.first; i != npos; i = next[i]) {
      Slot& slot = tree.slots_[i];
      // A second item with an id already placed stays out, with its contents.
      if (!tree.byId_.emplace(slot.node.id, i).second) continue;
      slot.node.children.clear();
      slot.used = true;
      tree.indexLocalId(i);
      tree.linkLast(i, level.parent);
      if (first[i] != npos) below.push_back({first[i], i});
    }
    // Pushed in reverse, so the contents of the first folder are on top of the stack and are
    // placed first.
    for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(*it);
  }
  // Items left out, with their contents, leave their slots free.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (tree.slots_[i].used) continue;
    tree.slots_[i] = Slot{};
    tree.free_.push_back(i);
  }
  return std::move(tree_);
}

ResourceTree ResourceTree::fromList(std::vector<ResourceNode> list, TreeType type, std::vector<ResourceNode>* leftOut) {
  ListBuilder builder(type, list.size(), leftOut);
  for (auto& item : list) builder.add(std::move(item));
  return std::move(builder).finish();
}

ResourceTree::ListBuilder::ListBuilder(TreeType type, std::size_t expected, std::vector<ResourceNode>* leftOut)
    : tree_(type), leftOut_(leftOut) {
  tree_.slots_.reserve(expected);
  tree_.byId_.reserve(expected);
  tree_.byLocalId_.reserve(expected);
  order_.reserve(expected);
}

// A repeated id is refused and goes to leftOut_ when the caller gave a list. Its npos still enters
// order_, and finish passes over it.
void ResourceTree::ListBuilder::add(ResourceNode&& item) {
  const std::uint32_t slot = tree_.allocate(std::move(item));
  if (slot == npos && leftOut_) leftOut_->push_back(std::move(item));
  order_.push_back(slot);
}

ResourceTree ResourceTree::ListBuilder::finish() && {
  ResourceTree& tree = tree_;
  // Link in list order: a child's path is computed from its parent's path as it stands when the
  // child is reached, so parents must come first.
  for (const std::uint32_t slot : order_) {
    if (slot == npos) continue;
    Slot& s = tree.slots_[slot];
    if (!s.node.parent_id) {
      s.node.relativePath = buildRelativePath(s.node, nullptr);
      tree.linkLast(slot, npos);
      continue;
    }
    // The parent is looked up by id first. In a local tree a parent_id such as 5001 that matches
    // no id may still be the localId of a folder, and the item then goes into that folder.
    std::uint32_t parent = tree.slotOf(*s.node.parent_id);
    if (parent == npos && tree.type_ == TreeType::Local) {
      // A new local item names its new folder by the folder's local identity.
      if (auto found = tree.byLocalId_.find(*s.node.parent_id); found != tree.byLocalId_.end())
        parent = found->second;
    }
    // isWithin stops loops. If A names B as parent and B names A, A is linked under B; B is then
    // refused because A is already within it. Neither hangs from the top level, so both are left
    // out below.
    if (parent == npos || !tree.slots_[parent].node.isDir() || tree.isWithin(parent, slot))
      continue;  // left out: found unreachable below
    s.node.relativePath = buildRelativePath(s.node, &tree.slots_[parent].node);
    tree.linkLast(slot, parent);
  }

  // Items whose parent was left out (or never found) are not part of the tree.
  std::vector<bool> reached(tree.slots_.size(), false);
  for (std::uint32_t s = tree.firstRoot_; s != npos; s = tree.nextInPreOrder(s, npos))
    reached[s] = true;
  for (const std::uint32_t slot : order_) {
    if (slot == npos || reached[slot]) continue;
    Slot& s = tree.slots_[slot];
    // No unlink is needed: an item linked to this one is unreachable too and is released in the
    // same loop. Moving the node out next leaves its integer fields as they were, so release can
    // still find its index entries.
    s.firstChild = s.lastChild = s.prev = s.next = s.parent = npos;
    if (leftOut_) leftOut_->push_back(std::move(s.node));
    tree.release(slot);
  }
  return std::move(tree_);
}

// Fields of a local copy do not belong in a remote tree and are cleared before building. Each node
// therefore counts as having no local identity, and byLocalId_ stays empty.
ResourceTree ResourceTree::fromRemoteList(std::vector<ResourceNode> list, std::vector<ResourceNode>* leftOut) {
  for (auto& item : list) {
    item.localId = 0;
    item.localSize = 0;
    item.localModifiedAtNs = 0;
    item.localCreatedAtNs = 0;
    item.relativePath.clear();
  }
  return fromList(std::move(list), TreeType::Remote, leftOut);
}

// Adds one item straight to a linked tree. The parent must be there already and be a folder;
// otherwise, or when the id is taken, the result is false and the item is not added. Parents must
// therefore arrive before their contents, and there is no lookup of the parent by localId.
bool ResourceTree::appendListed(ResourceNode&& node) {
  if (type_ == TreeType::Remote) {
    node.localId = 0;
    node.localSize = 0;
    node.localModifiedAtNs = 0;
    node.localCreatedAtNs = 0;
  }
  std::uint32_t parent = npos;
  if (node.parent_id) {
    parent = slotOf(*node.parent_id);
    if (parent == npos || !slots_[parent].node.isDir()) return false;
  }
  // Built before allocate, which may move the slots and so make the pointer to the parent stale.
  node.relativePath = buildRelativePath(node, parent == npos ? nullptr : &slots_[parent].node);
  const std::uint32_t slot = allocate(std::move(node));
  if (slot == npos) return false;
  linkLast(slot, parent);
  return true;
}

void ResourceTree::reserve(std::size_t count) {
  slots_.reserve(count);
  byId_.reserve(count);
  // Nodes of a remote tree have localId 0, which is never put in this index, so room for them
  // would be wasted.
  if (type_ != TreeType::Remote) byLocalId_.reserve(count);
}

// ---- changes --------------------------------------------------------------------------------

bool ResourceTree::add(const ResourceNode& node) {
  // A known id is handled as an update and gives false, so true means a new node was placed. False
  // also covers a parent that is missing or not a folder. Past this line the id is known to be
  // free, so allocate below cannot refuse it.
  if (update(node)) return false;
  std::uint32_t parent = npos;
  if (node.parent_id) {
    parent = slotOf(*node.parent_id);
    if (parent == npos || !slots_[parent].node.isDir()) return false;
  }
  ResourceNode copy = node;
  copy.children.clear();
  if (copy.relativePath.empty())
    copy.relativePath = buildRelativePath(copy, parent == npos ? nullptr : &slots_[parent].node);
  const std::uint32_t slot = allocate(std::move(copy));
  linkLast(slot, parent);
  return true;
}

// Returns whether the id was known, not whether the item is still there: when the new parent is
// missing, is no folder or lies within the item, the item is removed with its contents and the
// result is still true.
bool ResourceTree::update(const ResourceNode& node) {
  const std::uint32_t slot = slotOf(node.id);
  if (slot == npos) return false;

  std::uint32_t parent = npos;
  if (node.parent_id) {
    parent = slotOf(*node.parent_id);
    if (parent == npos || !slots_[parent].node.isDir() || isWithin(parent, slot)) {
      eraseSubtree(slot);
      return true;
    }
  }

  const std::string oldPath = slots_[slot].node.relativePath;
  // Taken out under the old localId and put back under the new one after the assignment. byId_
  // needs no change, since the id is the same.
  unindexLocalId(slot);
  ResourceNode& stored = slots_[slot].node;
  stored = node;
  stored.children.clear();
  indexLocalId(slot);

  // An item that is no longer a folder cannot hold contents, so they are dropped from the tree.
  if (!stored.isDir()) eraseChildren(slot);
  // With the same parent the links stay, so the item keeps its place among its siblings; a moved
  // item goes to the end of the new list.
  if (slots_[slot].parent != parent) {
    unlink(slot);
    linkLast(slot, parent);
  }
  ResourceNode& placed = slots_[slot].node;
  placed.relativePath = buildRelativePath(placed, parent == npos ? nullptr : &slots_[parent].node);
  // Paths below depend on this one, so the walk through the contents is skipped when, for example,
  // just the size has changed.
  if (placed.relativePath != oldPath) recomputePathsBelow(slot);
  return true;
}

void ResourceTree::remove(std::int64_t id) {
  const std::uint32_t slot = slotOf(id);
  if (slot != npos) eraseSubtree(slot);
}

// ---- reading --------------------------------------------------------------------------------

bool ResourceTree::hasMissingKey(TreeKey key) const noexcept {
  // For REMOTE a node with id 0 counts as lacking a key. For the local key the counter kept by
  // indexLocalId and unindexLocalId answers without a walk.
  return key == TreeKey::REMOTE ? byId_.contains(0) : withoutLocalId_ > 0;
}

void ResourceTree::requireKey(TreeKey key) const {
  if (hasMissingKey(key)) fail("invalid key");
}

ResourceNode ResourceTree::nestedCopy(std::uint32_t slot) const {
  ResourceNode copy = slots_[slot].node;
  for (std::uint32_t c = slots_[slot].firstChild; c != npos; c = slots_[c].next)
    copy.children.push_back(nestedCopy(c));
  return copy;
}

std::vector<ResourceNode> ResourceTree::toArray() const {
  std::vector<ResourceNode> roots;
  for (std::uint32_t s = firstRoot_; s != npos; s = slots_[s].next) roots.push_back(nestedCopy(s));
  return roots;
}

// The key check covers the whole tree, so a node with id 0 anywhere makes this call fail, even
// when another id is asked for. An unknown id gives no value.
std::optional<ResourceNode> ResourceTree::toPartialArray(std::int64_t id) const {
  requireKey(TreeKey::REMOTE);
  const std::uint32_t slot = slotOf(id);
  if (slot == npos) return std::nullopt;
  return nestedCopy(slot);
}

const ResourceNode* ResourceTree::find(std::int64_t id) const {
  const std::uint32_t slot = slotOf(id);
  return slot == npos ? nullptr : &slots_[slot].node;
}

// A localId of 0 is never indexed, so asking for it gives null although many nodes may have it.
const ResourceNode* ResourceTree::findByLocalId(std::int64_t localId) const {
  auto found = byLocalId_.find(localId);
  return found == byLocalId_.end() ? nullptr : &slots_[found->second].node;
}

// Null has two meanings here: the id is unknown, or the item is at the top level.
const ResourceNode* ResourceTree::parentOf(std::int64_t id) const {
  const std::uint32_t slot = slotOf(id);
  if (slot == npos || slots_[slot].parent == npos) return nullptr;
  return &slots_[slots_[slot].parent].node;
}

std::vector<std::int64_t> ResourceTree::childIds(std::int64_t id) const {
  std::vector<std::int64_t> ids;
  const std::uint32_t slot = slotOf(id);
  if (slot == npos) return ids;
  for (std::uint32_t c = slots_[slot].firstChild; c != npos; c = slots_[c].next)
    ids.push_back(slots_[c].node.id);
  return ids;
}

std::vector<std::int64_t> ResourceTree::rootIds() const {
  std::vector<std::int64_t> ids;
  for (std::uint32_t s = firstRoot_; s != npos; s = slots_[s].next) ids.push_back(slots_[s].node.id);
  return ids;
}

// Visits in pre-order; a visitor that returns false skips that item's contents but not its
// siblings. The visitor must not change the tree, because the walk goes on from the current slot's
// links after each call.
void ResourceTree::walk(const std::function<bool(const ResourceNode&)>& visit) const {
  std::uint32_t s = firstRoot_;
  while (s != npos) {
    if (visit(slots_[s].node) && slots_[s].firstChild != npos) {
      s = slots_[s].firstChild;
      continue;
    }
    // Skip the contents: the next sibling of this node or of its nearest ancestor.
    std::uint32_t up = s;
    s = npos;
    for (; up != npos; up = slots_[up].parent) {
      if (slots_[up].next != npos) {
        s = slots_[up].next;
        break;
      }
    }
  }
}

void ResourceTree::appendNestedJson(std::string& out, std::uint32_t slot, const TextDrain* drain) const {
  // The node's own members, then its contents in place of the empty children list.
  sync::appendJson(out, slots_[slot].node, false);
  // The brace is still the last character, because the drain runs after a whole item is written
  // and not between the item's members and this line.
  out.pop_back();  // the closing brace
  out += ",\"children\":[";
  bool first = true;
  for (std::uint32_t c = slots_[slot].firstChild; c != npos; c = slots_[c].next) {
    if (!first) out += ',';
    first = false;
    appendNestedJson(out, c, drain);
  }
  out += "]}";
  // Checked after each complete item, contents first, so `out` can grow past kTextChunk by the
  // text of an item before it is handed over.
  if (drain && out.size() >= kTextChunk) (*drain)(out);
}

// Writes the top-level items as one array. The drain is not called after the closing bracket, so
// the caller still has to write out what remains in `out`.
void ResourceTree::appendJson(std::string& out, const TextDrain* drain) const {
  out += '[';
  bool first = true;
  for (std::uint32_t s = firstRoot_; s != npos; s = slots_[s].next) {
    if (!first) out += ',';
    first = false;
    appendNestedJson(out, s, drain);
  }
  out += ']';
}

// The result differs by action: add gives true for a newly placed node, update for a known id, and
// remove in every case, even when there was nothing to remove.
bool applyTreeAction(ResourceTree& tree, TreeAction action, const ResourceNode& node) {
  switch (action) {
    case TreeAction::add: return tree.add(node);
    case TreeAction::update: return tree.update(node);
    case TreeAction::remove: tree.remove(node); return true;
  }
  return false;
}

}  // namespace tessary::sync
