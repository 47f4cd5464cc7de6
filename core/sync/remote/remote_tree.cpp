#include "core/sync/remote/remote_tree.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/platform/logger.hpp"
#include "core/sync/model/engine_error.hpp"
#include "core/sync/model/platform_names.hpp"

namespace tessary::sync {

using nlohmann::json;
using platform::CallContext;
using platform::LogKind;
using platform::Logger;

namespace {

bool hasUnsafeName(const ResourceNode& node) {
  const auto bad = [](const std::string& text) {
    return text.find(kSeparator) != std::string::npos || text.find('\0') != std::string::npos;
  };
  return bad(node.name) || bad(node.ext) || !isSafeName(node.fileName());
}

}  // namespace

// One listing: its box, context, counters and the children read so far.
class RemoteTree::Listing {
 public:
  Listing(const RemoteTree& owner, std::string externalId, const CallContext& context)
      : owner_(owner), externalId_(std::move(externalId)), context_(context) {}

  json topListing() {
    Request request(*this);
    return owner_.resources_.getBoxResources(externalId_, context_);
  }

  json folderListing(std::int64_t folderId) {
    Request request(*this);
    return owner_.resources_.getChildren(folderId, context_);
  }

  void checkCancellation() { owner_.checkCancellation_(externalId_); }

  // The syncable items of an answer that may be placed under `parentId` (none: the top).
  std::vector<ResourceNode> accept(const json& answer, std::optional<std::int64_t> parentId) {
    return place(parse(answer), parentId);
  }

  // The syncable items of an answer as nodes. Safe on any thread: the listing's threads parse
  // their answers as they arrive, so no more than one answer per thread is held as JSON.
  std::vector<ResourceNode> parse(const json& answer) {
    std::vector<ResourceNode> items;
    const json* children = nullptr;
    if (answer.is_object()) {
      if (auto found = answer.find("children"); found != answer.end() && !found->is_null()) {
        children = &*found;
      }
    } else {
      fail("The platform's listing is not an object", {{"externalId", externalId_}});
    }
    if (!children) return items;  // no member: an empty folder
    if (!children->is_array()) fail("The platform's listing holds no list", {{"externalId", externalId_}});
    items.reserve(children->size());
    for (const json& item : *children) {
      if (!isSyncableItem(item)) continue;
      try {
        std::lock_guard lock(keptMutex_);
        items.push_back(receivedResource(item, &kept_));
      } catch (const json::exception& e) {
        // A record we cannot read fails the listing: leaving it out would read as a deletion.
        fail(std::string("Invalid resource in the platform's listing: ") + e.what(),
             {{"externalId", externalId_}});
      }
    }
    return items;
  }

  // The parsed items that may be placed under `parentId`, on the calling thread, in the order
  // of the listing (the first of two items with one id is the one kept).
  std::vector<ResourceNode> place(std::vector<ResourceNode> parsed, std::optional<std::int64_t> parentId) {
    std::vector<ResourceNode> items;
    items.reserve(parsed.size());
    for (ResourceNode& node : parsed) {
      if (node.parent_id != parentId) {
        leftOut(node, "its parent is not the folder listed");
        continue;
      }
      if (hasUnsafeName(node)) {
        leftOut(node, "its name cannot name a file");
        continue;
      }
      if (!seen_.insert(node.id).second) {
        // A folder listed inside itself would otherwise be listed forever.
        leftOut(node, "it was already listed");
        continue;
      }
      items.push_back(std::move(node));
    }
    return items;
  }

  // Appends `items` and everything below them, in the order of the platform's gathering: the
  // items, then each folder's contents, one folder after the other. The listing goes level by
  // level, each level's folders in parallel; the order is rebuilt from what was read.
  void gather(std::vector<ResourceNode> items, const Sink& result) {
    std::unordered_map<std::int64_t, std::vector<ResourceNode>> contents;
    std::vector<const ResourceNode*> level;
    for (const auto& item : items) {
      if (item.isDir()) level.push_back(&item);
    }
    while (!level.empty()) {
      std::vector<std::int64_t> ids;
      ids.reserve(level.size());
      for (const auto* folder : level) ids.push_back(folder->id);
      std::vector<std::vector<ResourceNode>> answers = listFolders(ids);
      checkCancellation();
      std::vector<const ResourceNode*> next;
      for (std::size_t i = 0; i < ids.size(); ++i) {
        auto& children = contents[ids[i]];
        children = place(std::move(answers[i]), ids[i]);
        for (const auto& child : children) {
          if (child.isDir()) next.push_back(&child);
        }
      }
      level = std::move(next);
    }
    append(std::move(items), contents, result);
  }

  // Hands an item of the listing, in the listing's order, to where it is kept.
  void handOn(ResourceNode&& item, const Sink& result) {
    ++handedOn_;
    result(std::move(item));
  }

  void finish(ListingStats* stats) const {
    if (!stats) return;
    stats->requests = requests_.load();
    stats->maxInFlight = maxInFlight_.load();
  }

  const std::string& externalId() const { return externalId_; }
  const CallContext& context() const { return context_; }

 private:
  // Counts one request while it is under way.
  class Request {
   public:
    explicit Request(Listing& listing) : listing_(listing) {
      ++listing_.requests_;
      const std::size_t now = ++listing_.inFlight_;
      std::size_t seen = listing_.maxInFlight_.load();
      while (now > seen && !listing_.maxInFlight_.compare_exchange_weak(seen, now)) {
      }
    }
    ~Request() { --listing_.inFlight_; }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

   private:
    Listing& listing_;
  };

