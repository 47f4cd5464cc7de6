#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/call_context.hpp"
#include "core/sync/local/box_folders.hpp"
#include "core/sync/ondemand/mounted_boxes.hpp"
#include "core/sync/remote/remote_resources.hpp"
#include "core/sync/control/box_lanes.hpp"
#include "core/sync/pass/operations_builder.hpp"
#include "core/sync/model/pass_progress.hpp"
#include "core/sync/pass/sphere_rights.hpp"
#include "core/sync/state/kept_state.hpp"
#include "core/sync/tasks/task_execution.hpp"

namespace tessary::sync {

// A sphere of the user's list of boxes, as the boxes screen hands it over.
struct Sphere {
  std::string external_id;
  std::string name;
};

// "sphere-" + the sphere's external id.
std::string boxTopic(const std::string& externalId);

// Drives the engine: full passes of a box (repeated while the box was made dirty), of every
// box, the switches of a box and its status and mode, and keeping the box states in step with
// the user's list of boxes. Calls block until their work ends; work on one box takes that
// box's lane (BoxLanes), so two passes of one box never overlap.
class SyncControl {
 public:
  struct Parts {
    KeptState& kept;
    const BoxFolders& folders;
    const SphereRights& rights;
    const OperationsBuilder& operations;
    const Tasks& tasks;
    MountedBoxes& mounts;
    const RemoteResources& resources;  // fills placeholders when a box leaves on-demand
  };
  // Topic (un)subscriptions of the push client; nothing is sent until they are set.
  using TopicsCall = std::function<void(const std::vector<std::string>& topics)>;

  explicit SyncControl(Parts parts) : parts_(parts) {}

  void setTopicCalls(TopicsCall subscribe, TopicsCall unsubscribe);
  // Told when a pass's progress changes (the box states tell their own changes).
  void setProgressListener(std::function<void()> listener);
  // Told when a pass of a box ended or failed (not when it was cancelled), with the box's
  // unsettled operations as they were before it.
  using PassEndListener = std::function<void(const std::string& externalId, const BoxOperations& before)>;
  void setPassEndListener(PassEndListener listener);

  void setBoxStatus(const std::string& externalId, SyncStatus status, const platform::CallContext& context);
  void setBoxMode(const std::string& externalId, SyncMode mode, const platform::CallContext& context);
  void setBoxAsDirty(const std::string& externalId, const platform::CallContext& context);

  // One full pass of the box on its lane, started over while the box was made dirty meanwhile
  // (runPass loops, so a box changed during every pass never deepens the stack). A
  // cancellation ends it quietly; any other failure leaves the box in ERROR (mode AUTO, the
  // failure among its exceptions) and reaches the caller. Its log lines keep the label
  // "recurseForceSync" that the log has always used.
  void passUntilClean(const std::string& externalId, const platform::CallContext& context);
  // Refreshes the box's rights, then passUntilClean.
  void forceBoxSync(const std::string& externalId, const platform::CallContext& context);
  // A pass of every box taking part, one after the other; a box whose pass fails does not keep
  // the others from theirs.
  void forceSync(const platform::CallContext& context);

  // Start-up: the boxes of the store file (read once per process), then forceSync.
  void initStateFromStore(const platform::CallContext& context);
  // Reads the store file into the state, once per process; a caller arriving while it is read
  // waits for it. Every step that reads or writes the boxes for the user calls it first: the
  // page lists the boxes and switches them on without waiting for the start-up read, and a box
  // made or changed before it would be replaced by the file's copy (or, written first, replace
  // it), switching off a box the user has on. A box the last run left mid-pass (FORCED) is
  // set back to AUTO. false when there was no file.
  bool loadStoredState();

  // Reconciles the box states with the user's list of boxes.
  void updateBoxesState(const std::vector<Sphere>& spheres, const platform::CallContext& context);
  // A push message saying a sphere was renamed: the name is read from the platform (the
  // message's own only says that it changed), then as applySphereName.
  void processSphereUpdateName(const std::string& externalId, const std::string& name,
                               const platform::CallContext& context);
  // A sphere's name as the platform has it: when it can name a folder and differs from the
  // stored one, the box folder is renamed and the name stored, then a box taking part gets a
  // pass. A name that cannot name a folder, or a folder that cannot be renamed, is the box's
  // error; the box keeps its name, folder and state.
  void applySphereName(const std::string& externalId, const std::string& name, const platform::CallContext& context);
  // Where processSphereUpdateName reads a sphere's name (the platform's list of the user's
  // boxes unless set).
  using SphereNameSource =
      std::function<std::optional<std::string>(const std::string& externalId, const platform::CallContext& context)>;
  void setSphereNameSource(SphereNameSource source);

