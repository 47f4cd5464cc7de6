/*
 * Filters requests by path prefix, counts those under /api/ or /files/, and logs the ones that
 * would alter box resources. Each recorded request goes through the path test, then the method
 * test in is_change. The mutex guards both counters and the log, so a summary is one consistent
 * snapshot.
 */
#include "change_requests.hpp"

#include <string_view>

namespace tessary::sim {

namespace {

constexpr std::size_t kRecent = 100;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool ChangeRequests::is_change(const std::string& method, const std::string& path) {
  if (method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE") return false;
  if (starts_with(path, "/api/boxresources") || starts_with(path, "/api/upload/")) return true;
  // /api/spheres/<ext>/boxresources (creations)
  if (!starts_with(path, "/api/spheres/")) return false;
  const std::string_view rest = std::string_view(path).substr(std::string_view("/api/spheres/").size());
  const auto slash = rest.find('/');
  // For "/api/spheres/s1/boxresources" the rest is "s1/boxresources", the slash is at 2 and the
  // tail matches; without a further slash it is no change.
  return slash != std::string_view::npos && starts_with(rest.substr(slash), "/boxresources");
}

void ChangeRequests::record(const std::string& method, const std::string& path, int status) {
  if (!starts_with(path, "/api/") && !starts_with(path, "/files/")) return;
  std::lock_guard lock(mutex_);
  ++total_;
  if (!is_change(method, path)) return;
  ++changes_;
  // seq goes on counting when old entries drop out: after 101 changes the log holds 2 to 101.
  recent_.push_back({{"seq", changes_}, {"method", method}, {"path", path}, {"status", status}});
  if (recent_.size() > kRecent) recent_.pop_front();
}

nlohmann::json ChangeRequests::summary() const {
  std::lock_guard lock(mutex_);
  nlohmann::json recent = nlohmann::json::array();
  for (const auto& entry : recent_) recent.push_back(entry);
  return {{"total", total_}, {"changes", changes_}, {"recent", std::move(recent)}};
}

void ChangeRequests::clear() {
  std::lock_guard lock(mutex_);
  total_ = 0;
  changes_ = 0;
  recent_.clear();
}

}  // namespace tessary::sim
