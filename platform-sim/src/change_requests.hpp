#pragma once
// Counts the requests that would change a box: POST, PUT, PATCH and DELETE on the resource
// paths of the API (creations, renames, moves, deletions, uploads, versions). A test that
// expects a client to sit still reads the count before and after; the last few are kept so a
// failure can say what was sent.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace tessary::sim {

class ChangeRequests {
public:
  // Whether a request with this method and path (no query) changes a box's resources.
  static bool is_change(const std::string& method, const std::string& path);

  // Records the request when it is a change; every /api and /files request adds to the total.
  void record(const std::string& method, const std::string& path, int status);
  // {total, changes, recent: [{seq, method, path, status}]} (recent: the last 100 changes).
  nlohmann::json summary() const;
  void clear();

private:
  mutable std::mutex mutex_;
  std::uint64_t total_ = 0;
  std::uint64_t changes_ = 0;
  std::deque<nlohmann::json> recent_;
};

}  // namespace tessary::sim
