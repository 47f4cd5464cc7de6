#include "core/sync/control/sync_engine.hpp"

#include "core/platform/log.hpp"
#include "core/platform/paths.hpp"
#include "core/sync/local/durable_contents.hpp"
#include "core/sync/state/cancellation.hpp"

namespace tessary::sync {

EngineLocations EngineLocations::ofUser() {
  return {SyncStore::defaultFile(), platform::paths::documents_folder().string()};
}

SyncEngine::SyncEngine(EngineLocations locations, RemoteResources resources, std::chrono::milliseconds storeInterval)
    : store_(locations.storeFile, timers_.executor(), storeInterval),
      state_(&store_),
      kept_(state_, &store_),
      folders_([this](const std::string& externalId) { return state_.boxName(externalId); },
               locations.documentsFolder,
               [this](const std::string& externalId) {
                 BoxStorage storage = BoxStorage::full;
                 state_.readBox(externalId, [&](const BoxState& box) { storage = box.storage; });
                 return storage;
               },
               locations.cacheFolder),
      mounts_(folders_),
      resources_(std::move(resources)),
      remoteTree_(stopCheckOf(state_), resources_),
      rights_(kept_, resources_),
      builder_(kept_, folders_, remoteTree_, rights_, resources_),
      tasks_(kept_, folders_, resources_, remoteTree_),
      control_(SyncControl::Parts{kept_, folders_, rights_, builder_, tasks_, mounts_, resources_}) {
  store_.setBeforeWrite([this] { makeRecordedContentDurable(); });
  // A transfer under way stops as soon as its box is switched off, not when its bytes are done.
  // A pause lets it finish: the pass stops before its next task.
  resources_.checkTransfersWith([this](const std::string& externalId) { checkSwitchOff(kept_, externalId); });
}

SyncEngine::~SyncEngine() {
  try {
    state_.flush();
  } catch (const std::exception& failure) {
    platform::log::write(platform::log::Level::error, "app::sync::control::sync_engine",
                         std::string("The synchronisation state could not be saved: ") + failure.what());
  }
  store_.setBeforeWrite({});
}

void SyncEngine::makeRecordedContentDurable() {
  // Downloads are renamed into place without an fsync each; the store must never record a
  // file whose bytes a power loss could still take back (the next pass would read the short
  // file as the user's edit and upload it). One syncfs per file system before each coalesced
  // write makes everything recorded so far durable, at a fraction of an fsync per file.
  std::vector<std::string> folders{folders_.driveFolder()};
  state_.forEachBox([&](const std::string& externalId, const BoxState&) { folders.push_back(externalId); });
  for (std::size_t i = 1; i < folders.size(); ++i) {
    try {
      folders[i] = folders_.boxFolder(folders[i]);
    } catch (const std::exception&) {
      folders[i].clear();  // no usable name: nothing of it can be recorded
    }
  }
  syncFileSystems(folders);
}

}  // namespace tessary::sync
