#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/sync/model/operation.hpp"
#include "core/sync/model/resource_node.hpp"
#include "core/sync/model/resource_tree.hpp"

namespace tessary::sync {

// The rules the task builders follow from the nodes alone (the steps themselves live in
// TaskBuilders, task_builders.hpp).

// The version a platform answer names: major and minor, every other member kept as it came.
ResourceVersion versionFrom(const nlohmann::json& answer);

// The suffixes of task ids, after the item's key.
inline constexpr std::string_view kCreateFromLocal = "_create_from_local";
inline constexpr std::string_view kUpdateFromLocal = "_update_from_local";
inline constexpr std::string_view kRemoveFromLocal = "_remove_from_local";
inline constexpr std::string_view kCreateFromRemote = "_create_from_remote";
inline constexpr std::string_view kUpdateFromRemote = "_update_from_remote";
inline constexpr std::string_view kRemoveLocal = "_remove_local";

// The platform id of a local item's parent: none at the top; the id itself when the internal
// tree knows it; else the id of the internal node whose local identity it is (a folder created
// earlier in this pass is known by its local identity); else the value as it is.
std::optional<std::int64_t> resolveParentId(const std::optional<std::int64_t>& parentId, const ResourceTree& internal);

// What bringing a local item (`current`) to the state of `target` takes, in this order: a
// rename in place, a move to another folder (with its new name), new content. A move and a
// rename together are one move.
struct LocalUpdateSteps {
  bool rename = false;
  bool move = false;
  bool replaceContent = false;

  bool any() const noexcept { return rename || move || replaceContent; }
  friend bool operator==(const LocalUpdateSteps&, const LocalUpdateSteps&) = default;
};
// `revertsLocalUpdate`: the local copy goes back to the internal state, so a local content
// change is what counts; otherwise the platform's content change does.
LocalUpdateSteps localUpdateSteps(const ResourceNode& target, const ResourceNode& current, bool revertsLocalUpdate);

// The content an operation's task moves: the local size of an upload, the platform size of a
// download, 0 otherwise.
std::int64_t taskBytes(const Operation& operation);

}  // namespace tessary::sync
