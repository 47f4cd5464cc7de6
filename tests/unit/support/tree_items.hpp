#pragma once
// A tree's items as a flat list, read the way the engine reads a tree (its walk), for tests
// that build a second tree from a changed copy of the first.
#include <vector>

#include "core/sync/model/resource_tree.hpp"

namespace tessary::test_support {

// Every item in pre-order (each before its contents), without its contents.
inline std::vector<sync::ResourceNode> itemsOf(const sync::ResourceTree& tree) {
  std::vector<sync::ResourceNode> items;
  items.reserve(tree.size());
  tree.walk([&](const sync::ResourceNode& item) {
    items.push_back(item);
    return true;
  });
  return items;
}

}  // namespace tessary::test_support
