#pragma once
// Injected faults: for the next N requests matching a method and a path prefix, answer a
// given status, wait first, drop the connection, or stall (start an answer, then send nothing).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessary::sim {

struct FaultRule {
  std::int64_t id = 0;
  std::string method = "*";
  std::string path_prefix;
  std::int64_t remaining = 1;  // -1: until removed
  std::int64_t delay_ms = 0;
  int status = 0;  // 0: none
  std::string body;
  std::string content_type = "application/json";
  bool drop = false;
  // Stall: after reading the request, answer 200 with this many bytes of the body, then
  // nothing for stall_ms (or until the client goes away), then cut the connection. -1: none.
  std::int64_t stall_after = -1;
  std::int64_t stall_ms = 600000;
};

class FaultTable {
public:
  // Validates and adds a rule given by the admin API; answers its id.
  std::int64_t add(const nlohmann::json& description);
  // The first rule matching the request, its count taken; nothing when none matches.
  std::optional<FaultRule> take(const std::string& method, const std::string& path);
  nlohmann::json list() const;
  bool remove(std::int64_t id);
  void clear();

private:
  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
  std::int64_t next_id_ = 1;
};

}  // namespace tessary::sim
