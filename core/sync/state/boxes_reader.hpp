#pragma once
#include <nlohmann/json.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/model/json_builder.hpp"
#include "core/sync/model/kept_json.hpp"
#include "core/sync/model/resource_node.hpp"
#include "core/sync/state/box_state.hpp"
#include "core/sync/state/sync_state.hpp"

namespace tessary::sync {

// Reads the store's boxes member as it is parsed: every item goes straight into its node, and
// only one item's own members are ever held as JSON, so a box of 100k items loads without a
// document of its size in memory. Reads what boxStateFromJson and resourceNodeFromJson read,
// with their rules; a value of the wrong kind throws as they do. Boxes keep the file's order.
class BoxesReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The boxes read; nothing when the member was null.
  std::optional<Boxes> take();

  bool null() override;
  bool boolean(bool value) override;
  bool number_integer(number_integer_t value) override;
  bool number_unsigned(number_unsigned_t value) override;
  bool number_float(number_float_t value, const string_t& text) override;
  bool string(string_t& value) override;
  bool binary(binary_t& value) override;
  bool start_object(std::size_t elements) override;
  bool key(string_t& name) override;
  bool end_object() override;
  bool start_array(std::size_t elements) override;
  bool end_array() override;
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& error) override;

 private:
  // What an open object or array of the member is.
  struct Frame {
    enum class Kind { boxes, box, items, item };
    explicit Frame(Kind k) : kind(k) {}
    Kind kind;
    nlohmann::json members;  // box: members read as JSON (an object)
    std::uint32_t position = ResourceTree::kTop;  // item: where its node is in items_
    nlohmann::json extra;    // item: its members the engine does not type
    std::string name;        // box: its external id
    std::string key;         // boxes, box, item: the member being read
  };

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

  // A scalar event outside a member value: the member's value, or an error.
  void scalar(nlohmann::json value);
  // The value of the member being read, into its box or item.
  void assign(const nlohmann::json& value);
  // Sends an event to the member value being built, if any; true when it took the event.
  template <typename Event>
  bool toValue(Event&& event);
  void valueDone();
  Frame& top() { return frames_.back(); }

  std::optional<Boxes> boxes_;
  std::vector<Frame> frames_;
  std::optional<JsonBuilder> value_;  // a member kept as JSON, while it is read
  bool listExpected_ = false;          // after "tree" or "children": a list of items comes
  bool memberExpected_ = false;        // after any other member name of a box or item
  KeptJsonPool pool_;
  Items items_;  // of the box being read
};

}  // namespace tessary::sync
