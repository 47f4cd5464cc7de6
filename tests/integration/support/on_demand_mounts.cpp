#include "integration/support/on_demand_mounts.hpp"

namespace tessary::testing {

std::shared_ptr<sync::FuseBoxMounts> realBoxMounts(sync::SyncEngine& engine, const platform::CallContext& context) {
  sync::FuseBoxMounts::Hooks hooks;
  hooks.recordedUrl = [&engine](const std::string& externalId, std::int64_t id) -> std::optional<std::string> {
    const auto tree = engine.kept().internalTree(externalId);
    const sync::ResourceNode* node = tree ? tree->find(id) : nullptr;
    return node && node->url ? std::optional(*node->url) : std::nullopt;
  };
  hooks.download = [&engine, &context](const std::string& externalId, const std::string& url,
                                       const std::string& destination) {
    engine.resources().getAttachment(url, destination, context, externalId);
  };
  hooks.fetchFailed = [&engine](const std::string& externalId, const std::string& relativePath,
                                const sync::ContentFetchFailed& failure) {
    sync::FailureRecord record = sync::FailureRecord::of(failure);
    record.data["path"] = relativePath;
    engine.kept().addFailures(externalId, {record});
  };
  hooks.progress = [&engine](const std::string& externalId, std::int64_t done, std::int64_t total) {
    engine.control().setFetchProgress(externalId, done, total);
  };
  return std::make_shared<sync::FuseBoxMounts>(std::move(hooks));
}

}  // namespace tessary::testing
