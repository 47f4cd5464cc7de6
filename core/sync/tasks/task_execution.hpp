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
  // Every task built first, then run one after the other; a failing task does not stop the
  // others and nothing is retried. Nothing for an empty list. A cancellation (SyncError) ends
  // the execution between two tasks.
  std::optional<std::vector<FailureRecord>> executeSequentially(const std::vector<Operation>& operations,
                                                                const std::string& externalId,
                                                                const platform::CallContext& context,
                                                                const ProgressListener& progress = {}) const;
  // One operation; a failure of the task is logged and goes no further.
  void executeSingleTask(const Operation& operation, const std::string& externalId,
                         const platform::CallContext& context) const;
  // One task already built, as executeSingleTask runs it; gives its failure (logged), if any,
  // for a caller that reports it.
  std::optional<FailureRecord> runSingleTask(const Task& task, const platform::CallContext& context) const;
};

}  // namespace tessary::sync
