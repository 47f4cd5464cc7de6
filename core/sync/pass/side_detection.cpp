#include "core/sync/pass/side_detection.hpp"

#include "core/sync/local/local_scan.hpp"
#include "core/sync/local/local_tree.hpp"
#include "core/sync/ondemand/placeholder_checks.hpp"
#include "core/sync/reconcile/operation_detection.hpp"

namespace tessary::sync {

SideDetection::SideDetection(TreeType side, const ResourceTree& internal) : side_(side), internal_(internal) {
  // Sized once for a side much like the internal tree: grown step by step, each step would
  // hold the old and the new storage at once.
  items_.reserve(internal.size());
  byId_.reserve(internal.size());
  if (side == TreeType::Local) byLocalId_.reserve(internal.size());
}

std::uint32_t SideDetection::allocate(ResourceNode& node) {
  const auto slot = static_cast<std::uint32_t>(items_.size());
  if (!byId_.try_emplace(node.id, slot).second) return npos;
  Item& item = items_.emplace_back();
  item.id = node.id;
  item.hasParent = node.parent_id.has_value();
  item.parentId = node.parent_id.value_or(0);
  item.localId = node.localId;
  item.localCreatedAtNs = node.localCreatedAtNs;
  item.isDir = node.isDir();
  if (item.isDir) folders_.emplace(slot, Folder{node.fileName(), node.relativePath});
  // The tree's index by local identity, with its rule for two nodes of one identity (see
  // ResourceTree::indexLocalId); only a Local tree finds parents by it.
  if (side_ == TreeType::Local && item.localId != 0) {
    auto [found, added] = byLocalId_.try_emplace(item.localId, slot);
    if (!added && item.localCreatedAtNs > items_[found->second].localCreatedAtNs) found->second = slot;
  }
  return slot;
}

void SideDetection::compare(std::uint32_t slot, ResourceNode&& node) {
  node.children.clear();
  if (const ResourceNode* known = internal_.find(node.id)) {
    std::vector<ResourceField> diff = compareFields(node, *known, side_);
    if (!diff.empty())
      differing_.emplace(slot, Operation{side_, OperationType::UPDATE, std::move(node), *known, std::move(diff), {}});
  } else {
    differing_.emplace(slot, Operation{side_, OperationType::ADD, std::move(node), std::nullopt, std::nullopt, {}});
  }
}

void SideDetection::linkLast(std::uint32_t slot, std::uint32_t parent) {
  Item& item = items_[slot];
  item.parent = parent;
  std::uint32_t& first = parent == npos ? firstRoot_ : items_[parent].firstChild;
  std::uint32_t& last = parent == npos ? lastRoot_ : items_[parent].lastChild;
  if (last != npos) items_[last].next = slot; else first = slot;
  last = slot;
}

bool SideDetection::isWithin(std::uint32_t slot, std::uint32_t ancestor) const {
  for (std::uint32_t s = slot; s != npos; s = items_[s].parent)
    if (s == ancestor) return true;
  return false;
}

std::string SideDetection::pathOf(std::uint32_t slot, std::uint32_t parent) const {
  const auto folder = folders_.find(slot);
  const std::string fileName = folder != folders_.end() ? folder->second.fileName : differing_.at(slot).from->fileName();
  std::string path = parent == npos ? std::string() : folders_.at(parent).path;
  path += kSeparator;
  path += fileName;
  return path;
}

bool SideDetection::appendListed(ResourceNode&& node) {
  placed_ = true;
  if (side_ == TreeType::Remote) {
    node.localId = 0;
    node.localSize = 0;
    node.localModifiedAtNs = 0;
    node.localCreatedAtNs = 0;
  }
  std::uint32_t parent = npos;
  if (node.parent_id) {
    const auto found = byId_.find(*node.parent_id);
    if (found == byId_.end() || !items_[found->second].isDir) return false;
    parent = found->second;
  }
  node.relativePath = buildRelativePath(node, nullptr);
  if (parent != npos) node.relativePath.insert(0, folders_.at(parent).path);
  const std::uint32_t slot = allocate(node);
  if (slot == npos) return false;
  linkLast(slot, parent);
  compare(slot, std::move(node));
  return true;
}

void SideDetection::add(ResourceNode&& node) {
  const std::uint32_t slot = allocate(node);
  if (slot != npos) compare(slot, std::move(node));
}

void SideDetection::placeListed() {
  // As ResourceTree::ListBuilder::finish: in list order, each item under its parent as found
  // among all the items (a Local tree also by local identity), its path from its parent's path
  // as it stands then. Only the paths someone reads are made: folders' and differing items'.
  for (std::uint32_t slot = 0; slot < items_.size(); ++slot) {
    const Item& item = items_[slot];
    std::uint32_t parent = npos;
    if (item.hasParent) {
      if (auto found = byId_.find(item.parentId); found != byId_.end()) parent = found->second;
      if (parent == npos && side_ == TreeType::Local) {
        if (auto found = byLocalId_.find(item.parentId); found != byLocalId_.end()) parent = found->second;
      }
      if (parent == npos || !items_[parent].isDir || isWithin(parent, slot)) continue;
    }
    const auto folder = folders_.find(slot);
    const auto differing = differing_.find(slot);
    if (folder != folders_.end() || differing != differing_.end()) {
      std::string path = pathOf(slot, parent);
      if (differing != differing_.end()) differing->second.from->relativePath = path;
      if (folder != folders_.end()) folder->second.path = std::move(path);
    }
    linkLast(slot, parent);
  }
}

OperationMap SideDetection::finish() && {
  if (!placed_) placeListed();
  OperationMap operations;
  // Adds and updates in the tree's pre-order; items never placed under the top (their parent
  // missing or left out) are not part of the tree.
  std::vector<bool> reached(items_.size(), false);
  std::uint32_t slot = firstRoot_;
  while (slot != npos) {
    reached[slot] = true;
    if (auto found = differing_.find(slot); found != differing_.end())
      operations.set(items_[slot].id, std::move(found->second));
    if (items_[slot].firstChild != npos) {
      slot = items_[slot].firstChild;
      continue;
    }
    std::uint32_t up = slot;
    slot = npos;
    for (; up != npos; up = items_[up].parent) {
      if (items_[up].next != npos) {
        slot = items_[up].next;
        break;
      }
    }
  }
  differing_.clear();
  folders_.clear();

  // Removes in the internal tree's pre-order, a removed folder covering its contents.
  internal_.walk([&](const ResourceNode& node) {
    if (auto found = byId_.find(node.id); found != byId_.end() && reached[found->second]) return true;
    operations.set(node.id, Operation{side_, OperationType::REMOVE, std::nullopt, node, std::nullopt, {}});
    return false;
  });
  return operations;
}

OperationMap detectLocalOperations(const std::string& externalId, const std::vector<LocalEntry>& entries,
                                   const ResourceTree& internal) {
  const LocalNodes make(externalId, internal);
  SideDetection detection(TreeType::Local, internal);
  for (const LocalEntry& entry : entries) detection.add(make.node(entry));
  return std::move(detection).finish();
}

OperationMap detectLocalOperations(const BoxFolders& folders, const std::string& externalId,
                                   const ResourceTree& internal) {
  const std::string folder = folders.boxFolder(externalId);
  const bool onDemand = folders.storageOf(externalId) == BoxStorage::onDemand;
  // Without local keys the tree cannot be made; built as before, it fails as before (a scan
  // that fails first reports the scan's failure).
  if (internal.hasMissingKey(TreeKey::LOCAL)) {
    std::vector<LocalEntry> entries = buildEntries(folder);
    if (onDemand) {
      std::vector<LocalEntry> admitted;
      for (LocalEntry& entry : entries)
        if (admitScannedEntry(entry, internal)) admitted.push_back(std::move(entry));
      entries = std::move(admitted);
    }
    return processOperations(buildLocalTree(externalId, entries, internal), internal);
  }
  const LocalNodes make(externalId, internal);
  SideDetection detection(TreeType::Local, internal);
  scanEntries(folder, [&](const LocalEntry& scanned) {
    if (!onDemand) {
      detection.add(make.node(scanned));
      return;
    }
    LocalEntry entry = scanned;
    if (admitScannedEntry(entry, internal)) detection.add(make.node(entry));
  });
  return std::move(detection).finish();
}

}  // namespace tessary::sync
