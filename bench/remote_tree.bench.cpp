// The remote tree of a box through the local stack. bench/remote_tree builds the box and runs
//   --list EXTERNAL_ID RUNS   (token in TESSARY_BENCH_TOKEN)
// which builds the box's remote tree RUNS times and prints the best run as one line, beside its
// peer: the same listings read one after the other over ONE kept-alive TLS connection (libcurl,
// one handle; each answer parsed to find the folders to list next), best of RUNS too. Without
// arguments there is nothing to time: the figure needs the stack. TESSARY_BENCH_CA_FILE: the
// stack's authority, for the peer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "core/platform/api_client.hpp"

#include "core/platform/env.hpp"
#include "core/sync/remote/remote_tree.hpp"
#include "core/sync/state/cancellation.hpp"

namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The peer: every listing of the box, folder after folder, on one kept-alive connection.
// Gives the number of requests made.
std::size_t listOnOneConnection(const std::string& api, const std::string& externalId, const std::string& token,
                                const char* caFile) {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  const auto client = tessary::platform::ApiClient::create(token);
  for (const auto& [name, value] : client.headers()) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  std::string body;
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (caFile) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile);
  std::vector<std::string> urls{api + "/spheres/" + externalId + "/boxresources"};
  std::size_t requests = 0;
  while (!urls.empty()) {
    const std::string url = urls.back();
    urls.pop_back();
    body.clear();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (curl_easy_perform(handle) != CURLE_OK) throw std::runtime_error("peer listing failed: " + url);
    ++requests;
    const nlohmann::json answer = nlohmann::json::parse(body);
    const auto& children = answer.at("result").value("children", nlohmann::json::array());
    for (const auto& child : children) {
      if (child.value("type", 0) == 1) urls.push_back(api + "/boxresources/" + std::to_string(child.at("id").get<long long>()) + "/children");
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  return requests;
}

}  // namespace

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
  // TESSARY_BENCH_LISTING_PARALLEL: another number of listings at once, to compare.
  const char* parallel = std::getenv("TESSARY_BENCH_LISTING_PARALLEL");
  sync::RemoteTree remote(sync::stopCheckOf(state), resources,
                          parallel ? static_cast<std::size_t>(std::atoi(parallel)) : sync::RemoteTree::kParallelRequests);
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
  const std::string api = platform::ApiSettings::from_environment().apiBaseUrl;
  double peer = 0;
  std::size_t peerRequests = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    peerRequests = listOnOneConnection(api, externalId, std::getenv("TESSARY_BENCH_TOKEN"), std::getenv("TESSARY_BENCH_CA_FILE"));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (run == 0 || ms < peer) peer = ms;
  }
  std::printf("remote tree: %zu items, %zu folders, %zu requests, %.0f ms, max in flight %zu; "
              "one kept-alive connection: %zu requests, %.0f ms; ratio %.2f\n",
              items, folders, stats.requests, best, stats.maxInFlight, peerRequests, peer, best / peer);
  return 0;
}
