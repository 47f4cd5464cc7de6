#include "core/sync/tasks/task_execution.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>

#include "core/failure.hpp"
#include "core/platform/logger.hpp"
#include "core/sync/state/cancellation.hpp"
#include "core/sync/model/resource_node_json.hpp"
#include "core/sync/tasks/task_order.hpp"

namespace tessary::sync {

using nlohmann::json;
using platform::CallContext;
using platform::LogKind;
using platform::Logger;

namespace {

// The tasks' `run` steps on a few threads of their own; each thread keeps its own platform
// connection between tasks. What the tasks record (onSuccess), the progress and the
// cancellation checks stay on the calling thread.
class TaskRunners {
 public:
  struct Done {
    std::size_t index = 0;
    std::optional<ResourceNode> result;
    std::exception_ptr failure;
  };

  TaskRunners(const std::vector<Task>& tasks, std::size_t threads) : tasks_(tasks) {
    for (std::size_t k = 0; k < threads; ++k) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads: slower, not wrong
      }
    }
  }
  ~TaskRunners() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  TaskRunners(const TaskRunners&) = delete;
  TaskRunners& operator=(const TaskRunners&) = delete;

  std::size_t threads() const { return threads_.size(); }

  void start(std::size_t index) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(index);
    }
    wake_.notify_one();
  }

  // Blocks until at least one started task has ended; gives every one that has.
  std::vector<Done> ended() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return !done_.empty(); });
    std::vector<Done> out(std::make_move_iterator(done_.begin()), std::make_move_iterator(done_.end()));
    done_.clear();
    return out;
  }

 private:
  void work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        index = waiting_.front();
        waiting_.pop_front();
      }
      Done done{index, std::nullopt, nullptr};
      try {
        done.result = tasks_[index].run();
      } catch (...) {
        done.failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        done_.push_back(std::move(done));
      }
      finished_.notify_one();
    }
  }

  const std::vector<Task>& tasks_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::deque<std::size_t> waiting_;
  std::vector<Done> done_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Which task may start once which others have ended (see TaskOrder); of those that may, the
// first in list order starts first.
class TaskSchedule {
 public:
  explicit TaskSchedule(const TaskOrder& order)
      : missing_(order.prerequisites.size()), unblocks_(order.prerequisites.size()) {
    for (std::size_t i = 0; i < order.prerequisites.size(); ++i) {
      missing_[i] = order.prerequisites[i].size();
      for (const std::size_t before : order.prerequisites[i]) unblocks_[before].push_back(i);
      if (missing_[i] == 0) ready_.push(i);
    }
  }

  bool hasReady() const { return !ready_.empty(); }
  std::size_t next() const { return ready_.top(); }
  void started() { ready_.pop(); }

  // A failed task releases what waits for it too: each of those fails or succeeds on its own,
  // as it would one after the other.
  void ended(std::size_t index) {
    for (const std::size_t next : unblocks_[index]) {
      if (--missing_[next] == 0) ready_.push(next);
    }
  }

 private:
  std::vector<std::size_t> missing_;
  std::vector<std::vector<std::size_t>> unblocks_;
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready_;
};

// What the ended tasks leave, recorded on the calling thread as each ends: its outcome in the
// internal tree, its failure, a cancellation met, and the progress of the list.
class TaskRecords {
 public:
  TaskRecords(const std::vector<Task>& tasks, const CallContext& context, const ProgressListener& progress)
      : tasks_(tasks),
        debug_(LogKind::debug, "executeSequentially", context.log),
        warn_(LogKind::warn, "executeSequentially", context.log),
        progress_(progress) {
    done_.filesTotal = static_cast<std::int64_t>(tasks.size());
    for (const auto& task : tasks) done_.bytesTotal += task.bytes;
    if (progress_) progress_(done_);
  }

  void record(TaskRunners::Done& outcome) {
    const Task& task = tasks_[outcome.index];
    try {
      if (outcome.failure) std::rethrow_exception(outcome.failure);
      task.onSuccess(outcome.result);
      // One line per task would be most of a large pass's log (and of its cost): successes
      // are debug lines, failures warnings.
      if (debug_.writes()) debug_("...Task " + task.id + " run successfully");
    } catch (const SyncError&) {
      // The user stopped the pass during this task: nothing new starts.
      cancel(std::current_exception());
    } catch (const std::exception& failure) {
      // The internal tree keeps the item's previous state: the next pass sees the same difference.
      failures_.emplace_back(outcome.index, FailureRecord::of(failure));
      warn_("Task " + task.id + " failed",
            json{{"message", failures_.back().second.message}, {"name", failures_.back().second.name}});
    }
    ++done_.filesDone;
    done_.bytesDone += task.bytes;
    if (progress_) progress_(done_);
  }

