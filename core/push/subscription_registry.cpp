/*
 * Keeps the subscribed topics and the refused ones as two separate collections under one mutex.
 * Each function here that touches them locks for its own call only, so a check with unregistered
 * followed by append is not one atomic step by itself. A caller holding lock() must read through
 * topicsLocked, since topics() would lock the same non-recursive mutex again.
 */
#include "core/push/subscription_registry.hpp"

#include <algorithm>

namespace tessary::push {

std::optional<std::string> SubscriptionRegistry::topicProblem(const std::string& topic) {
  if (topic.empty()) return "an empty topic";
  // The explicit length 3 keeps the NUL in the set; read as a C string, the literal would end
  // after '#'.
  if (topic.find_first_of(std::string("+#\0", 3)) != std::string::npos) return "a topic with '+', '#' or NUL";
  if (topic.size() > kLongestTopic) return "a topic longer than " + std::to_string(kLongestTopic) + " bytes";
  return std::nullopt;
}

bool SubscriptionRegistry::refused(const std::string& topic) const {
  std::lock_guard guard(mutex_);
  return refused_.contains(topic);
}

void SubscriptionRegistry::markRefused(const std::string& topic) {
  std::lock_guard guard(mutex_);
  refused_.insert(topic);
}

void SubscriptionRegistry::forgetRefused(const std::vector<std::string>& topics) {
  std::lock_guard guard(mutex_);
  for (const auto& topic : topics) refused_.erase(topic);
}

std::vector<std::string> SubscriptionRegistry::unregistered(const std::vector<std::string>& requested) const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> remaining;
  for (const auto& topic : requested) {
    if (std::find(topics_.begin(), topics_.end(), topic) == topics_.end()) remaining.push_back(topic);
  }
  return remaining;
}

void SubscriptionRegistry::append(const std::vector<std::string>& topics) {
  std::lock_guard guard(mutex_);
  topics_.insert(topics_.end(), topics.begin(), topics.end());
}

// With a, b, a registered, a request for a gives a, a, and a request for a, a gives a twice for
// each copy, four entries in all.
std::vector<std::string> SubscriptionRegistry::removalList(const std::vector<std::string>& requested) const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> removal;
  for (const auto& registered : topics_) {
    for (const auto& topic : requested) {
      if (topic == registered) removal.push_back(registered);
    }
  }
  return removal;
}

// Each entry removes one copy, so a list from removalList clears all the copies it found and its
// surplus entries do nothing.
void SubscriptionRegistry::remove(const std::vector<std::string>& topics) {
  std::lock_guard guard(mutex_);
  for (const auto& topic : topics) {
    auto found = std::find(topics_.begin(), topics_.end(), topic);
    if (found != topics_.end()) topics_.erase(found);
  }
}

std::vector<std::string> SubscriptionRegistry::topics() const {
  std::lock_guard guard(mutex_);
  return topics_;
}

}  // namespace tessary::push
