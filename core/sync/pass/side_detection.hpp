#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/sync/local/box_folders.hpp"
#include "core/sync/local/local_entry.hpp"
#include "core/sync/model/operation_maps.hpp"
#include "core/sync/model/resource_tree.hpp"

namespace tessary::sync {

// The operations of one side against the internal tree, as processOperations finds them in
// that side's tree, without holding that tree: each item is compared with the internal tree as
// it is read and kept whole only when it differs; of the others only the tree's shape (ids and
// links) is kept, to place every item as the tree would, to order the operations by the tree's
// pre-order and to tell which internal items are gone. A pass over a large box so holds one
// whole tree, the internal one, instead of two.
class SideDetection {
 public:
  // `side` is Local or Remote; `internal` must outlive the detection.
  SideDetection(TreeType side, const ResourceTree& internal);

  // An item of a listing read in order, kept or left out as ResourceTree::appendListed does.
  bool appendListed(ResourceNode&& node);
  // An item of a list, placed as ResourceTree::ListBuilder places it (when finished).
  void add(ResourceNode&& node);

  // The operations, as processOperations would find them in the tree these items make.
  OperationMap finish() &&;

 private:
  static constexpr std::uint32_t npos = UINT32_MAX;
  struct Item {
    std::int64_t id = 0;
    std::int64_t parentId = 0;
    std::int64_t localId = 0;
    std::int64_t localCreatedAtNs = 0;
    std::uint32_t parent = npos;
    std::uint32_t firstChild = npos;
    std::uint32_t lastChild = npos;
    std::uint32_t next = npos;
    bool hasParent = false;
    bool isDir = false;
  };
  // What a folder's contents need of it: its file name and its path as the tree has it.
  struct Folder {
    std::string fileName;
    std::string path;
  };

  // The item's slot; npos when its id is already taken (the tree keeps the first).
  std::uint32_t allocate(ResourceNode& node);
  void compare(std::uint32_t slot, ResourceNode&& node);
  void linkLast(std::uint32_t slot, std::uint32_t parent);
  bool isWithin(std::uint32_t slot, std::uint32_t ancestor) const;
  // The item's path under its parent (npos: at the top), as buildRelativePath makes it.
  std::string pathOf(std::uint32_t slot, std::uint32_t parent) const;
  // ResourceTree::ListBuilder::finish's placing, item by item in list order.
  void placeListed();

  TreeType side_;
  const ResourceTree& internal_;
  std::vector<Item> items_;  // in list order
  std::uint32_t firstRoot_ = npos;
  std::uint32_t lastRoot_ = npos;
  std::unordered_map<std::int64_t, std::uint32_t> byId_;
  std::unordered_map<std::int64_t, std::uint32_t> byLocalId_;  // Local side only
  std::unordered_map<std::uint32_t, Folder> folders_;
  std::unordered_map<std::uint32_t, Operation> differing_;  // adds and updates, by slot
  bool placed_ = false;  // items placed as they come (appendListed) rather than at the end
};

// The Local side's operations: the box folder is scanned and each entry compared as it is met
// (the nodes those of buildLocalTree, the operations those of processOperations on it).
OperationMap detectLocalOperations(const BoxFolders& folders, const std::string& externalId,
                                   const ResourceTree& internal);
// The same over entries already read, in the scan's order.
OperationMap detectLocalOperations(const std::string& externalId, const std::vector<LocalEntry>& entries,
                                   const ResourceTree& internal);

}  // namespace tessary::sync
