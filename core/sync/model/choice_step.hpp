#pragma once
#include <optional>

#include "core/sync/model/operation.hpp"
#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

// One step of a choice. Most are an operation carried out by the task of its kind; the others
// settle what no single operation can (both versions kept, the user's content over another
// user's file).
struct ChoiceStep {
  enum class Kind {
    operation,          // `operation`, through the task of its kind
    keepLocalAsNew,     // `local` goes up as a new item; the recorded item (`other`) lets go of it
    sendUnderFreeName,  // `local` is renamed to a free name, then goes up as a new item
    sendAsNewVersion,   // `local`'s content becomes a new version of the platform's file `other`
    recordAgreement,    // `local` and the platform's `other` are the same folder: recorded as one
  };
  Kind kind = Kind::operation;
  std::optional<Operation> operation;
  std::optional<ResourceNode> local;
  std::optional<ResourceNode> other;

  static ChoiceStep of(Operation operation) { return {Kind::operation, std::move(operation), {}, {}}; }
  static ChoiceStep of(Kind kind, ResourceNode local, std::optional<ResourceNode> other = std::nullopt) {
    return {kind, std::nullopt, std::move(local), std::move(other)};
  }
  friend bool operator==(const ChoiceStep&, const ChoiceStep&) = default;
};

}  // namespace tessary::sync
