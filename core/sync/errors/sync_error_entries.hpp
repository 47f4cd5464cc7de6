#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/logger.hpp"
#include "core/sync/model/choice_step.hpp"
#include "core/sync/model/operation_maps.hpp"
#include "core/sync/model/operation.hpp"
#include "core/sync/model/resource_node.hpp"
#include "core/sync/state/box_state.hpp"

namespace tessary::sync {

struct SyncErrorChoice {
  int id = 0;
  std::string labelKey;  // the catalogue key of its label
  std::vector<ChoiceStep> steps;  // none: the choice changes nothing
};

// Where an entry's error is kept in the box's operations: the forbidden or conflicted map
// under that key.
struct EntrySource {
  enum class Kind { forbidden, conflicted };
  Kind kind = Kind::forbidden;
  ResourceKey key = 0;
  friend bool operator==(const EntrySource&, const EntrySource&) = default;
};

// What the errors screen shows for one unsettled error of a box, and what each choice does.
struct SyncErrorEntry {
  std::string id;     // resource id + kind suffix, "unknown_exception", "<box>_mass_deletion"
  std::string entry;  // the entry's name; its texts are "sync-errors.operation.<entry>.*"
  std::string path;   // relativePath in the box
  std::string name;
  std::string ext;
  std::string resourceType;  // "file" or "folder"
  nlohmann::ordered_json values = nlohmann::ordered_json::object();  // message; count and paths
  std::vector<SyncErrorChoice> choices;
  std::vector<EntrySource> sources;  // none for a failure: the next pass replaces those

  const SyncErrorChoice* choice(int choiceId) const;
};

// Who looks at the errors: creation conflicts offer more to a sphere's ADMIN and to the owner
// of the other item.
struct ErrorViewer {
  std::vector<std::string> sphereRights;
  std::string login;
};

// The entries of one box, in this order: the held mass deletion (one entry), the failures, the
// refused changes, the conflicts. An error that fits no row is logged and left out.
std::vector<SyncErrorEntry> syncErrorEntries(const std::string& externalId, const BoxOperations& operations,
                                             const ErrorViewer& viewer,
                                             const std::optional<platform::LogContext>& log = std::nullopt);

// The operations without the entries' errors: what a choice settled leaves the screen at once,
// and what it did not settle comes back with the pass that follows.
void withoutEntries(BoxOperations& operations, const std::vector<const SyncErrorEntry*>& entries);

// The entry as the page receives it: every member but the choices' steps and sources.
nlohmann::ordered_json toJson(const SyncErrorEntry& entry);

}  // namespace tessary::sync
