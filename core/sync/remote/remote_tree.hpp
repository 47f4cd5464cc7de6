#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/call_context.hpp"
#include "core/sync/remote/remote_resources.hpp"
#include "core/sync/model/resource_tree.hpp"

namespace tessary::sync {

// What one listing cost: requests sent and the most that were under way at once.
struct ListingStats {
  std::size_t requests = 0;
  std::size_t maxInFlight = 0;
};

// The platform's view of a box, read folder by folder. The top level is listed one folder
// after the other; below it, the folders of one level are listed in parallel, at most
// `parallelRequests` at once, on threads of the listing's own (never the runtime's workers, so
// a pass blocked on its listing cannot starve the requests it waits for).
//
// Every request must succeed: a failure at any depth fails the whole listing, so a partial
// listing never reads as items deleted on the platform. The box's cancellation is checked after
// the top listing and after each round of folder listings (SyncError). Links are dropped; an
// item that names another parent than the folder listed, or whose name could not be a file
// name, is left out with its contents and logged. Names arrive in Unicode form D. The list
// holds every folder before its contents.
class RemoteTree {
 public:
  // Measured with bench/remote_tree on 2 cores (client, web server and platform on the same
  // machine): 2 to 4 at once list 10k items faster than one connection; 8 took five times longer.
  static constexpr std::size_t kParallelRequests = 4;
  // Throws (SyncError) when the box's work is to stop; handed in, since the listing does not
  // read the kept state. It only reads: whoever ends the work writes the box's state.
  using CancellationCheck = std::function<void(const std::string& externalId)>;

  RemoteTree(CancellationCheck checkCancellation, const RemoteResources& resources,
             std::size_t parallelRequests = kParallelRequests);

  std::vector<ResourceNode> getAllBoxResources(const std::string& externalId,
                                               const platform::CallContext& context,
                                               ListingStats* stats = nullptr) const;
  // The Remote tree of the box (relative paths computed, no local copies). `expectedSize`
  // (the items the box had last time, say) sizes the tree once.
  ResourceTree buildRemoteTree(const std::string& externalId, const platform::CallContext& context,
                               ListingStats* stats = nullptr, std::size_t expectedSize = 0) const;
  // Where the items of a listing go, one by one, in the listing's order (parents first).
  using Sink = std::function<void(ResourceNode&&)>;
  // Every item of the box's listing handed to `each` as it is read, on the calling thread,
  // under the rules above; of the listing only the top folder being gathered is held.
  void listEach(const std::string& externalId, const platform::CallContext& context, const Sink& each,
                ListingStats* stats = nullptr) const;
  // Everything below one folder (its box is the node's sphere), each item with its
  // relativePath under the folder's.
  std::vector<ResourceNode> getAllBoxResourcesChildren(const ResourceNode& folder,
                                                       const platform::CallContext& context,
                                                       ListingStats* stats = nullptr) const;

 private:
  class Listing;

  CancellationCheck checkCancellation_;
  const RemoteResources& resources_;
  std::size_t parallel_;
};

}  // namespace tessary::sync
