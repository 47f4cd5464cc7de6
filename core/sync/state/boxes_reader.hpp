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
  BoxState readBox(JsonReader& in);
  // The list of a box's "tree" member, with every item's contents, each item read where the
  // tree keeps it.
  void readTree(JsonReader& in, ResourceTree::NestedBuilder& items);

  std::optional<Boxes> boxes_;
  KeptJsonPool pool_;
};

}  // namespace tessary::sync
