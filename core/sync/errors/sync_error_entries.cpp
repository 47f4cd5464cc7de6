#include "core/sync/errors/sync_error_entries.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/sync/model/resource_node_json.hpp"
#include "core/sync/model/unicode_nfd.hpp"
#include "core/sync/reconcile/operation_resolution.hpp"

namespace tessary::sync {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using platform::LogKind;
using platform::Logger;
using Kind = ChoiceStep::Kind;

constexpr std::string_view kForbidden = "_forbidden";
constexpr std::string_view kNotAllowed = "_not_allowed";
constexpr std::string_view kConflicted = "_conflicted";

bool has(const Operation& operation, ResourceField field) {
  return operation.diff && std::find(operation.diff->begin(), operation.diff->end(), field) != operation.diff->end();
}

bool is(const Operation& operation, OperationType type) { return operation.type == type; }

std::string labelKey(std::string_view entry, int choice) {
  return "sync-errors.operation." + std::string(entry) + ".choice." + std::to_string(choice);
}

SyncErrorChoice choice(std::string_view entry, int id, std::vector<ChoiceStep> steps = {}, int label = 0) {
  return {id, labelKey(entry, label ? label : id), std::move(steps)};
}

// The entry's path, name and extension from the resource the row names.
SyncErrorEntry about(std::string entry, const ResourceNode& resource, std::string_view suffix) {
  SyncErrorEntry made;
  made.id = std::to_string(resource.id) + std::string(suffix);
  made.entry = std::move(entry);
  made.path = resource.relativePath;
  made.name = resource.name;
  made.ext = resource.ext;
  made.resourceType = resource.isDir() ? "folder" : "file";
  return made;
}

// Thrown for an error that fits no row: the caller logs it and leaves it out.
struct NoRow {};

// --- refused changes -----------------------------------------------------------------------

struct ForbiddenRow {
  ResourceField member;
  ForbiddenCause cause;
  std::string_view entry;
};

// Updates: the first of these members in the diff decides, then the cause.
constexpr std::array<ResourceField, 4> kDecisiveMembers{ResourceField::Name, ResourceField::ParentId,
                                                        ResourceField::LocalSize, ResourceField::Ext};
constexpr std::array<ForbiddenRow, 10> kUpdateRows{{
    {ResourceField::Name, ForbiddenCause::LOCKED, "renaming-forbidden-locked"},
    {ResourceField::Name, ForbiddenCause::OWNERSHIP, "renaming-forbidden-ownership"},
    {ResourceField::ParentId, ForbiddenCause::RESTRICTED, "moving-forbidden-restricted"},
    {ResourceField::ParentId, ForbiddenCause::LOCKED, "moving-forbidden-locked"},
    {ResourceField::ParentId, ForbiddenCause::LOCKED_DESTINATION, "moving-forbidden-locked-destination"},
    {ResourceField::ParentId, ForbiddenCause::OWNERSHIP, "moving-forbidden-ownership"},
    {ResourceField::LocalSize, ForbiddenCause::RESTRICTED, "writing-forbidden-restricted"},
    {ResourceField::LocalSize, ForbiddenCause::LOCKED, "writing-forbidden-locked"},
    {ResourceField::LocalSize, ForbiddenCause::OWNERSHIP, "writing-forbidden-ownership"},
    {ResourceField::Ext, ForbiddenCause::UNALLOWED_EXTENSION, "updating-forbidden-not-allowed"},
}};

std::string_view removalEntry(const std::optional<ForbiddenCause>& cause) {
  if (cause == ForbiddenCause::LOCKED) return "removing-forbidden-locked";
  if (cause == ForbiddenCause::OWNERSHIP) return "removing-forbidden-ownership";
  throw NoRow{};
}

// Every refused change offers its undoing, or nothing.
SyncErrorEntry refused(SyncErrorEntry entry, const Operation& undone) {
  entry.choices = {choice(entry.entry, 1, {ChoiceStep::of(revertOperation(undone))}), choice(entry.entry, 2)};
  return entry;
}

SyncErrorEntry forbiddenEntry(const Operation& operation) {
  if (!operation.cause) throw NoRow{};
  const ForbiddenCause cause = *operation.cause;
  if (is(operation, OperationType::UPDATE) && operation.from && operation.to) {
    const auto decisive = std::find_if(kDecisiveMembers.begin(), kDecisiveMembers.end(),
                                       [&](ResourceField field) { return has(operation, field); });
    if (decisive == kDecisiveMembers.end()) throw NoRow{};
    for (const auto& row : kUpdateRows) {
      if (row.member != *decisive || row.cause != cause) continue;
      if (cause == ForbiddenCause::UNALLOWED_EXTENSION)
        return refused(about(std::string(row.entry), *operation.from, kNotAllowed), operation);
      SyncErrorEntry entry = about(std::string(row.entry), *operation.to, kForbidden);
      entry.id = std::to_string(operation.from->id) + std::string(kForbidden);
      return refused(std::move(entry), operation);
    }
    throw NoRow{};
  }
  if (is(operation, OperationType::REMOVE) && operation.to)
    return refused(about(std::string(removalEntry(cause)), *operation.to, kForbidden), operation);
  if (is(operation, OperationType::ADD) && operation.from) {
    if (cause == ForbiddenCause::LOCKED_DESTINATION)
      return refused(about("adding-forbidden-locked-destination", *operation.from, kForbidden), operation);
    if (cause == ForbiddenCause::UNALLOWED_EXTENSION)
      return refused(about("adding-forbidden-not-allowed", *operation.from, kNotAllowed), operation);
  }
  throw NoRow{};
}

// [refused removal, local addition at the same path]: the removal decides.
SyncErrorEntry forbiddenPairEntry(const OperationPair& pair) {
  const Operation& removal = pair.first;
  if (!is(removal, OperationType::REMOVE) || !removal.to) throw NoRow{};
  return refused(about(std::string(removalEntry(removal.cause)), *removal.to, kForbidden), removal);
}

// --- conflicts -----------------------------------------------------------------------------

Operation remoteAddition(const Operation& remote) {
  Operation add = remote;
  add.type = OperationType::ADD;
  add.to.reset();
  add.diff.reset();
  return add;
}

// Any other pair the resolution could not settle (new content against a rename, a move or a
// removal on the platform; a local removal against a change there): left out, it would hold the
// box in ERROR with nothing for the user to pick, so it is shown as a conflict at updating.
// "Mine" sends the local change (a file the platform removed goes up as a new item); "theirs"
// first undoes the local change, and is not offered where it would delete the user's edit.
SyncErrorEntry otherConflictEntry(const Operation& L, const Operation& R) {
  const bool localUpdate = is(L, OperationType::UPDATE) && L.from && L.to;
  const bool localRemoval = is(L, OperationType::REMOVE) && L.to;
  const bool remoteUpdate = is(R, OperationType::UPDATE) && R.from && R.to;
  const bool remoteRemoval = is(R, OperationType::REMOVE) && R.to;
  if (!((localUpdate && (remoteUpdate || remoteRemoval)) || (localRemoval && remoteUpdate))) throw NoRow{};

  SyncErrorEntry entry = about(remoteUpdate && R.from->version ? "conflict-on-version-update" : "conflict-on-update",
                               *L.to, kConflicted);
  entry.id = std::to_string(R.to->id) + std::string(kConflicted);
  if (localUpdate && remoteUpdate) {
    entry.choices = {choice(entry.entry, 1, {ChoiceStep::of(L)}),
                     choice(entry.entry, 2, {ChoiceStep::of(revertOperation(L)), ChoiceStep::of(R)})};
  } else if (localUpdate) {
    if (!L.from->isDir()) entry.choices = {choice(entry.entry, 1, {ChoiceStep::of(Kind::keepLocalAsNew, *L.from, *L.to)})};
  } else {
    entry.choices = {choice(entry.entry, 1, {ChoiceStep::of(L)}),
                     choice(entry.entry, 2, {ChoiceStep::of(revertOperation(L))})};
  }
  entry.choices.push_back(choice(entry.entry, 4, {}, 3));
  return entry;
}

SyncErrorEntry conflictEntry(const OperationPair& pair, const ErrorViewer& viewer) {
  const Operation& L = pair.first;
  const Operation& R = pair.second;
  const bool updates = is(L, OperationType::UPDATE) && is(R, OperationType::UPDATE) && L.from && L.to && R.from &&
                       R.to;
  const bool additions = is(L, OperationType::ADD) && is(R, OperationType::ADD) && L.from && R.from;
  const auto updateEntry = [&](std::string_view name) {
    SyncErrorEntry entry = about(std::string(name), *L.to, kConflicted);
    entry.id = std::to_string(R.to->id) + std::string(kConflicted);
    return entry;
  };

  if (updates && has(L, ResourceField::Name) && has(R, ResourceField::Name) && !sameName(L.from->name, R.from->name)) {
    SyncErrorEntry entry = updateEntry("renaming-conflict");
    entry.choices = {
        choice(entry.entry, 1, {ChoiceStep::of(L)}),
        choice(entry.entry, 2, {ChoiceStep::of(revertOperation(L)), ChoiceStep::of(R)}),
        // Both kept: the local item goes up as a new item under its local name, and the
        // platform's item comes down beside it under its new name.
        choice(entry.entry, 3, {ChoiceStep::of(Kind::keepLocalAsNew, *L.from, *L.to), ChoiceStep::of(remoteAddition(R))}),
        choice(entry.entry, 4),
    };
    return entry;
  }
  if (updates && has(L, ResourceField::LocalSize) && has(R, ResourceField::Size)) {
    SyncErrorEntry entry = updateEntry(R.from->version ? "conflict-on-version-update" : "conflict-on-update");
    // The platform's content replaces the local copy as the user left it (never a copy changed
    // since): the download is checked against the local item, not the last agreed one.
    Operation theirs = R;
    theirs.to = *L.from;
    entry.choices = {choice(entry.entry, 1, {ChoiceStep::of(L)}), choice(entry.entry, 2, {ChoiceStep::of(theirs)}),
                     choice(entry.entry, 4, {}, 3)};
    return entry;
  }
  if (updates && has(L, ResourceField::ParentId) && has(R, ResourceField::ParentId)) {
    SyncErrorEntry entry = updateEntry("conflict-on-moving");
    entry.choices = {choice(entry.entry, 1, {ChoiceStep::of(L)}),
                     choice(entry.entry, 2, {ChoiceStep::of(revertOperation(L)), ChoiceStep::of(R)}),
                     choice(entry.entry, 3)};
    return entry;
  }
  if (additions) {
    const bool admin = std::find(viewer.sphereRights.begin(), viewer.sphereRights.end(), "ADMIN") !=
                           viewer.sphereRights.end() ||
                       (!viewer.login.empty() && viewer.login == R.from->ownerLogin());
    // Taking the platform's item means giving up the local one first: a download never
    // replaces an item that is there.
    std::vector<ChoiceStep> takeTheirs{ChoiceStep::of(revertOperation(L)), ChoiceStep::of(R)};
    std::vector<ChoiceStep> keepBoth{ChoiceStep::of(Kind::sendUnderFreeName, *L.from), ChoiceStep::of(R)};
    if (admin) {
      SyncErrorEntry entry = about("conflict-on-creation-admin", *L.from, "_conflicted_both_create_admin");
      entry.choices = {choice(entry.entry, 1, {ChoiceStep::of(revertOperation(R)), ChoiceStep::of(L)}),
                       choice(entry.entry, 2, std::move(takeTheirs)), choice(entry.entry, 3)};
      return entry;
    }
    // The other user's item may not be removed: the user's version becomes a new version of
    // it (versions need no ownership); two folders are simply the same folder. A file against
    // a folder can be neither, so both are kept.
    std::vector<ChoiceStep> mine;
    if (L.from->isDir() && R.from->isDir()) mine = {ChoiceStep::of(Kind::recordAgreement, *L.from, *R.from)};
    else if (!L.from->isDir() && !R.from->isDir()) mine = {ChoiceStep::of(Kind::sendAsNewVersion, *L.from, *R.from)};
    else mine = keepBoth;
    SyncErrorEntry entry = about("conflict-on-creation", *L.from, "_conflicted_both_create");
    entry.choices = {choice(entry.entry, 1, std::move(mine)), choice(entry.entry, 2, std::move(keepBoth)),
                     choice(entry.entry, 3)};
    return entry;
  }
  return otherConflictEntry(L, R);
}

// --- failures ------------------------------------------------------------------------------

constexpr std::array<std::string_view, 5> kFileSystemCallees{"renameEntry", "removeEntry", "illegalCharacter",
                                                             "notFound", "unknown"};
constexpr std::array<std::string_view, 2> kApiCallees{"uploadBoxResource", "createVersion"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

SyncErrorEntry exceptionEntry(const FailureRecord& failure) {
  const json* resource = nullptr;
  std::string callee;
  if (failure.data.is_object()) {
    if (auto found = failure.data.find("resource"); found != failure.data.end() && found->is_object()) resource = &*found;
    if (auto found = failure.data.find("callee"); found != failure.data.end() && found->is_string())
      callee = found->get<std::string>();
  }
  std::string entryName;
  if (resource && failure.name == "FileSystemError") {
    // The engine's own steps beyond the named ones (a move, a content replacement) still show,
    // with the texts of an unknown file-system failure.
    entryName = "exception-FileSystemError-" + (among(kFileSystemCallees, callee) ? callee : std::string("unknown"));
  } else if (resource && failure.name == "ApiError" && among(kApiCallees, callee)) {
    entryName = "exception-ApiError-" + callee;
  }

  std::optional<ResourceNode> node;
  if (!entryName.empty()) {
    try {
      node = resourceNodeFromJson(*resource);
    } catch (const std::exception&) {
      entryName.clear();  // a record we cannot read: shown as a failure of no item
    }
  }

  SyncErrorEntry entry;
  if (entryName.empty()) {
    entry.id = "unknown_exception";
    entry.entry = "exception-unknown";
    entry.resourceType = "file";
    // The failure's own members: its data record ("{}" for a bare failure).
    entry.values["message"] = failure.data.is_null() ? std::string("{}") : failure.data.dump();
    return entry;
  }
  entry = about(std::move(entryName), *node, "_exception");
  if (failure.name == "ApiError") entry.resourceType = "file";
  entry.values["message"] = failure.message;
  return entry;
}

std::string summary(const Operation& operation) {
  return std::string(treeTypeName(operation.source)) + " " + std::string(operationTypeName(operation.type));
}

}  // namespace

const SyncErrorChoice* SyncErrorEntry::choice(int choiceId) const {
  for (const auto& offered : choices)
    if (offered.id == choiceId) return &offered;
  return nullptr;
}

std::vector<SyncErrorEntry> syncErrorEntries(const std::string& externalId, const BoxOperations& operations,
                                             const ErrorViewer& viewer,
                                             const std::optional<platform::LogContext>& log) {
  std::vector<SyncErrorEntry> entries;
  const auto unshown = [&](const char* label, const std::string& message) {
    Logger(LogKind::error, label, log)(message);
  };

  // Removals held back because they would empty most of the box: one entry for all of them.
  std::vector<Operation> held;
  std::vector<EntrySource> heldSources;
  for (const auto& [key, forbidden] : operations.forbidden) {
    const auto* single = std::get_if<Operation>(&forbidden);
    if (single && single->cause == ForbiddenCause::MASS_DELETION && single->to) {
      held.push_back(*single);
      heldSources.push_back({EntrySource::Kind::forbidden, key});
    }
  }
  if (!held.empty()) {
    SyncErrorEntry entry;
    entry.id = externalId + "_mass_deletion";
    entry.entry = "mass-deletion";
    entry.resourceType = "file";
    json paths = json::array();
    std::vector<ChoiceStep> confirm, restore;
    for (const auto& removal : held) {
      paths.push_back(removal.to->relativePath);
      confirm.push_back(ChoiceStep::of(removal));
      restore.push_back(ChoiceStep::of(revertOperation(removal)));
    }
    entry.sources = std::move(heldSources);
    entry.values["count"] = held.size();
    entry.values["paths"] = std::move(paths);
    entry.choices = {choice(entry.entry, 1, std::move(confirm)), choice(entry.entry, 2, std::move(restore))};
    entries.push_back(std::move(entry));
  }

  for (const auto& failure : operations.exceptions) {
    try {
      entries.push_back(exceptionEntry(failure));
    } catch (...) {
      unshown("exceptionData", "Failed to get data for operation");
    }
  }

  for (const auto& [key, forbidden] : operations.forbidden) {
    const auto* single = std::get_if<Operation>(&forbidden);
    if (single && single->cause == ForbiddenCause::MASS_DELETION) continue;
    try {
      entries.push_back(single ? forbiddenEntry(*single) : forbiddenPairEntry(std::get<OperationPair>(forbidden)));
      entries.back().sources = {{EntrySource::Kind::forbidden, key}};
    } catch (...) {  // no row, or an operation that cannot be undone
      unshown("forbiddenData", single ? "Failed to get data for operation " + summary(*single)
                                      : std::string("Failed to get data for operation"));
    }
  }

  for (const auto& [key, pair] : operations.conflicted) {
    try {
      entries.push_back(conflictEntry(pair, viewer));
      entries.back().sources = {{EntrySource::Kind::conflicted, key}};
    } catch (...) {
      unshown("conflictedData", "Failed to get data for operation");
    }
  }
  return entries;
}

void withoutEntries(BoxOperations& operations, const std::vector<const SyncErrorEntry*>& entries) {
  for (const SyncErrorEntry* entry : entries) {
    for (const auto& source : entry->sources) {
      if (source.kind == EntrySource::Kind::forbidden) operations.forbidden.erase(source.key);
      else operations.conflicted.erase(source.key);
    }
  }
}

ordered_json toJson(const SyncErrorEntry& entry) {
  ordered_json choices = ordered_json::array();
  for (const auto& offered : entry.choices) choices.push_back({{"id", offered.id}, {"labelKey", offered.labelKey}});
  return {{"id", entry.id},     {"entry", entry.entry},
          {"path", entry.path}, {"name", entry.name},
          {"ext", entry.ext},   {"resourceType", entry.resourceType},
          {"values", entry.values}, {"choices", std::move(choices)}};
}

}  // namespace tessary::sync
