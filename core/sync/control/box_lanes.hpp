#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tessary::sync {

// Work on one box runs one piece at a time: a pass (and whatever else changes the box folder)
// holds the box's lane while it runs; different boxes go on in parallel. A lane is a lock, not
// an executor queue, because a pass blocks on its own network and disk steps and callers such
// as a sphere rename wait for the pass they start: queued continuations would let waiting
// workers starve the very pass they wait for.
class BoxLanes {
 public:
  // Counts a piece of work for the box from the moment it is asked for until it ends, so a
  // switch can tell whether a pass is running or about to.
  class Ticket {
   public:
    Ticket(BoxLanes& lanes, std::string externalId);
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

   private:
    BoxLanes& lanes_;
    std::string externalId_;
  };

  // Waits until the box's lane is free and takes it.
  std::unique_lock<std::mutex> enter(const std::string& externalId);
  // Whether work on the box is running or waiting for its lane.
  bool busy(const std::string& externalId) const;

 private:
  struct Lane {
    std::mutex mutex;
    int pending = 0;
  };
  Lane& lane(const std::string& externalId);

  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Lane>> lanes_;
};

}  // namespace tessary::sync
