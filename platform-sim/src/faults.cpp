/*
 * Keeps an ordered list of injected faults. add checks a description completely before storing it,
 * take hands out a copy of the first match and uses up one of its counts, and the other methods
 * report or prune the list. One mutex guards both the rules and the id counter.
 */
#include "faults.hpp"

#include "params.hpp"
#include "platform_error.hpp"

#include <algorithm>

namespace tessary::sim {

std::int64_t FaultTable::add(const nlohmann::json& description) {
  if (!description.is_object()) throw PlatformError(Refusal::BadRequest, "error-invalid-body");
  FaultRule rule;
  rule.method = params::text(description, "method").value_or("*");
  rule.path_prefix = params::required_text(description, "path_prefix");
  if (rule.path_prefix.rfind("/api", 0) != 0 && rule.path_prefix.rfind("/files", 0) != 0) {
    throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "path_prefix");
  }
  rule.remaining = params::integer(description, "count").value_or(1);
  // A count of zero would make a rule that is used up before it fires; -1 is the one negative
  // value accepted, and take does not decrement it.
  if (rule.remaining == 0 || rule.remaining < -1) {
    throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "count");
  }
  rule.delay_ms = params::integer(description, "delay_ms").value_or(0);
  if (rule.delay_ms < 0 || rule.delay_ms > 600000) {
    throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "delay_ms");
  }
  rule.status = static_cast<int>(params::integer(description, "status").value_or(0));
  if (rule.status != 0 && (rule.status < 100 || rule.status > 599)) {
    throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "status");
  }
  rule.drop = params::flag(description, "drop").value_or(false);
  if (rule.drop && rule.status != 0) {
    throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "drop");
  }
  rule.stall_after = params::integer(description, "stall_after").value_or(-1);
  // A stall sends its own 200 answer, so it cannot be joined to a drop or another status. The
  // upper bound is 1073741824 bytes, which the stall builds in memory as one string.
  if (rule.stall_after < -1 || rule.stall_after > 1 << 30 || (rule.stall_after >= 0 && (rule.drop || rule.status != 0))) {
    throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "stall_after");
  }
  rule.stall_ms = params::integer(description, "stall_ms").value_or(600000);
  if (rule.stall_ms < 1 || rule.stall_ms > 600000) {
    throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "stall_ms");
  }
  // A rule must have an effect: a delay alone is enough, but a path_prefix by itself is refused.
  if (!rule.drop && rule.status == 0 && rule.delay_ms == 0 && rule.stall_after < 0) {
    throw PlatformError(Refusal::BadRequest, "error-missing-parameter", "status");
  }
  if (description.contains("body") && !description.at("body").is_null()) {
    const auto& body = description.at("body");
    rule.body = body.is_string() ? body.get<std::string>() : body.dump();
  } else {
    rule.body = R"({"error":{"message":"injected-fault"}})";
  }
  rule.content_type = params::text(description, "content_type").value_or("application/json");
  // Locked only after validation, so a refused description uses up no id.
  std::lock_guard lock(mutex_);
  rule.id = next_id_++;
  rules_.push_back(rule);
  return rule.id;
}

std::optional<FaultRule> FaultTable::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  // Insertion order decides: an earlier rule hides later ones matching the same request until its
  // count runs out.
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->method != "*" && it->method != method) continue;
    if (path.rfind(it->path_prefix, 0) != 0) continue;
    // Copied before the count drops, because erase destroys the rule. A count of 2 becomes 1, and
    // the next match erases it; -1 fails the > 0 test and stays.
    FaultRule taken = *it;
    if (it->remaining > 0 && --it->remaining == 0) rules_.erase(it);
    return taken;
  }
  return std::nullopt;
}

nlohmann::json FaultTable::list() const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& rule : rules_) {
    // "count" is what remains, not what was first asked for; the body and content type are left
    // out.
    out.push_back({{"id", rule.id}, {"method", rule.method}, {"path_prefix", rule.path_prefix},
                   {"count", rule.remaining}, {"delay_ms", rule.delay_ms},
                   {"status", rule.status}, {"drop", rule.drop}, {"stall_after", rule.stall_after},
                   {"stall_ms", rule.stall_ms}});
  }
  return out;
}

bool FaultTable::remove(std::int64_t id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(rules_.begin(), rules_.end(), [&](const FaultRule& r) { return r.id == id; });
  if (it == rules_.end()) return false;
  rules_.erase(it);
  return true;
}

void FaultTable::clear() {
  std::lock_guard lock(mutex_);
  // next_id_ is not reset, so an id handed out before the clear cannot name a newer rule.
  rules_.clear();
}

}  // namespace tessary::sim
