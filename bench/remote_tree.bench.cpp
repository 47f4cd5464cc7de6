// The remote tree of a box through the local stack. bench/remote_tree builds the box and runs
//   --list EXTERNAL_ID RUNS   (token in TESSARY_BENCH_TOKEN)
// which builds the box's remote tree RUNS times and prints the best run as one line. Without
// arguments there is nothing to time: the figure needs the stack.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/platform/env.hpp"
#include "core/sync/remote/remote_tree.hpp"
#include "core/sync/state/cancellation.hpp"

int main(int argc, char** argv) {
  using namespace tessary;
  using Clock = std::chrono::steady_clock;
  if (argc != 4 || std::strcmp(argv[1], "--list") != 0 || !std::getenv("TESSARY_BENCH_TOKEN")) {
    std::fprintf(stderr, "usage: TESSARY_BENCH_TOKEN=... %s --list EXTERNAL_ID RUNS (see bench/remote_tree)\n",
                 argv[0]);
    return 2;
  }
  const std::string externalId = argv[2];
  const int runs = std::max(1, std::atoi(argv[3]));
  platform::env::write_environment();

  sync::SyncState state;
  state.setBox(externalId, sync::BoxState{});
  sync::RemoteResources resources;
  sync::RemoteTree remote(sync::cancellationOf(state), resources);
  platform::CallContext context;
  context.auth.data.accessToken = std::getenv("TESSARY_BENCH_TOKEN");

  double best = 0;
  std::size_t items = 0, folders = 0;
  sync::ListingStats stats;
  for (int run = 0; run < runs; ++run) {
    sync::ListingStats these;
    const auto start = Clock::now();
    const sync::ResourceTree tree = remote.buildRemoteTree(externalId, context, &these);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (run == 0 || ms < best) {
      best = ms;
      stats = these;
    }
    items = tree.size();
    folders = 0;
    tree.walk([&](const sync::ResourceNode& node) {
      folders += node.isDir() ? 1 : 0;
      return true;
    });
  }
  std::printf("remote tree: %zu items, %zu folders, %zu requests, %.0f ms, max in flight %zu\n", items,
              folders, stats.requests, best, stats.maxInFlight);
  return 0;
}
