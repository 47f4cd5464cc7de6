/*
 * Folds a box's error entries into table rows, counts the refused items behind them and turns a
 * row into JSON for the page. A first pass gives each entry a kind string and records the order in
 * which kinds and ungrouped entries first appear; a second pass builds the rows in that order.
 * Rows hold pointers into the caller's vector, so the JSON must be made while that vector still
 * stands unchanged.
 */
#include "core/sync/errors/sync_error_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <variant>

#include "core/sync/model/ascii_case.hpp"

namespace tessary::sync {

using nlohmann::ordered_json;

namespace {

// Nothing for an entry that is never grouped. A NUL, which no name or message holds, joins the
// parts.
std::optional<std::string> kindOf(const SyncErrorEntry& entry) {
  if (entry.entry == "mass-deletion") return std::nullopt;
  std::string message;
  // A missing or non-string message counts as empty, so such entries can still group with each
  // other.
  if (const auto found = entry.values.find("message"); found != entry.values.end() && found->is_string()) {
    message = found->get<std::string>();
  }
  std::string kind = entry.entry;
  for (const std::string& part : {asciiLower(entry.ext), entry.resourceType, message}) {
    kind += '\0';
    kind += part;
  }
  return kind;
}

// The choices every member offers (same id, same label), in the first one's order.
std::vector<SyncErrorChoice> sharedChoices(const std::vector<const SyncErrorEntry*>& members) {
  // Needs at least one member. Each kept choice is a copy of the first member's, steps included;
  // the other members' steps are not compared.
  std::vector<SyncErrorChoice> shared;
  for (const SyncErrorChoice& choice : members.front()->choices) {
    const bool everywhere = std::all_of(members.begin() + 1, members.end(), [&](const SyncErrorEntry* member) {
      return std::any_of(member->choices.begin(), member->choices.end(), [&](const SyncErrorChoice& other) {
        return other.id == choice.id && other.labelKey == choice.labelKey;
      });
    });
    if (everywhere) shared.push_back(choice);
  }
  return shared;
}

// An entry without a path sorts as an empty string, ahead of the rest, yet is listed by its name.
const std::string& listedPath(const SyncErrorEntry& entry) { return entry.path.empty() ? entry.name : entry.path; }

}  // namespace

std::vector<SyncErrorRow> syncErrorRows(const std::vector<SyncErrorEntry>& entries) {
  // One pass: a row per single entry or per kind, at the place of its first entry.
  std::vector<std::variant<const SyncErrorEntry*, std::string>> order;
  std::unordered_map<std::string, std::vector<const SyncErrorEntry*>> byKind;
  for (const SyncErrorEntry& entry : entries) {
    std::optional<std::string> kind = kindOf(entry);
    if (!kind) {
      order.emplace_back(&entry);
      continue;
    }
    // The key is copied here, which leaves the string free to be moved into the order below.
    auto [found, added] = byKind.try_emplace(*kind);
    found->second.push_back(&entry);
    if (added) order.emplace_back(std::move(*kind));
  }

  std::map<std::string, int> seen;
  const auto single = [&](const SyncErrorEntry& entry) {
    SyncErrorRow row;
    // Two single entries with id "unknown_exception" get "unknown_exception#0" and
    // "unknown_exception#1".
    row.key = entry.id + "#" + std::to_string(seen[entry.id]++);
    row.entry = &entry;
    return row;
  };
  std::vector<SyncErrorRow> rows;
  rows.reserve(order.size());
  for (auto& item : order) {
    if (const auto* entry = std::get_if<const SyncErrorEntry*>(&item)) {
      rows.push_back(single(**entry));
      continue;
    }
    std::string& kind = std::get<std::string>(item);
    std::vector<const SyncErrorEntry*>& members = byKind[kind];
    if (members.size() == 1) {
      rows.push_back(single(*members.front()));
      continue;
    }
    SyncErrorRow row;
    // Taken before the sort below, which may put another member in front.
    row.entry = members.front();
    row.choices = sharedChoices(members);
    // Listed by path, so the first ones shown read as a folder does.
    std::stable_sort(members.begin(), members.end(),
                     [](const SyncErrorEntry* a, const SyncErrorEntry* b) { return a->path < b->path; });
    // Emptying the map's vector is harmless because each kind stands in the order only once.
    row.members = std::move(members);
    row.key = "group:" + std::move(kind);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::size_t errorRowsCount(const std::vector<SyncErrorEntry>& entries) {
  std::size_t count = 0;
  for (const SyncErrorEntry& entry : entries) {
    std::size_t items = 1;
    if (entry.entry == "mass-deletion") {
      if (const auto found = entry.values.find("count"); found != entry.values.end() && found->is_number_integer()) {
        // A held deletion with count 250 adds 250, a negative count adds 0, and a missing or
        // non-integer count leaves the 1 set above.
        items = static_cast<std::size_t>(std::max<std::int64_t>(0, found->get<std::int64_t>()));
      }
    }
    count += items;
  }
  return count;
}

ordered_json toJson(const SyncErrorRow& row) {
  if (!row.group()) return {{"kind", "single"}, {"key", row.key}, {"entry", toJson(*row.entry)}};
  ordered_json ids = ordered_json::array();
  ordered_json paths = ordered_json::array();
  for (const SyncErrorEntry* member : row.members) {
    ids.push_back(member->id);
    // With 250 members the row carries 250 ids but 100 paths.
    if (paths.size() < kListedGroupPaths) paths.push_back(listedPath(*member));
  }
  ordered_json choices = ordered_json::array();
  for (const auto& choice : row.choices) choices.push_back({{"id", choice.id}, {"labelKey", choice.labelKey}});
  return {{"kind", "group"},       {"key", row.key},       {"entry", toJson(*row.entry)},
          {"count", row.members.size()}, {"entryIds", std::move(ids)}, {"paths", std::move(paths)},
          {"choices", std::move(choices)}};
}

}  // namespace tessary::sync