  // The first cancellation met is the one raised.
  void cancel(std::exception_ptr cancellation) {
    if (!cancelled_) cancelled_ = std::move(cancellation);
  }
  bool cancelled() const { return cancelled_ != nullptr; }

  // The failures in list order, as running the tasks one after the other gives them; the
  // cancellation instead when one was met.
  std::vector<FailureRecord> result() {
    if (cancelled_) std::rethrow_exception(cancelled_);
    std::sort(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FailureRecord> out;
    out.reserve(failures_.size());
    for (auto& [index, failure] : failures_) out.push_back(std::move(failure));
    return out;
  }

 private:
  const std::vector<Task>& tasks_;
  const Logger debug_;
  const Logger warn_;
  const ProgressListener& progress_;
  PassProgress done_;
  std::vector<std::pair<std::size_t, FailureRecord>> failures_;
  std::exception_ptr cancelled_;
};

// The cancellation (SyncError) of the box's pass, asked before a task starts; null while the
// pass goes on.
std::exception_ptr cancellationOf(KeptState& kept, const std::string& externalId) {
  try {
    checkCancellation(kept, externalId);
  } catch (const SyncError&) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace

void Tasks::setParallelTasks(std::size_t count) { parallelTasks_ = std::max<std::size_t>(1, count); }

std::optional<std::vector<FailureRecord>> Tasks::executeSequentially(const std::vector<Operation>& operations,
                                                                     const std::string& externalId,
                                                                     const CallContext& context,
                                                                     const ProgressListener& progress,
                                                                     bool listedThisPass) const {
  std::vector<const Operation*> list;
  list.reserve(operations.size());
  for (const Operation& operation : operations) list.push_back(&operation);
  return executeInOrder(list, externalId, context, progress, listedThisPass);
}

std::optional<std::vector<FailureRecord>> Tasks::executeInOrder(const std::vector<const Operation*>& operations,
                                                                const std::string& externalId,
                                                                const CallContext& context,
                                                                const ProgressListener& progress,
                                                                bool listedThisPass) const {
  if (operations.empty()) return std::nullopt;
  const Logger info(LogKind::info, "executeSequentially", context.log);
  const Logger debug(LogKind::debug, "executeSequentially", context.log);
  info("Creating tasks");
  std::vector<Task> tasks = buildTasks(operations, externalId, context, listedThisPass);
  TaskRecords records(tasks, context, progress);
  TaskSchedule schedule(orderOf(operations));

  TaskRunners runners(tasks, std::min(parallelTasks_, tasks.size()));
  const std::size_t slots = std::max<std::size_t>(1, runners.threads());
  std::size_t running = 0;
  std::size_t ended = 0;
  while (ended < tasks.size()) {
    while (!records.cancelled() && running < slots && schedule.hasReady()) {
      const std::size_t index = schedule.next();
      if (std::exception_ptr cancellation = cancellationOf(kept_, externalId)) {
        records.cancel(std::move(cancellation));
        break;
      }
      schedule.started();
      if (debug.writes()) debug("Executing task " + tasks[index].id + "...");
      runners.start(index);
      ++running;
    }
    if (running == 0) break;  // stopped, or nothing can start (cannot happen: the order has no cycles)
    for (TaskRunners::Done& outcome : runners.ended()) {
      --running;
      ++ended;
      records.record(outcome);
      schedule.ended(outcome.index);
      // What an ended task captured (its nodes, the context) is not needed again: a pass of
      // 100k new files so holds the tasks still to run, not every task until the last ends.
      tasks[outcome.index].run = nullptr;
      tasks[outcome.index].onSuccess = nullptr;
    }
  }
  return records.result();
}

std::vector<Task> Tasks::buildTasks(const std::vector<const Operation*>& operations, const std::string& externalId,
                                    const CallContext& context, bool listedThisPass) const {
  std::vector<Task> tasks;
  tasks.reserve(operations.size());
  for (const Operation* operation : operations) tasks.push_back(buildTask(*operation, externalId, context, listedThisPass));
  return tasks;
}

std::vector<FailureRecord> Tasks::executeStandardTasks(const StandardOperations& operations,
                                                       const std::string& externalId, const CallContext& context,
                                                       const ProgressListener& progress) const {
  const Logger warn(LogKind::warn, "executeStandardTasks", context.log);
  if (operations.empty()) {
    warn("No tasks to execute");
    return {};
  }
  // The pass's operations where they are: a copy of them all would double what a pass of 100k
  // new files holds.
  std::vector<const Operation*> list;
  for (const auto& [key, sequence] : operations) {
    for (const Operation& operation : sequence) list.push_back(&operation);
  }

  std::vector<FailureRecord> failures =
      executeInOrder(list, externalId, context, progress, true).value_or(std::vector<FailureRecord>{});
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
