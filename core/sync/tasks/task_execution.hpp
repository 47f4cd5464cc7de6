#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/platform/call_context.hpp"
#include "core/sync/model/operation.hpp"
#include "core/sync/model/operation_maps.hpp"
#include "core/sync/model/pass_progress.hpp"
#include "core/sync/state/box_state.hpp"
#include "core/sync/tasks/task_builders.hpp"

namespace tessary::sync {

// The tasks of a box and the ways a list of them runs.
class Tasks : public TaskBuilders {
 public:
  using TaskBuilders::TaskBuilders;

  // The standard operations of a pass, each key's operations in order. Gives the failures.
  std::vector<FailureRecord> executeStandardTasks(const StandardOperations& operations, const std::string& externalId,
                                                  const platform::CallContext& context,
                                                  const ProgressListener& progress = {}) const;
  // Every task built first, then run in list order; a failing task does not stop the others
  // and nothing is retried. Nothing for an empty list. Independent tasks (see TaskOrder) run
  // up to `parallelTasks()` at a time, each recorded in the internal tree as it ends; the
  // result is the one of running them one after the other, failures in list order. A
  // cancellation (SyncError) is checked before each task starts: nothing new starts, the tasks
  // under way end (or are interrupted by the same check) and are recorded, then it is raised.
  // `listedThisPass`: the operations come from the listing this pass just read (see buildTask).
  std::optional<std::vector<FailureRecord>> executeSequentially(const std::vector<Operation>& operations,
                                                                const std::string& externalId,
                                                                const platform::CallContext& context,
                                                                const ProgressListener& progress = {},
                                                                bool listedThisPass = false) const;
  // One operation; a failure of the task is logged and goes no further.
  void executeSingleTask(const Operation& operation, const std::string& externalId,
                         const platform::CallContext& context) const;
  // One task already built, as executeSingleTask runs it; gives its failure (logged), if any,
  // for a caller that reports it.
  std::optional<FailureRecord> runSingleTask(const Task& task, const platform::CallContext& context) const;

  // How many tasks of one execution may run at once: each uses a platform connection of its
  // own. 1 runs them strictly one after the other.
  void setParallelTasks(std::size_t count);
  std::size_t parallelTasks() const { return parallelTasks_; }

  // Measured on the full-pass bench (10k small files, 2 cores): 4 connections move as much as
  // 8 with fewer threads.
  static constexpr std::size_t kDefaultParallelTasks = 4;

 private:
  // executeSequentially over operations held by the caller, in that order.
  std::optional<std::vector<FailureRecord>> executeInOrder(const std::vector<const Operation*>& operations,
                                                           const std::string& externalId,
                                                           const platform::CallContext& context,
                                                           const ProgressListener& progress,
                                                           bool listedThisPass) const;
  // One task per operation, in list order, all built before any runs.
  std::vector<Task> buildTasks(const std::vector<const Operation*>& operations, const std::string& externalId,
                               const platform::CallContext& context, bool listedThisPass) const;

  std::size_t parallelTasks_ = kDefaultParallelTasks;
};

}  // namespace tessary::sync
