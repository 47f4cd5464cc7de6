#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>

#include "core/platform/runtime.hpp"
#include "core/sync/local/box_folders.hpp"
#include "core/sync/ondemand/box_mounts.hpp"
#include "core/sync/ondemand/mounted_boxes.hpp"
#include "core/sync/state/kept_state.hpp"
#include "core/sync/pass/operations_builder.hpp"
#include "core/sync/remote/remote_resources.hpp"
#include "core/sync/remote/remote_tree.hpp"
#include "core/sync/pass/sphere_rights.hpp"
#include "core/sync/control/sync_control.hpp"
#include "core/sync/state/sync_state.hpp"
#include "core/sync/state/sync_store.hpp"
#include "core/sync/tasks/task_execution.hpp"

namespace tessary::sync {

// Where the engine keeps its files.
struct EngineLocations {
  std::filesystem::path storeFile;  // ".sync"
  std::string documentsFolder;      // the drive folder goes below it
  // The on-demand boxes' backing folders and contents go below it; empty: the user's
  // (BoxFolders::userCacheFolder).
  std::string cacheFolder = {};
  // The program's: the application folder's ".sync" and the user's Documents folder.
  static EngineLocations ofUser();
};

// The whole engine of one process, its parts made once and wired together: the state and its
// store file, the three trees' sources, detection and reconciliation, tasks and the control.
// Saving the store and announcing the state run on a thread of their own: passes block the
// runtime's workers for as long as they last, and nothing would be saved or shown meanwhile.
class SyncEngine {
 public:
  explicit SyncEngine(EngineLocations locations, RemoteResources resources = RemoteResources(),
                      std::chrono::milliseconds storeInterval = std::chrono::milliseconds(250));
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // The thread of the store's and the state announcer's timers; never blocked by a pass.
  asio::any_io_executor timers() { return timers_.executor(); }
  // Reads of the kept state; every change goes through kept()'s intents.
  const SyncState& state() const { return state_; }
  KeptState& kept() { return kept_; }
  const SyncStore& store() const { return store_; }
  const BoxFolders& folders() const { return folders_; }
  const RemoteResources& resources() const { return resources_; }
  const RemoteTree& remoteTree() const { return remoteTree_; }
  const SphereRights& rights() const { return rights_; }
  const OperationsBuilder& operations() const { return builder_; }
  const Tasks& tasks() const { return tasks_; }
  SyncControl& control() { return control_; }
  // What mounts on-demand boxes; set once before the engine starts (without it, on-demand
  // boxes are synchronised in their backing folders and never mounted).
  void setBoxMounts(std::shared_ptr<BoxMounts> mounts) { mounts_.use(std::move(mounts)); }
  MountedBoxes& mounts() { return mounts_; }

 private:
  // Before every store write: the content it records is made durable first (see the .cpp).
  void makeRecordedContentDurable();

  platform::Runtime timers_{1};
  SyncStore store_;
  SyncState state_;
  KeptState kept_;
  BoxFolders folders_;
  MountedBoxes mounts_;
  RemoteResources resources_;
  RemoteTree remoteTree_;
  SphereRights rights_;
  OperationsBuilder builder_;
  Tasks tasks_;
  SyncControl control_;
};

}  // namespace tessary::sync
