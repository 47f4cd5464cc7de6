#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/logger.hpp"
#include "core/sync/model/choice_step.hpp"
#include "core/sync/model/operation.hpp"
#include "core/sync/model/resource_node.hpp"
#include "core/sync/state/box_state.hpp"

namespace tessary::sync {

struct SyncErrorChoice {
  int id = 0;
  std::string labelKey;  // the catalogue key of its label
  std::vector<ChoiceStep> steps;  // none: the choice changes nothing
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

// The entry as the page receives it: every member but the choices' steps.
nlohmann::ordered_json toJson(const SyncErrorEntry& entry);

}  // namespace tessary::sync
