#pragma once
#include <nlohmann/json.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/model/json_reader.hpp"
#include "core/sync/model/kept_json.hpp"
#include "core/sync/model/resource_node.hpp"
#include "core/sync/state/box_state.hpp"
#include "core/sync/state/sync_state.hpp"

namespace tessary::sync {

// Reads the store's boxes member from the file: every item goes straight into its node, and
// only a few small values are ever held as JSON, so a box of 100k items loads without a
// document of its size in memory. Reads what boxStateFromJson and resourceNodeFromJson read,
// with their rules; a value of the wrong kind throws as they do. Boxes keep the file's order.
class BoxesReader {
 public:
  // Reads the member's value (read again, it replaces what was read before).
  void read(JsonReader& in);
  // The boxes read; nothing when the member was null.
  std::optional<Boxes> take();

 private:
  // The items of the box being read, in the file's order (each before its contents), with the
  // position of the item holding each. Nodes live in blocks that never move as more arrive, and
  // the tree is made from them once the box ends: no list per folder is built and regrown.
  class Items {
   public:
    // A new empty node inside the item at `parent` (kTop: at the top); its position.
    std::uint32_t add(std::uint32_t parent);
    ResourceNode& at(std::size_t position) { return blocks_[position / kBlock][position % kBlock]; }
    // Drops every node from `count` on (a list read again replaces the one before).
    void truncate(std::size_t count);
    ResourceTree takeTree();

   private:
    static constexpr std::size_t kBlock = 4096;
    std::vector<std::unique_ptr<ResourceNode[]>> blocks_;
    std::vector<std::uint32_t> parents_;
  };

  BoxState readBox(JsonReader& in);
  // The list of a box's "tree" member, with every item's contents.
  void readTree(JsonReader& in);

  std::optional<Boxes> boxes_;
  KeptJsonPool pool_;
  Items items_;  // of the box being read
};

}  // namespace tessary::sync
