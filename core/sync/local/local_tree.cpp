#include "core/sync/local/local_tree.hpp"

#include "core/sync/model/engine_error.hpp"
#include "core/sync/local/local_scan.hpp"

namespace tessary::sync {

namespace {

const ResourceTree& withLocalKeys(const ResourceTree& internal) {
  if (internal.hasMissingKey(TreeKey::LOCAL)) fail("invalid key");
  return internal;
}

}  // namespace

LocalNodes::LocalNodes(const std::string& externalId, const ResourceTree& internal)
    : internal_(withLocalKeys(internal)), fresh_(newBoxResource({{"sphere", {{"external_id", externalId}}}})) {
  fresh_.localId = 0;
  fresh_.localSize = 0;
}

ResourceNode LocalNodes::node(const LocalEntry& entry) const {
  const ResourceNode* known = internal_.findByLocalId(entry.id);
  // An inode number is reused once its file is gone: a file born after the recorded one is
  // another file (after a crash, the record may still name a file that was replaced).
  if (known && known->localCreatedAtNs != 0 && entry.createdAtNs != 0 &&
      known->localCreatedAtNs != entry.createdAtNs && !known->isDir()) {
    known = nullptr;
  }
  ResourceNode node = known ? *known : fresh_;
  if (!known) {
    node.id = entry.id;
    node.type = entry.isDir ? BoxResourceType::BOX_DIR : BoxResourceType::BOX_FILE;
  }
  node.name = entry.name;
  node.ext = entry.ext.value_or("");
  node.localId = entry.id;
  node.localSize = entry.size;
  node.localModifiedAtNs = entry.modifiedAtNs;
  node.localCreatedAtNs = entry.createdAtNs;
  if (entry.createdAt) node.created_at = entry.createdAt;
  if (entry.updatedAt) node.updated_at = entry.updatedAt;

  const ResourceNode* parent = entry.parentId ? internal_.findByLocalId(*entry.parentId) : nullptr;
  if (!entry.parentId) node.parent_id.reset();
  else if (!known) node.parent_id = *entry.parentId;
  else if (parent) node.parent_id = parent->id;
  // else: a known item in a folder the internal tree does not know keeps its stored parent.
  node.hasLockedParents = parent && (parent->is_locked || parent->hasLockedParents);
  return node;
}

ResourceTree buildLocalTree(const std::string& externalId, const std::vector<LocalEntry>& entries,
                            const ResourceTree& internal) {
  const LocalNodes make(externalId, internal);
  // Each node goes into the tree as it is made: a large box is never held as a list as well.
  ResourceTree::ListBuilder nodes(TreeType::Local, entries.size());
  for (const auto& entry : entries) nodes.add(make.node(entry));
  return std::move(nodes).finish();
}

ResourceTree buildLocalTree(const BoxFolders& folders, const std::string& externalId,
                            const ResourceTree& internal) {
  return buildLocalTree(externalId, buildEntries(folders.boxFolder(externalId)), internal);
}

}  // namespace tessary::sync
