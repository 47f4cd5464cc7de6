/*
 * Connects the on-demand mounts to the engine through a set of callbacks. A file's url is looked
 * up in the box's internal tree, its contents are downloaded through the engine's resources, and
 * progress and failures are reported back under the box's external id.
 */
#include "core/sync/control/engine_box_mounts.hpp"

namespace tessary::sync {

std::shared_ptr<FuseBoxMounts> engineBoxMounts(
    SyncEngine& engine, std::function<platform::CallContext(const std::string& externalId)> contextFor,
    std::function<std::optional<std::int64_t>()> cacheLimit) {
  FuseBoxMounts::Hooks hooks;
  hooks.recordedUrl = [&engine](const std::string& externalId, std::int64_t id) -> std::optional<std::string> {
    const auto tree = engine.kept().internalTree(externalId);
    const ResourceNode* node = tree ? tree->find(id) : nullptr;
    // An unknown box, an id not in the tree and a node without a url all give the same empty
    // answer.
    if (!node || !node->url) return std::nullopt;
    return *node->url;
  };
  hooks.download = [&engine, contextFor = std::move(contextFor)](const std::string& externalId, const std::string& url,
                                                                 const std::string& destination) {
    // contextFor is called for each download, not once when the mounts are built.
    engine.resources().getAttachment(url, destination, contextFor(externalId), externalId);
  };
  hooks.progress = [&engine](const std::string& externalId, std::int64_t done, std::int64_t total) {
    engine.control().setFetchProgress(externalId, done, total);
  };
  hooks.fetchFailed = [&engine](const std::string& externalId, const std::string& relativePath,
                                const ContentFetchFailed& failure) {
    // The failure the download met (the platform's answer, the network), as a pass's download
    // failure would show.
    FailureRecord record = FailureRecord::of(failure);
    try {
      // Rethrowing is how the stored cause gets its type back, to pick the matching record.
      // Without a cause the record of the fetch failure itself stays.
      if (failure.cause()) std::rethrow_exception(failure.cause());
    } catch (const Failure& cause) {
      record = FailureRecord::of(cause);
    } catch (const std::exception& cause) {
      record = FailureRecord::of(cause);
    }
    // Set after the try block, because a cause replaces the whole record and would drop a path set
    // earlier.
    record.data["path"] = relativePath;
    engine.kept().addFailures(externalId, {record});
  };
  hooks.cacheLimit = std::move(cacheLimit);
  return std::make_shared<FuseBoxMounts>(std::move(hooks));
}

}  // namespace tessary::sync
