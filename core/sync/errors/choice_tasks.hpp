#pragma once
#include <string>
#include <vector>

#include "core/platform/call_context.hpp"
#include "core/sync/model/choice_step.hpp"
#include "core/sync/tasks/task_execution.hpp"

namespace tessary::sync {

// The tasks of the user's choices on the errors screen: an operation's own task, or one of the
// steps that keep both versions of an item or put the user's content over another user's file.
class ChoiceTasks : public Tasks {
 public:
  using Tasks::Tasks;

  // What became of one step of a choice.
  struct StepOutcome {
    enum class Kind {
      done,
      leftToPass,  // the local item changed since the choice was offered: nothing was done
      failed,
    };
    Kind kind = Kind::done;
    std::optional<FailureRecord> failure;  // when failed
  };

  // Runs one step as the single-task execution does. A step that changes a local item runs only
  // while that item is as the choice was offered about it (for a restored item: while its place
  // is free); otherwise nothing is done and the pass that follows the choice decides, as for
  // any pair of changes. A step without a task fails ("Unknown operation").
  StepOutcome runStep(const ChoiceStep& step, const std::string& externalId,
                      const platform::CallContext& context) const;
  // Whether the local item the step changes is as the choice was offered about it; true for a
  // step that changes no local item.
  bool localItemAsOffered(const ChoiceStep& step, const std::string& externalId) const;

  Task buildStepTask(const ChoiceStep& step, const std::string& externalId,
                     const platform::CallContext& context) const;

  // The local item goes up as a new item under its local name; the recorded item it was a
  // copy of stays on the platform and no longer describes it.
  Task buildKeepLocalAsNewTask(const ResourceNode& local, const ResourceNode& recorded, const std::string& externalId,
                               const platform::CallContext& context) const;
  // The local item takes the first free name "<name> (N)" (free in its folder on disk and on the
  // platform), then goes up as a new item.
  Task buildSendUnderFreeNameTask(const ResourceNode& local, const std::string& externalId,
                                  const platform::CallContext& context) const;
  // The local file's content becomes the platform file's new version; the local file is then
  // its copy.
  Task buildSendAsNewVersionTask(const ResourceNode& local, const ResourceNode& remote, const std::string& externalId,
                                 const platform::CallContext& context) const;
  // The local folder is the platform's folder of the same path: recorded, nothing moves.
  Task buildRecordAgreementTask(const ResourceNode& local, const ResourceNode& remote,
                                const std::string& externalId) const;

 private:
  // Uploads (files) and creates `node` on the platform under its own name and place.
  ResourceNode createOnPlatform(const ResourceNode& node, const std::string& externalId,
                                const platform::CallContext& context) const;
};

// "<name> (N)" with the smallest N from 2 whose full name (with the extension) is not taken,
// names compared in Unicode form D.
std::string freeName(const std::string& name, const std::string& ext, const std::vector<std::string>& taken);

}  // namespace tessary::sync
