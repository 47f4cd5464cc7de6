#pragma once
#include <atomic>
#include <memory>
#include <utility>

#include "core/sync/model/resource_tree.hpp"

namespace tessary::sync {

// A box's internal tree as the state keeps it. Copies share one tree; a change copies it first
// only while a copy is still out (a pass reading its snapshot, the store writing it), so a
// reader never copies a large tree and a change costs at most one copy per snapshot taken.
// Copies are made and changes are asked for under the state's lock; a snapshot may be read and
// let go on any thread.
class SharedTree {
 public:
  SharedTree() : tree_(std::make_shared<ResourceTree>(TreeType::Internal)) {}
  // Implicit, so that `box.tree = ResourceTree::fromTree(...)` reads as it says.
  SharedTree(ResourceTree tree) : tree_(std::make_shared<ResourceTree>(std::move(tree))) {}  // NOLINT

  const ResourceTree& operator*() const noexcept { return *tree_; }
  const ResourceTree* operator->() const noexcept { return tree_.get(); }

  // The tree as it stands now; it stays so whatever changes afterwards.
  std::shared_ptr<const ResourceTree> snapshot() const noexcept { return tree_; }

  // The tree to change in place, copied first while a snapshot or another copy holds it.
  ResourceTree& edit() {
    if (tree_.use_count() > 1) {
      tree_ = std::make_shared<ResourceTree>(*tree_);
    } else {
      // The last other holder may have just let go on another thread: its reads come first.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *tree_;
  }

  friend bool operator==(const SharedTree& a, const SharedTree& b) {
    return a.tree_ == b.tree_ || *a.tree_ == *b.tree_;
  }

 private:
  std::shared_ptr<ResourceTree> tree_;
};

}  // namespace tessary::sync
