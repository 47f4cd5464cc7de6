#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/sync/errors/sync_error_entries.hpp"

namespace tessary::sync {

// One row of a box's errors table. Entries of one kind (same entry, same extension whatever its
// case, same resource type and message) make one row with a count, so a folder of thousands of
// refused files reads as one decision and the page receives one row, not thousands of entries;
// an entry alone, and a held mass deletion (already one decision for many items), keep their own.
struct SyncErrorRow {
  // Stays the same across reads while the entries stand, so the page keeps a row's open state:
  // "group:<kind>" for a group; "<id>#<n>" for a single entry, n its place among entries of the
  // same id (some ids repeat, "unknown_exception").
  std::string key;
  const SyncErrorEntry* entry = nullptr;  // the first of the group in the entries' order
  std::vector<const SyncErrorEntry*> members;  // by path; empty for a single entry
  std::vector<SyncErrorChoice> choices;        // a group's: the ones every member offers

  bool group() const noexcept { return !members.empty(); }
};

// The rows of a box in the entries' order (a group stands where its first entry stood). The
// rows point into `entries`, which must outlive them.
std::vector<SyncErrorRow> syncErrorRows(const std::vector<SyncErrorEntry>& entries);

// The box's count as the table's header shows it: a held mass deletion is one refused removal
// per item, every other entry one.
std::size_t errorRowsCount(const std::vector<SyncErrorEntry>& entries);

// How many paths a group's row lists; the folder link shows the rest.
inline constexpr std::size_t kListedGroupPaths = 100;

// The row as the page receives it. A single row: {kind, key, entry}. A group: {kind, key, entry,
// count, entryIds (all, by path), paths (the first kListedGroupPaths, by path), choices}.
nlohmann::ordered_json toJson(const SyncErrorRow& row);

}  // namespace tessary::sync