  void leftOut(const ResourceNode& node, const char* why) const {
    Logger(LogKind::warn, "gatherChildren", context_.log)(
        "Left out of the listing: " + std::string(why),
        json{{"id", node.id}, {"parent_id", node.parent_id ? json(*node.parent_id) : json()},
             {"name", node.fileName()}});
  }

  // The parsed answers of the folders' listings, in the order of `ids`. The calling thread takes part;
  // at most `parallel_` requests are under way. The first failure stops new requests, waits for
  // those under way and is raised.
  std::vector<std::vector<ResourceNode>> listFolders(const std::vector<std::int64_t>& ids) {
    std::vector<std::vector<ResourceNode>> answers(ids.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto work = [&] {
      while (!failed.load()) {
        const std::size_t i = next++;
        if (i >= ids.size()) return;
        try {
          answers[i] = parse(folderListing(ids[i]));
        } catch (...) {
          std::lock_guard lock(failureMutex);
          if (!failure) failure = std::current_exception();
          failed = true;
        }
      }
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min(owner_.parallel_, ids.size());
    for (std::size_t k = 1; k < wanted; ++k) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads than asked: the listing is slower, not wrong
      }
    }
    work();
    for (auto& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
    return answers;
  }

  void append(std::vector<ResourceNode> items,
              std::unordered_map<std::int64_t, std::vector<ResourceNode>>& contents,
              const Sink& result) {
    Logger(LogKind::info, "gatherChildren", context_.log)(
        json{{"currentChildren", items.size()}, {"resourceList", handedOn_}});
    std::vector<std::int64_t> folders;
    for (auto& item : items) {
      if (item.isDir()) folders.push_back(item.id);
      handOn(std::move(item), result);
    }
    for (const std::int64_t folder : folders) {
      auto found = contents.find(folder);
      if (found == contents.end()) continue;
      std::vector<ResourceNode> children = std::move(found->second);
      contents.erase(found);
      append(std::move(children), contents, result);
    }
  }

  const RemoteTree& owner_;
  std::string externalId_;
  const CallContext& context_;
  std::unordered_set<std::int64_t> seen_;  // ids accepted so far (the calling thread's)
  std::size_t handedOn_ = 0;
  // Members every item repeats (the sphere, owners) held once for the whole listing.
  KeptJsonPool kept_;
  std::mutex keptMutex_;
  std::atomic<std::size_t> requests_{0};
  std::atomic<std::size_t> inFlight_{0};
  std::atomic<std::size_t> maxInFlight_{0};
};

RemoteTree::RemoteTree(CancellationCheck checkCancellation, const RemoteResources& resources,
                       std::size_t parallelRequests)
    : checkCancellation_(std::move(checkCancellation)), resources_(resources), parallel_(std::max<std::size_t>(1, parallelRequests)) {}

void RemoteTree::listEach(const std::string& externalId, const CallContext& context, const Sink& result,
                          ListingStats* stats) const {
  Listing listing(*this, externalId, context);
  const json top = listing.topListing();
  listing.checkCancellation();
  std::vector<ResourceNode> items = listing.accept(top, std::nullopt);
  Logger(LogKind::info, "getBoxResources", context.log)(
      json{{"currentChildren", items.size()}, {"resourceList", 0}});

  // The top items, then the top folders one after the other, each with everything below it.
  std::vector<std::int64_t> topFolders;
  for (auto& item : items) {
    if (item.isDir()) topFolders.push_back(item.id);
    listing.handOn(std::move(item), result);
  }
  items = {};
  for (const std::int64_t folder : topFolders) {
    const json answer = listing.folderListing(folder);
    listing.checkCancellation();
    std::vector<ResourceNode> children = listing.accept(answer, folder);
    if (!children.empty()) listing.gather(std::move(children), result);
  }
  listing.finish(stats);
}

std::vector<ResourceNode> RemoteTree::getAllBoxResources(const std::string& externalId,
                                                         const CallContext& context,
                                                         ListingStats* stats) const {
  std::vector<ResourceNode> result;
  listEach(externalId, context, [&](ResourceNode&& item) { result.push_back(std::move(item)); }, stats);
  return result;
}

ResourceTree RemoteTree::buildRemoteTree(const std::string& externalId, const CallContext& context,
                                         ListingStats* stats, std::size_t expectedSize) const {
  // Each item goes into the tree as it is read: the listing is never held as a list as well.
  ResourceTree tree(TreeType::Remote);
  tree.reserve(expectedSize);
  listEach(externalId, context, [&](ResourceNode&& item) { tree.appendListed(std::move(item)); }, stats);
  return tree;
}

std::vector<ResourceNode> RemoteTree::getAllBoxResourcesChildren(const ResourceNode& folder,
                                                                 const CallContext& context,
                                                                 ListingStats* stats) const {
  Listing listing(*this, std::string(folder.sphereExternalId()), context);
  std::vector<ResourceNode> result;
  std::vector<ResourceNode> children = listing.accept(listing.folderListing(folder.id), folder.id);
  if (!children.empty())
    listing.gather(std::move(children), [&](ResourceNode&& item) { result.push_back(std::move(item)); });

  // Parents come before their contents, so each parent's path is known when it is needed.
  std::unordered_map<std::int64_t, std::string> folderPaths{{folder.id, folder.relativePath}};
  for (auto& item : result) {
    const auto parent = folderPaths.find(item.parent_id.value_or(folder.id));
    const std::string& base = parent != folderPaths.end() ? parent->second : folder.relativePath;
    item.relativePath = base;
    item.relativePath += kSeparator;
    item.relativePath += item.fileName();
    if (item.isDir()) folderPaths[item.id] = item.relativePath;
  }
  listing.finish(stats);
  return result;
}

}  // namespace tessary::sync
