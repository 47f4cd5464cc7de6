#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/failure.hpp"
#include "core/sync/model/box_storage.hpp"
#include "core/sync/model/operation.hpp"
#include "core/sync/model/operation_maps.hpp"
#include "core/sync/model/ordered_map.hpp"
#include "core/sync/model/resource_tree.hpp"
#include "core/sync/model/shared_tree.hpp"

namespace tessary::sync {

// What the user sees for a box.
enum class SyncStatus : int { UNSYNCED = 0, IN_PROGRESS = 1, SYNCED = 2, ERROR = 3 };
// Whether a full pass runs, or a cancellation is asked for.
enum class SyncMode : int { AUTO = 0, FORCED = 1, CANCELLATION_REQUESTED = 2 };

// The user's roles in a sphere, as the rights answer names them.
enum class SphereRole { ADMIN, MEMBER, STAFFER, PUBLISHER };
std::string_view sphereRoleName(SphereRole role) noexcept;  // "ADMIN", ...
std::optional<SphereRole> sphereRoleFromName(std::string_view name) noexcept;

// One box the user can reach; the part of the engine's state that survives a restart.
struct BoxState {
  SharedTree tree;                        // the last state both sides agreed on
  std::string name;                       // the sphere's name
  SyncStatus status = SyncStatus::UNSYNCED;
  SyncMode mode = SyncMode::AUTO;
  bool dirty = false;
  std::int64_t updatedAt = 0;  // ms since the epoch when last marked synchronised; 0 = never
  std::int64_t processCounter = 0;
  std::optional<std::vector<std::string>> sphereRights;  // role names, absent until fetched
  // Kept only for an on-demand box, so the record of a full box stays as it always was.
  BoxStorage storage = BoxStorage::full;

  // IN_PROGRESS, SYNCED and ERROR boxes take part in synchronisation.
  bool takesPart() const noexcept { return status != SyncStatus::UNSYNCED; }

  friend bool operator==(const BoxState&, const BoxState&) = default;
};

// Throws nlohmann::json::exception or a Failure when a member has the wrong type or value.
BoxState boxStateFromJson(const nlohmann::json& json, KeptJsonPool* pool = nullptr);
void appendJson(std::string& out, const BoxState& box, const TextDrain* drain = nullptr);
nlohmann::json toJson(const BoxState& box);

// A failure as it is kept among a pass's exceptions: {message, name, data}.
struct FailureRecord {
  std::string name;
  std::string message;
  nlohmann::json data = nlohmann::json::object();

  static FailureRecord of(const Failure& failure);
  // A failure that is not one of ours goes by "Error".
  static FailureRecord of(const std::exception& error);
  nlohmann::json toJson() const { return {{"message", message}, {"name", name}, {"data", data}}; }

  friend bool operator==(const FailureRecord&, const FailureRecord&) = default;
};

// What the last pass of a box left unsettled; memory only.
struct BoxOperations {
  OrderedMap<ResourceKey, OperationPair> conflicted;
  OrderedMap<ResourceKey, ForbiddenEntry> forbidden;
  std::vector<FailureRecord> exceptions;

  std::size_t errorCount() const noexcept {
    return conflicted.size() + forbidden.size() + exceptions.size();
  }
  friend bool operator==(const BoxOperations&, const BoxOperations&) = default;
};

nlohmann::json toJson(const BoxOperations& operations);

}  // namespace tessary::sync
