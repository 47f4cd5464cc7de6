#pragma once
#include <cstddef>
#include <vector>

#include "core/sync/model/operation.hpp"

namespace tessary::sync {

// What each operation of a list must wait for when the list runs on several connections at
// once. Creations and content changes of single items only wait for earlier operations on the
// same item, on a folder above it (created, renamed or moved first) and on its parent by id;
// anything else (renames, moves, removals, restored folders) waits for everything before it,
// and everything after it waits for it. With each operation started once its prerequisites
// have ended, the result is the one of running the list in order.
struct TaskOrder {
  // prerequisites[i]: indexes < i, each once.
  std::vector<std::vector<std::size_t>> prerequisites;
};

TaskOrder orderOf(const std::vector<Operation>& operations);
// The same over operations held elsewhere: a pass's operations are ordered where they are,
// not copied into one list first.
TaskOrder orderOf(const std::vector<const Operation*>& operations);

}  // namespace tessary::sync
