#include "core/sync/tasks/task_execution.hpp"

#include "core/failure.hpp"
#include "core/platform/logger.hpp"
#include "core/sync/state/cancellation.hpp"
#include "core/sync/model/resource_node_json.hpp"

namespace tessary::sync {

using nlohmann::json;
using platform::CallContext;
using platform::LogKind;
using platform::Logger;

std::optional<std::vector<FailureRecord>> Tasks::executeSequentially(const std::vector<Operation>& operations,
                                                                     const std::string& externalId,
                                                                     const CallContext& context,
                                                                     const ProgressListener& progress) const {
  if (operations.empty()) return std::nullopt;
  const Logger info(LogKind::info, "executeSequentially", context.log);
  info("Creating tasks");
  std::vector<Task> tasks;
  tasks.reserve(operations.size());
  for (const auto& operation : operations) tasks.push_back(buildTask(operation, externalId, context));

  PassProgress done;
  done.filesTotal = static_cast<std::int64_t>(tasks.size());
  for (const auto& task : tasks) done.bytesTotal += task.bytes;
  if (progress) progress(done);

  const Logger warn(LogKind::warn, "executeSequentially", context.log);
  std::vector<FailureRecord> failures;
  for (const auto& task : tasks) {
    checkCancellation(state_, externalId);
    info("Executing task " + task.id + "...");
    try {
      const std::optional<ResourceNode> result = task.run();
      task.onSuccess(result);
      info("...Task " + task.id + " run successfully");
    } catch (const SyncError&) {
      throw;  // the user stopped the pass
    } catch (const std::exception& failure) {
      // The internal tree keeps the item's previous state: the next pass sees the same difference.
      failures.push_back(FailureRecord::of(failure));
      warn("Task " + task.id + " failed", json{{"message", failures.back().message}, {"name", failures.back().name}});
    }
    ++done.filesDone;
    done.bytesDone += task.bytes;
    if (progress) progress(done);
  }
  return failures;
}

std::vector<FailureRecord> Tasks::executeStandardTasks(const StandardOperations& operations,
                                                       const std::string& externalId, const CallContext& context,
                                                       const ProgressListener& progress) const {
  const Logger warn(LogKind::warn, "executeStandardTasks", context.log);
  if (operations.empty()) {
    warn("No tasks to execute");
    return {};
  }
  std::vector<Operation> list;
  for (const auto& [key, sequence] : operations) list.insert(list.end(), sequence.begin(), sequence.end());

  std::vector<FailureRecord> failures =
      executeSequentially(list, externalId, context, progress).value_or(std::vector<FailureRecord>{});
  json records = json::array();
  for (const auto& failure : failures) records.push_back(failure.toJson());
  warn(json{{"syncExceptions", records}});
  return failures;
}

void Tasks::executeSingleTask(const Operation& operation, const std::string& externalId,
                              const CallContext& context) const {
  runSingleTask(buildTask(operation, externalId, context), context);
}

std::optional<FailureRecord> Tasks::runSingleTask(const Task& task, const CallContext& context) const {
  const Logger info(LogKind::info, "executeSingleTask", context.log);
  info("Executing task " + task.id + "...");
  std::optional<FailureRecord> failed;
  try {
    const std::optional<ResourceNode> result = task.run();
    task.onSuccess(result);
  } catch (const std::exception& failure) {
    // A single task has no list of failures to join; the next pass retries it.
    failed = FailureRecord::of(failure);
    Logger(LogKind::warn, "executeSingleTask", context.log)("Task " + task.id + " failed",
                                                            json{{"message", failed->message}, {"name", failed->name}});
  }
  info("...End of task execution " + task.id);
  return failed;
}

}  // namespace tessary::sync
