#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace tessary::push {

// What the broker connection hands to the connection task, first in first out, unbounded so
// the library's network thread never waits.
struct QueueEntry {
  enum class Kind {
    message,  // topic and body
    lost,     // an established connection was lost
    retry,    // the client dropped the connection itself (a refused subscription)
    stop,     // the task is to end (tests, tools)
  };
  Kind kind = Kind::message;
  std::string topic;
  std::string body;
};

class EntryQueue {
 public:
  void push(QueueEntry entry) {
    {
      std::lock_guard guard(mutex_);
      entries_.push_back(std::move(entry));
    }
    ready_.notify_one();
  }
  // Waits as long as needed.
  QueueEntry pop() {
    std::unique_lock guard(mutex_);
    ready_.wait(guard, [this] { return !entries_.empty(); });
    QueueEntry entry = std::move(entries_.front());
    entries_.pop_front();
    return entry;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<QueueEntry> entries_;
};

}  // namespace tessary::push
