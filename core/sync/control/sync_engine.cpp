#include "core/sync/control/sync_engine.hpp"

#include "core/platform/paths.hpp"
#include "core/sync/state/cancellation.hpp"
#include "core/sync/reconcile/same_bytes.hpp"

namespace tessary::sync {

EngineLocations EngineLocations::ofUser() {
  return {SyncStore::defaultFile(), platform::paths::documents_folder().string()};
}

SyncEngine::SyncEngine(asio::any_io_executor executor, EngineLocations locations, RemoteResources resources,
                       std::chrono::milliseconds storeInterval)
    : store_(locations.storeFile, std::move(executor), storeInterval),
      state_(&store_),
      internal_(state_),
      folders_([this](const std::string& externalId) { return state_.boxName(externalId); },
               locations.documentsFolder),
      resources_(std::move(resources)),
      remoteTree_(cancellationOf(state_), resources_),
      rights_(state_, resources_),
      resolver_(
          [this](const std::string& externalId, const platform::CallContext& context) {
            return rights_.getCachedSphereRights(externalId, context);
          },
          [this](const ResourceNode& local, const ResourceNode& remote, const std::string&,
                 const platform::CallContext& context) {
            return sameBytes(folders_, resources_, local, remote, context);
          }),
      builder_(state_, internal_, folders_, remoteTree_, resolver_),
      tasks_(state_, internal_, folders_, resources_, remoteTree_),
      control_(SyncControl::Parts{state_, internal_, folders_, rights_, builder_, tasks_}) {
  // A transfer under way stops as soon as its box is switched off, not when its bytes are done.
  resources_.checkTransfersWith(cancellationOf(state_));
}

SyncEngine::~SyncEngine() { state_.flush(); }

}  // namespace tessary::sync
