#pragma once
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessary::push {

// The topics subscribed so far, in the order their subscription succeeded (a topic a request
// named twice is there twice), so they can be subscribed again after a reconnection. Names
// compare as exact bytes. Its lock is only ever taken while the client's is held.
class SubscriptionRegistry {
 public:
  // Longest topic name the protocol can carry, in bytes.
  static constexpr std::size_t kLongestTopic = 65535;
  // Why a topic is never sent to the broker: empty, a wildcard ('+' or '#': it would follow other
  // boxes' topics, or be refused), a NUL, or too long. Nothing when it can be subscribed.
  static std::optional<std::string> topicProblem(const std::string& topic);

  // Topics the broker refused (or that are never sent): not asked for again until they are
  // unsubscribed, so one refusal is one log line and one error, not a loop.
  bool refused(const std::string& topic) const;
  void markRefused(const std::string& topic);
  void forgetRefused(const std::vector<std::string>& topics);

  // The requested topics that are not registered, in request order (repeats kept).
  std::vector<std::string> unregistered(const std::vector<std::string>& requested) const;
  void append(const std::vector<std::string>& topics);
  // For each registered topic in registry order, one entry per requested topic equal to it.
  std::vector<std::string> removalList(const std::vector<std::string>& requested) const;
  // Removes the first entry equal to each topic; a topic with no entry left is skipped.
  void remove(const std::vector<std::string>& topics);
  std::vector<std::string> topics() const;

  // For the re-subscription after a reconnection, which holds the lock while it waits.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }
  const std::vector<std::string>& topicsLocked() const { return topics_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> topics_;
  std::set<std::string> refused_;
};

}  // namespace tessary::push
