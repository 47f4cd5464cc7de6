/*
 * Sends queued messages to an MQTT broker from one background thread. publish puts an entry in the
 * outbox and in a bounded history; run takes the whole outbox, reconnects when needed, sends the
 * entries and writes each outcome back to the history by sequence number. Flags and queues are
 * shared under one mutex, while the thread makes its network calls without holding it. With an
 * empty broker URI there is no client or thread.
 */
#include "push_publisher.hpp"

#include "log.hpp"

#include <mqtt/async_client.h>

#include <unistd.h>

#include <chrono>

namespace tessary::sim {

namespace {
constexpr std::size_t recent_limit = 1000;
constexpr auto wait_limit = std::chrono::seconds(5);
}  // namespace

PushPublisher::PushPublisher(std::string broker_uri) : uri_(std::move(broker_uri)) {}

PushPublisher::~PushPublisher() { stop(); }

void PushPublisher::start() {
  // A second call while the thread is held does nothing; assigning over a joinable std::thread
  // would terminate the process.
  if (uri_.empty() || thread_.joinable()) return;
  client_ = std::make_unique<mqtt::async_client>(
      uri_, "tessary-platform-sim-" + std::to_string(::getpid()));
  // The client calls this from outside run, so it only sets flags and wakes the thread, which does
  // the logging and reconnecting.
  client_->set_connection_lost_handler([this](const std::string&) {
    std::lock_guard lock(mutex_);
    lost_ = true;
    connected_ = false;
    wake_.notify_all();
  });
  thread_ = std::thread([this] { run(); });
}

void PushPublisher::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  // The thread uses client_ until it ends, so it is joined before the disconnect. The mutex is
  // already released here, because run needs it to see stopping_.
  if (thread_.joinable()) thread_.join();
  if (client_ && client_->is_connected()) {
    try {
      client_->disconnect()->wait_for(wait_limit);
    } catch (const std::exception&) {
    }
  }
}

std::uint64_t PushPublisher::publish(const PushMessage& message) {
  std::lock_guard lock(mutex_);
  Entry entry{next_seq_++, message, "queued"};
  if (uri_.empty()) entry.status = "dropped";
  // The history and the outbox hold separate copies of the entry; set_status later changes only
  // the one in the history.
  recent_.push_back(entry);
  while (recent_.size() > recent_limit) recent_.pop_front();
  if (!uri_.empty()) {
    outbox_.push_back(entry);
    wake_.notify_all();
  }
  return entry.seq;
}

void PushPublisher::restart_connection() {
  std::lock_guard lock(mutex_);
  restart_ = true;
  wake_.notify_all();
}

bool PushPublisher::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

nlohmann::json PushPublisher::recent(std::uint64_t since) const {
  std::lock_guard lock(mutex_);
  nlohmann::json events = nlohmann::json::array();
  for (const auto& entry : recent_) {
    if (entry.seq < since) continue;
    // Parsed without exceptions: a payload that is not JSON is discarded here and shown as a plain
    // string instead.
    nlohmann::json payload = nlohmann::json::parse(entry.message.payload, nullptr, false);
    if (payload.is_discarded()) payload = entry.message.payload;
    events.push_back({{"seq", entry.seq},
                      {"topic", entry.message.topic},
                      {"payload", payload},
                      {"delivered", entry.status == "delivered"},
                      {"status", entry.status}});
  }
  // Passing next back as since returns only entries published after this call, because the next
  // entry takes exactly that number.
  return {{"events", events}, {"next", next_seq_}};
}

void PushPublisher::forget_recent() {
  std::lock_guard lock(mutex_);
  recent_.clear();
}

void PushPublisher::set_status(std::uint64_t seq, const char* status) {
  std::lock_guard lock(mutex_);
  // Searches from the newest end. Sequence numbers rise along the deque, so a smaller one means
  // the entry was trimmed or forgotten, and the status is then silently ignored.
  for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
    if (it->seq == seq) {
      it->status = status;
      return;
    }
    if (it->seq < seq) return;
  }
}

bool PushPublisher::try_connect() {
  mqtt::connect_options options;
  options.set_clean_session(true);
  options.set_keep_alive_interval(30);
  options.set_connect_timeout(5);
  // The client's own reconnect is off because run decides when to try again; both at once would
  // compete.
  options.set_automatic_reconnect(false);
  try {
    if (!client_->connect(options)->wait_for(wait_limit)) return false;
    return client_->is_connected();
  } catch (const std::exception& e) {
    return false;
  }
}

// Each round waits, takes over the shared flags and the outbox, repairs the connection if an
// attempt is due, then sends the batch. Entries are sent one after another, which keeps their
// order, and a failed one is not queued again.
void PushPublisher::run() {
  using clock = std::chrono::steady_clock;
  auto backoff = std::chrono::seconds(1);
  auto next_attempt = clock::now();
  bool reported_down = false;
  for (;;) {
    std::deque<Entry> batch;
    bool restart = false;
    {
      std::unique_lock lock(mutex_);
      auto ready = [&] { return stopping_ || restart_ || lost_ || !outbox_.empty(); };
      if (connected_) {
        wake_.wait(lock, ready);
      } else {
        // Disconnected: wake for messages (to drop them) or when the next attempt is due.
        wake_.wait_until(lock, next_attempt, ready);
      }
      // Checked before the outbox is taken, so messages still waiting at stop are not sent.
      if (stopping_) return;
      // Swapping empties the outbox in one step, so publish can go on filling it while this batch
      // is sent without the lock.
      batch.swap(outbox_);
      restart = std::exchange(restart_, false);
      if (std::exchange(lost_, false)) {
        log_line("broker connection lost; reconnecting");
        next_attempt = clock::now();
      }
    }
    if (restart) {
      log_line("broker connection restart requested");
      try {
        if (client_->is_connected()) client_->disconnect()->wait_for(wait_limit);
      } catch (const std::exception&) {
      }
      std::lock_guard lock(mutex_);
      connected_ = false;
      next_attempt = clock::now();
    }
    if (!client_->is_connected() && clock::now() >= next_attempt) {
      const bool ok = try_connect();
      std::lock_guard lock(mutex_);
      connected_ = ok;
      if (ok) {
        backoff = std::chrono::seconds(1);
        reported_down = false;
        log_line("connected to the broker " + uri_);
      } else {
        // The pause is used before it is doubled, so repeated failures wait 1, 2, 4, 8 and then 10
        // seconds each time. A success sets it back to 1.
        next_attempt = clock::now() + backoff;
        backoff = std::min(backoff * 2, std::chrono::seconds(10));
        if (!reported_down) log_line("broker " + uri_ + " unreachable; retrying in the background");
        reported_down = true;
      }
    }
    for (const auto& entry : batch) {
      bool delivered = false;
      if (client_->is_connected()) {
        try {
          // Quality of service 1 and not retained: the broker must acknowledge the message, and
          // later subscribers do not get it. The wait below ends after wait_limit and then counts
          // as not delivered.
          auto token = client_->publish(entry.message.topic, entry.message.payload.data(),
                                        entry.message.payload.size(), 1, false);
          delivered = token->wait_for(wait_limit);
        } catch (const std::exception&) {
          delivered = false;
        }
      }
      if (!delivered) log_line("push message on " + entry.message.topic + " dropped: broker unavailable");
      set_status(entry.seq, delivered ? "delivered" : "dropped");
    }
  }
}

}  // namespace tessary::sim
