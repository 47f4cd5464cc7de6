/*
 * Fans events out to HTTP clients as server-sent events. Publishing formats a frame once and
 * appends it to each open subscriber's own queue; the route's content provider waits on that queue
 * and writes what has gathered. Where both locks are needed, the registry's mutex is taken before
 * the subscriber's, and neither is held during a write to the client.
 */
#include "host/headless/event_streams.hpp"

#include <chrono>
#include <utility>

#include "host/headless/access_token.hpp"
#include "host/headless/json_answers.hpp"

namespace tessary::host::headless {

namespace {

using nlohmann::json;

// Events a stream may have waiting before its client counts as gone; emitters never wait.
constexpr std::size_t max_queued_events = 1024;
// Without events, a comment this often finds clients that vanished without closing.
constexpr std::chrono::seconds keep_alive_interval{15};

}  // namespace

std::shared_ptr<Subscriber> EventStreams::subscribe() {
  std::lock_guard lock(mutex_);
  // Checked under the mutex that close_all also takes, so no stream can register after the closing
  // sweep and be left open.
  if (closed_) return nullptr;
  auto subscriber = std::make_shared<Subscriber>();
  subscribers_.insert(subscriber);
  return subscriber;
}

void EventStreams::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(subscriber);
}

void EventStreams::publish(std::string_view event, const json& payload) {
  std::string frame = "event: ";
  for (const char c : event) {
    // A line break in the name would end the field early and start another one; "a\nb" is sent as
    // "ab".
    if (c != '\r' && c != '\n') frame.push_back(c);
  }
  frame += "\ndata: ";
  // JSON escapes line breaks inside strings, so without indentation the payload fits one data
  // line. Invalid UTF-8 is replaced instead of throwing.
  frame += payload.dump(-1, ' ', false, json::error_handler_t::replace);
  frame += "\n\n";

  std::lock_guard lock(mutex_);
  for (const auto& subscriber : subscribers_) {
    std::lock_guard client_lock(subscriber->mutex);
    if (subscriber->closed) continue;
    // Tested before the push, so a queue may hold 1024 frames and the next event ends the stream.
    if (subscriber->frames.size() >= max_queued_events) {
      // Too slow or gone: end its stream (EventSource reconnects) rather than hold memory.
      subscriber->closed = true;
      subscriber->frames.clear();
    } else {
      subscriber->frames.push_back(frame);
    }
    subscriber->wake.notify_one();
  }
}

void EventStreams::close_all() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& subscriber : subscribers_) {
    std::lock_guard client_lock(subscriber->mutex);
    subscriber->closed = true;
    subscriber->wake.notify_one();
  }
}

void add_events_route(httplib::Server& server, std::shared_ptr<EventStreams> streams, const std::string& token) {
  server.Get("/events", [streams, token](const httplib::Request& req, httplib::Response& res) {
    if (!has_token(req, token, true)) {
      send_json(res, 403, error_body("missing or wrong token"));
      return;
    }
    auto subscriber = streams->subscribe();
    if (!subscriber) {
      send_json(res, 503, error_body("Tessary Drive is shutting down"));
      return;
    }
    res.set_header("Cache-Control", "no-store");
    // The provider is called again and again until the stream ends; the last lambda then
    // unsubscribes. Both hold the subscriber by shared pointer.
    res.set_chunked_content_provider(
        "text/event-stream",
        [subscriber](std::size_t, httplib::DataSink& sink) {
          std::string out;
          {
            std::unique_lock lock(subscriber->mutex);
            // The result is the predicate's value, so woke is false only when the interval passed
            // with neither a frame nor a close.
            const bool woke = subscriber->wake.wait_for(lock, keep_alive_interval, [&] {
              return subscriber->closed || !subscriber->frames.empty();
            });
            // Tested before the queue, so frames still waiting when close_all runs are not sent.
            if (subscriber->closed) {
              lock.unlock();
              sink.done();
              return true;
            }
            if (!woke) {
              out = ": keep-alive\n\n";
            } else {
              // Taking the whole queue at once lets the lock go before the write, so a slow client
              // does not hold up publish.
              while (!subscriber->frames.empty()) {
                out += subscriber->frames.front();
                subscriber->frames.pop_front();
              }
            }
          }
          // A write that fails ends the stream: the client is gone.
          return sink.write(out.data(), out.size());
        },
        [streams, subscriber](bool) { streams->unsubscribe(subscriber); });
  });
}

}  // namespace tessary::host::headless
