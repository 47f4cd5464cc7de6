#include "core/sync/tasks/task_order.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "core/sync/model/unicode_nfd.hpp"

namespace tessary::sync {

namespace {

// A creation, or new content for a file that keeps its name and place: it touches only itself.
bool touchesOnlyItself(const Operation& operation) {
  switch (operation.type) {
    case OperationType::ADD:
      return operation.from.has_value();
    case OperationType::REVERT_REMOVE:
      // A restored folder brings its whole contents back.
      return operation.to && !operation.to->isDir();
    case OperationType::UPDATE:
    case OperationType::REVERT_UPDATE: {
      if (!operation.from || !operation.to) return false;
      const ResourceNode& a = *operation.from;
      const ResourceNode& b = *operation.to;
      return !a.isDir() && !b.isDir() && a.name == b.name && a.ext == b.ext &&
             a.parent_id.value_or(0) == b.parent_id.value_or(0) && a.relativePath == b.relativePath;
    }
    default:
      return false;
  }
}

// Paths compared loosely (normalisation, ASCII case): a false match only costs parallelism.
std::string pathKey(const std::string& path) {
  std::string key = toNfd(path);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

void addOnce(std::vector<std::size_t>& list, std::size_t index) {
  if (std::find(list.begin(), list.end(), index) == list.end()) list.push_back(index);
}

}  // namespace

TaskOrder orderOf(const std::vector<Operation>& operations) {
  std::vector<const Operation*> list;
  list.reserve(operations.size());
  for (const Operation& operation : operations) list.push_back(&operation);
  return orderOf(list);
}

TaskOrder orderOf(const std::vector<const Operation*>& operations) {
  TaskOrder order;
  order.prerequisites.resize(operations.size());
  std::optional<std::size_t> lastBarrier;
  std::vector<std::size_t> sinceBarrier;                 // independent operations after it
  std::unordered_map<std::string, std::size_t> byPath;   // latest independent operation per path
  std::unordered_map<std::int64_t, std::size_t> byId;    // latest independent operation per id

  for (std::size_t i = 0; i < operations.size(); ++i) {
    const Operation& operation = *operations[i];
    auto& mine = order.prerequisites[i];
    if (!touchesOnlyItself(operation)) {
      // Everything before the previous barrier ended before it started.
      if (lastBarrier) mine.push_back(*lastBarrier);
      for (const std::size_t other : sinceBarrier) mine.push_back(other);
      lastBarrier = i;
      sinceBarrier.clear();
      byPath.clear();
      byId.clear();
      continue;
    }
    if (lastBarrier) mine.push_back(*lastBarrier);
    std::vector<std::string> paths;
    std::vector<std::int64_t> ids;
    for (const auto* node : {operation.from ? &*operation.from : nullptr, operation.to ? &*operation.to : nullptr}) {
      if (!node) continue;
      paths.push_back(pathKey(node->relativePath));
      ids.push_back(node->id);
      if (node->parent_id && *node->parent_id != 0) ids.push_back(*node->parent_id);
    }
    for (const std::int64_t id : ids) {
      if (auto found = byId.find(id); found != byId.end()) addOnce(mine, found->second);
    }
    for (const std::string& path : paths) {
      // The path itself and every folder above it.
      for (std::size_t end = path.size(); end != std::string::npos && end > 0;
           end = path.rfind(kSeparator, end - 1)) {
        if (auto found = byPath.find(path.substr(0, end)); found != byPath.end()) addOnce(mine, found->second);
      }
    }
    for (const std::string& path : paths) byPath[path] = i;
    for (const auto* node : {operation.from ? &*operation.from : nullptr, operation.to ? &*operation.to : nullptr}) {
      if (node) byId[node->id] = i;
    }
    sinceBarrier.push_back(i);
  }
  return order;
}

}  // namespace tessary::sync
