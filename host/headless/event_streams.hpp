#pragma once
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

// Event streams: every Shell::emit goes to every open /events stream.
namespace tessary::host::headless {

struct Subscriber {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> frames;
  bool closed = false;
};

class EventStreams {
 public:
  // nullptr once the server is shutting down.
  std::shared_ptr<Subscriber> subscribe();

  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);

  // Called from any thread, the log's sink included: it never blocks on a client and never
  // logs (a log line from here would come back here).
  void publish(std::string_view event, const nlohmann::json& payload);

  void close_all();

 private:
  std::mutex mutex_;
  std::set<std::shared_ptr<Subscriber>> subscribers_;
  bool closed_ = false;
};

// GET /events: the event stream, with a keep-alive comment while nothing happens.
void add_events_route(httplib::Server& server, std::shared_ptr<EventStreams> streams, const std::string& token);

}  // namespace tessary::host::headless