  // The push broker refused a box's topic: the box hears no push message, which is its error
  // (kept across its passes until the box is switched off).
  void topicRefused(const std::string& topic, const std::string& reason);

  // Switching a box on, in two steps so a caller can answer before the pass: the status and
  // the topic, then the pass.
  void switchBoxOn(const std::string& externalId, const platform::CallContext& context);
  void startBoxSync(const std::string& externalId, const platform::CallContext& context);
  // Switching a box off; with deleteFiles its folder goes too, once a running pass stopped.
  void desyncBox(const std::string& externalId, const platform::CallContext& context, bool deleteFiles);

  // The user's pause of all synchronisation. Paused, no pass starts (a box asked for one is
  // marked dirty instead) and a running pass stops before its next task, its box left on and
  // dirty. resume lifts it and gives the boxes that wait for a pass (marked meanwhile, or
  // stopped by the pause), for passBoxes.
  void pause(const platform::CallContext& context);
  std::vector<std::string> resume(const platform::CallContext& context);
  bool paused() const { return parts_.kept.view().paused(); }
  // A pass of each box, one after the other; a failure of one is logged and the next goes on.
  void passBoxes(const std::vector<std::string>& externalIds, const platform::CallContext& context);
  // Marks a box taking part dirty, so the resume passes it.
  void markForResume(const std::string& externalId);

  // The running pass's progress, when the box has one; else that of the files of an on-demand
  // box being fetched because they were opened.
  std::optional<PassProgress> progress(const std::string& externalId) const;
  // The fetches of opened files of an on-demand box: bytes done and in all; (0, 0) once none runs.
  void setFetchProgress(const std::string& externalId, std::int64_t bytesDone, std::int64_t bytesTotal);

  // Subscribes the topics of every box taking part.
  void subscribeSyncedBoxes();
  // A box the user can no longer reach: its state goes, and its folder unless it holds changes
  // the platform does not have.
  void removeUnreachableBox(const std::string& externalId, const platform::CallContext& context);
  // Switches where the box's files are kept, on its lane, and returns once done. To on demand:
  // the box folder moves into the cache (BoxStorageError when another disk holds the cache),
  // then it is mounted when the box takes part. To full: the mount goes, every placeholder is
  // filled (the box's progress counts them), the files move back. A failure leaves the box
  // as it was.
  void setBoxStorage(const std::string& externalId, BoxStorage storage, const platform::CallContext& context);
  // On the box's lane: the on-demand box's files that are as the internal tree records them
  // become placeholders, and its cached contents not open go; gives the bytes given back.
  std::int64_t freeUpSpace(const std::string& externalId, const platform::CallContext& context);
  // Every on-demand box's mount goes (the program's stop).
  void unmountAll();
  // The boxes' lanes, which push handlers take like passes do.
  BoxLanes& lanes() { return lanes_; }

 private:
  void runPass(const std::string& externalId, const platform::CallContext& context);
  // On the box's lane. A mount that fails is the box's standing error ("mount"); an unmount
  // that fails is logged.
  void mountOnDemand(const std::string& externalId, const platform::CallContext& context);
  void unmountOnDemand(const std::string& externalId, const platform::CallContext& context);
  void finishFailedPass(const std::string& externalId, const std::exception& failure);
  void flushState(const platform::CallContext& context);
  void setProgress(const std::string& externalId, std::optional<PassProgress> progress);
  void passEnded(const std::string& externalId, const BoxOperations& before);
  // An error of the box that no pass can settle (kind: "name", "topic"), kept among its
  // exceptions across passes until cleared (nothing).
  void setStandingError(const std::string& externalId, const std::string& kind, std::optional<FailureRecord> record);
  std::vector<FailureRecord> standingErrors(const std::string& externalId) const;
  // Whether the box folder holds changes the platform does not have yet.
  bool hasUnsentChanges(const std::string& externalId, const platform::CallContext& context) const;

  Parts parts_;
  BoxLanes lanes_;

  std::once_flag loadOnce_;
  bool loadedFile_ = false;

  mutable std::mutex mutex_;
  TopicsCall subscribe_;
  TopicsCall unsubscribe_;
  std::function<void()> progressListener_;
  PassEndListener passEndListener_;
  std::map<std::string, PassProgress> progress_;
  std::map<std::string, PassProgress> fetchProgress_;
  SphereNameSource sphereNames_;
  std::map<std::string, std::map<std::string, FailureRecord>> standing_;  // box -> kind -> error
};

}  // namespace tessary::sync
