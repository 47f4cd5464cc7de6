#include "host/headless_server.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/commands/program_commands.hpp"
#include "core/commands/dispatcher.hpp"
#include "core/commands/shell.hpp"
#include "core/platform/log.hpp"
#include "core/platform/runtime.hpp"
#include "host/assets.hpp"
#include "host/command_line.hpp"

namespace tessary::host {

namespace {

using nlohmann::json;
using platform::log::Level;

constexpr std::string_view log_target = "app::headless";
constexpr std::string_view token_header = "X-Tessary-Token";
// The desktop window's policy (no 'unsafe-inline'), and the page may talk to its own origin only:
// it holds the token, so no script may carry anything to another address.
constexpr std::string_view content_security_policy =
    "default-src blob: data: filesystem: wss: http: https: tessary: 'self'; connect-src 'self'";
constexpr std::string_view bridge_tag = "<script src=\"/__tessary/bridge-headless.js\"></script>";
// Events a stream may have waiting before its client counts as gone; emitters never wait.
constexpr std::size_t max_queued_events = 1024;
// Without events, a comment this often finds clients that vanished without closing.
constexpr std::chrono::seconds keep_alive_interval{15};
// Each connection holds one thread while it is open; an event stream or a call waiting for a
// pass holds it for long. The pool keeps this many and grows while all of them are taken.
constexpr std::size_t kept_http_threads = 8;
// A bound against a runaway client; far above what a page and a few scripts open.
constexpr std::size_t max_http_threads = 512;

void log_line(Level level, const std::string& message) {
  platform::log::write(level, log_target, message);
}

std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for the access token");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    token.push_back(digits[b >> 4]);
    token.push_back(digits[b & 0x0f]);
  }
  return token;
}

// Constant time, so the answer's timing says nothing about how much of a guess was right.
bool same_token(std::string_view sent, std::string_view token) {
  return sent.size() == token.size() && CRYPTO_memcmp(sent.data(), token.data(), token.size()) == 0;
}

// Ordered, so answers read {"ok", "value"} / {"ok", "error"} as the contract writes them.
using ordered_json = nlohmann::ordered_json;

ordered_json error_body(std::string_view message) {
  return {{"ok", false}, {"error", message}};
}

void send_json(httplib::Response& res, int status, const ordered_json& body) {
  res.status = status;
  // Through a provider of known length, which the library never compresses (as the assets
  // below): brotli at the library's setting took 13 s over the 3.5 MB answer of sync_errors
  // with 10,000 entries, to save nothing over loopback.
  auto text = std::make_shared<std::string>(body.dump(-1, ' ', false, json::error_handler_t::replace));
  res.set_content_provider(text->size(), "application/json",
                           [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             if (offset >= text->size()) return false;
                             return sink.write(text->data() + offset, std::min(length, text->size() - offset));
                           });
}

// ---------------------------------------------------------------------------------------------
// Event streams: every Shell::emit goes to every open /events stream.

struct Subscriber {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> frames;
  bool closed = false;
};

class EventStreams {
 public:
  // nullptr once the server is shutting down.
  std::shared_ptr<Subscriber> subscribe() {
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    auto subscriber = std::make_shared<Subscriber>();
    subscribers_.insert(subscriber);
    return subscriber;
  }

  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
    std::lock_guard lock(mutex_);
    subscribers_.erase(subscriber);
  }

  // Called from any thread, the log's sink included: it never blocks on a client and never
  // logs (a log line from here would come back here).
  void publish(std::string_view event, const json& payload) {
    std::string frame = "event: ";
    for (const char c : event) {
      if (c != '\r' && c != '\n') frame.push_back(c);
    }
    frame += "\ndata: ";
    frame += payload.dump(-1, ' ', false, json::error_handler_t::replace);
    frame += "\n\n";

    std::lock_guard lock(mutex_);
    for (const auto& subscriber : subscribers_) {
      std::lock_guard client_lock(subscriber->mutex);
      if (subscriber->closed) continue;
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

  void close_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& subscriber : subscribers_) {
      std::lock_guard client_lock(subscriber->mutex);
      subscriber->closed = true;
      subscriber->wake.notify_one();
    }
  }

 private:
  std::mutex mutex_;
  std::set<std::shared_ptr<Subscriber>> subscribers_;
  bool closed_ = false;
};

// ---------------------------------------------------------------------------------------------
// Calls waiting for their command's answer on an HTTP thread.

struct Answer {
  bool ok = false;
  ordered_json value;  // as the command gave it: member order is part of some formats
};

struct WaitingCall {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Answer> answer;
  bool abandoned = false;
};

class WaitingCalls {
 public:
  std::shared_ptr<WaitingCall> open() {
    auto call = std::make_shared<WaitingCall>();
    std::lock_guard lock(mutex_);
    if (closed_) call->abandoned = true;
    else calls_.insert(call);
    return call;
  }

  void close(const std::shared_ptr<WaitingCall>& call) {
    std::lock_guard lock(mutex_);
    calls_.erase(call);
  }

  // At exit: main-thread commands still queued will never run, so nobody may wait for them.
  void abandon_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& call : calls_) {
      std::lock_guard call_lock(call->mutex);
      call->abandoned = true;
      call->done.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::set<std::shared_ptr<WaitingCall>> calls_;
  bool closed_ = false;
};

// ---------------------------------------------------------------------------------------------

// The "main thread" of headless mode is the GLib main loop; there is no window and no tray.
class HeadlessShell final : public commands::Shell {
 public:
  explicit HeadlessShell(std::shared_ptr<EventStreams> streams) : streams_(std::move(streams)) {}

  // An idle source, so work queued from the main thread itself also runs after what is
  // already queued instead of at once.
  void run_on_main(std::function<void()> fn) override {
    using Work = std::function<void()>;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          try {
            (*static_cast<Work*>(data))();
          } catch (const std::exception& e) {
            log_line(Level::error, std::string("Work on the main thread failed: ") + e.what());
          } catch (...) {
            log_line(Level::error, "Work on the main thread failed");
          }
          return G_SOURCE_REMOVE;
        },
        new Work(std::move(fn)), [](gpointer data) { delete static_cast<Work*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }

  void emit(std::string_view event, const json& payload) override { streams_->publish(event, payload); }

  void set_tray_label(std::string_view, std::string_view) override {}

 private:
  std::shared_ptr<EventStreams> streams_;
};

// ---------------------------------------------------------------------------------------------
// The page.

bool is_html(std::string_view mime_type) { return mime_type.starts_with("text/html"); }

// The bridge must exist before any page script runs: its tag becomes the first child of <head>.
std::string with_bridge(std::string html) {
  const auto lower_find = [&html](std::string_view needle, std::size_t from) {
    for (std::size_t i = from; i + needle.size() <= html.size(); ++i) {
      bool match = true;
      for (std::size_t j = 0; j < needle.size() && match; ++j) {
        match = std::tolower(static_cast<unsigned char>(html[i + j])) == needle[j];
      }
      if (match) return i;
    }
    return std::string::npos;
  };
  for (const std::string_view tag : {std::string_view("<head"), std::string_view("<html")}) {
    auto at = lower_find(tag, 0);
    while (at != std::string::npos) {
      const char next = at + tag.size() < html.size() ? html[at + tag.size()] : '\0';
      if (next == '>' || std::isspace(static_cast<unsigned char>(next))) break;
      at = lower_find(tag, at + 1);  // "<header", not "<head"
    }
    if (at == std::string::npos) continue;
    const auto close = html.find('>', at);
    if (close == std::string::npos) break;
    html.insert(close + 1, bridge_tag);
    return html;
  }
  return std::string(bridge_tag) + html;
}

// A path whose last segment has no extension is a route of the page (a reload on
// /boxes): it gets the page itself.
bool is_page_route(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.find('.') == std::string_view::npos;
}

void serve_asset(const httplib::Request& req, httplib::Response& res) {
  auto asset = assets::find(req.path);
  if (!asset && is_page_route(req.path)) asset = assets::find("/index.html");
  if (!asset) {
    send_json(res, 404, error_body("not found: " + req.path));
    return;
  }
  if (is_html(asset->mime_type)) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(with_bridge(std::move(asset->bytes)), asset->mime_type);
  } else {
    // Sent as they are, through a provider of known length (which the library never
    // compresses): compressing the script bundle at the library's brotli setting took seconds
    // per request, to save nothing over loopback.
    auto bytes = std::make_shared<std::string>(std::move(asset->bytes));
    res.set_content_provider(bytes->size(), asset->mime_type,
                             [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset >= bytes->size()) return false;
                               return sink.write(bytes->data() + offset, std::min(length, bytes->size() - offset));
                             });
  }
}

// ---------------------------------------------------------------------------------------------

void write_token_file(const std::filesystem::path& path, const json& content) {
  // Written beside its final name and renamed over it, so a reader never sees half a file;
  // mkstemp creates it 0600, so the token is never readable by others, not even briefly.
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + temp);
  const std::string text = content.dump() + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const auto n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      throw std::system_error(error, std::generic_category(), "cannot write " + temp);
    }
    written += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw std::system_error(error, std::generic_category(), "cannot write " + path.string());
  }
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// Always through the queue: g_main_context_invoke would run it at once on a thread that can take
// the context while the loop is between runs, and a quit before run() is lost.
void quit_from_any_thread(GMainLoop* loop) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, quit_loop, loop, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// Signal sources stay until removed, so removing them at exit is always valid.
gboolean quit_on_signal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

// ---- routes -------------------------------------------------------------------------------

// The token of this start, from the header (or, for the event stream an EventSource opens, the
// query).
bool has_token(const httplib::Request& req, const std::string& token, bool query_allowed) {
  const std::string header(token_header);
  const std::string sent = req.has_header(header.c_str()) || !query_allowed
                               ? req.get_header_value(header.c_str())
                               : req.get_param_value("token");
  return same_token(sent, token);
}

// A command is a name and its arguments: far below this, however many arguments a page sends.
constexpr std::size_t max_command_body = 1024 * 1024;

struct Refusal {
  int status;
  std::string message;
};

// The value of Content-Length, or nothing when absent or not a number.
std::optional<std::uint64_t> content_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  const auto text = req.get_header_value("Content-Length");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Whether bytes of a body may follow the headers, unread.
bool may_carry_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  const auto length = content_length(req);
  return req.has_header("Content-Length") && (!length || *length > 0);
}

// Decided from the request line and the headers alone, before a byte of the body is read: a
// caller without the token cannot make the program read, let alone keep, what it sends. DNS
// rebinding and other sites: only our own address may be named, only our page may call.
std::optional<Refusal> refusal(const httplib::Request& req, const std::string& token, const std::string& authority_ip,
                               const std::string& authority_name) {
  const auto host = req.get_header_value("Host");
  if (host != authority_ip && host != authority_name) return Refusal{403, "forbidden host"};
  if (req.has_header("Origin")) {
    const auto origin = req.get_header_value("Origin");
    if (origin != "http://" + authority_ip && origin != "http://" + authority_name) {
      return Refusal{403, "forbidden origin"};
    }
  }
  if (req.method == "POST" && req.path == "/ipc") {
    if (!has_token(req, token, false)) return Refusal{403, "missing or wrong token"};
    const auto length = content_length(req);
    if (length && *length > max_command_body) return Refusal{413, "a command may not exceed 1 MiB"};
    return std::nullopt;
  }
  // Only a command has a body.
  if (may_carry_body(req)) return Refusal{404, "not found: " + req.method + " " + req.path};
  return std::nullopt;
}

// Sends the refusal and ends the connection when a body may still be on its way: left unread
// on a kept-alive connection, the library would take it for the next request and read it
// whole. A provider that reports failure once the whole answer is written makes the library
// close the connection (the answer itself is complete: its length is declared and sent).
void send_refusal(const httplib::Request& req, httplib::Response& res, const Refusal& refused) {
  if (!may_carry_body(req)) {
    send_json(res, refused.status, error_body(refused.message));
    return;
  }
  auto text = std::make_shared<std::string>(
      error_body(refused.message).dump(-1, ' ', false, json::error_handler_t::replace));
  res.status = refused.status;
  res.set_header("Connection", "close");
  res.set_content_provider(text->size(), "application/json",
                           [text](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset < text->size()) sink.write(text->data() + offset, text->size() - offset);
                             return false;
                           });
}

void add_admission(httplib::Server& server, const std::string& token, const std::string& authority_ip,
                   const std::string& authority_name) {
  server.set_payload_max_length(max_command_body);  // a body sent in chunks, without a length
  server.set_pre_routing_handler([=](const httplib::Request& req, httplib::Response& res) {
    const auto refused = refusal(req, token, authority_ip, authority_name);
    if (!refused) return httplib::Server::HandlerResponse::Unhandled;
    send_refusal(req, res, *refused);
    return httplib::Server::HandlerResponse::Handled;
  });
  // A client that waits for "100 Continue" before sending its body is refused before it sends it.
  server.set_expect_100_continue_handler([=](const httplib::Request& req, httplib::Response& res) {
    const auto refused = refusal(req, token, authority_ip, authority_name);
    if (!refused) return 100;
    send_refusal(req, res, *refused);
    return refused->status;
  });
}

void add_failure_answer(httplib::Server& server) {
  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown failure";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log_line(Level::error, "Headless request " + req.method + " " + req.path + " failed: " + what);
    send_json(res, 500, error_body("internal error"));
  });
}

// POST /ipc: one command, answered when it ends.
void add_ipc_route(httplib::Server& server, commands::Dispatcher& dispatcher,
                   std::shared_ptr<WaitingCalls> waiting) {
  // The token, the host and the size were checked before the body was read (add_admission).
  server.Post("/ipc", [&dispatcher, waiting](const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      send_json(res, 400, error_body(R"(the body must be a JSON object {"cmd": string, "args": object})"));
      return;
    }
    const auto cmd = body.find("cmd");
    if (cmd == body.end() || !cmd->is_string()) {
      send_json(res, 400, error_body(R"(the body lacks "cmd", the command's name as a string)"));
      return;
    }
    const auto args_member = body.find("args");
    const json args = args_member == body.end() ? json::object() : *args_member;
    if (!args.is_object()) {
      send_json(res, 400, error_body(R"("args" must be a JSON object of named arguments)"));
      return;
    }

    auto call = waiting->open();
    dispatcher.invoke(cmd->get<std::string>(), args, [call](bool ok, ordered_json value) {
      std::lock_guard lock(call->mutex);
      call->answer = Answer{ok, std::move(value)};
      call->done.notify_all();
    });
    std::unique_lock lock(call->mutex);
    call->done.wait(lock, [&] { return call->answer.has_value() || call->abandoned; });
    if (call->answer) {
      const ordered_json answer = call->answer->ok
                                      ? ordered_json{{"ok", true}, {"value", std::move(call->answer->value)}}
                                      : ordered_json{{"ok", false}, {"error", std::move(call->answer->value)}};
      lock.unlock();
      waiting->close(call);
      send_json(res, 200, answer);
    } else {
      lock.unlock();
      waiting->close(call);
      send_json(res, 503, error_body("Tessary Drive is shutting down"));
    }
  });
}

// GET /events: the event stream, with a keep-alive comment while nothing happens.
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
    res.set_chunked_content_provider(
        "text/event-stream",
        [subscriber](std::size_t, httplib::DataSink& sink) {
          std::string out;
          {
            std::unique_lock lock(subscriber->mutex);
            const bool woke = subscriber->wake.wait_for(lock, keep_alive_interval, [&] {
              return subscriber->closed || !subscriber->frames.empty();
            });
            if (subscriber->closed) {
              lock.unlock();
              sink.done();
              return true;
            }
            if (!woke) {
              out = ": keep-alive\n\n";
            } else {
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

// The server's connections: a new connection starts at once on an idle thread or on a new
// one, so streams and long calls never leave a quick call waiting in a queue. Threads are kept
// once made (a page reconnects its streams); past `max` connections wait for a free thread.
class GrowingThreadPool final : public httplib::TaskQueue {
 public:
  GrowingThreadPool(std::size_t kept, std::size_t max) : max_(max) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < kept; ++i) start_thread();
  }
  ~GrowingThreadPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // the server has stopped accepting; nothing comes after
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && threads_.size() < max_) start_thread();
    ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

 private:
  // Under mutex_.
  void start_thread() {
    threads_.emplace_back([this] { work(); });
  }

  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // stopping, and nothing left to serve
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const std::size_t max_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Everything else: the page and its assets.
void add_page_route(httplib::Server& server) { server.Get(".*", serve_asset); }

void configure_server(httplib::Server& server) {
  server.new_task_queue = [] { return new GrowingThreadPool(kept_http_threads, max_http_threads); };
  // Small answers to a local page: no waiting for more bytes before sending.
  server.set_tcp_nodelay(true);
  // The library's default is SO_REUSEPORT, which lets a second process bind the same port and
  // take a share of our connections. SO_REUSEADDR alone still allows a quick restart.
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  // The page's address holds the token until the bridge takes it off: no request may carry it
  // elsewhere in a Referer.
  server.set_default_headers({{"Content-Security-Policy", std::string(content_security_policy)},
                              {"Referrer-Policy", "no-referrer"}});
}

// The port listened on, or -1.
int bind_loopback(httplib::Server& server, const HeadlessOptions& options) {
  if (!options.port) return server.bind_to_any_port("127.0.0.1");
  return server.bind_to_port("127.0.0.1", *options.port) ? *options.port : -1;
}

// Serves until SIGINT or SIGTERM (or the server fails), then stops the streams, the waiting
// calls, the server and the work still running, in that order. The process's exit status.
int serve_until_stopped(httplib::Server& server, platform::Runtime& runtime, EventStreams& streams,
                        WaitingCalls& waiting, const std::string& url, const std::string& authority_ip) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::atomic<int> status{0};
  std::atomic<bool> stopping{false};
  std::thread listener([&] {
    server.listen_after_bind();
    if (!stopping) {
      log_line(Level::error, "Headless mode: the server stopped unexpectedly");
      status = 1;
      quit_from_any_thread(loop);
    }
  });
  const guint sigint = g_unix_signal_add(SIGINT, quit_on_signal, loop);
  const guint sigterm = g_unix_signal_add(SIGTERM, quit_on_signal, loop);

  // The one line scripts wait for; the token goes to standard output only, never to the log.
  // Written whole in one call: the log shares standard output, and a log line from another
  // thread (the push connection comes up now) could otherwise land in the middle of it.
  const std::string ready_line = "Tessary Drive UI: " + url + "\n";
  std::fwrite(ready_line.data(), 1, ready_line.size(), stdout);
  std::fflush(stdout);
  log_line(Level::info, "Headless mode listening on http://" + authority_ip + "/");

  g_main_loop_run(loop);

  stopping = true;
  log_line(Level::info, "Headless mode stopping");
  g_source_remove(sigint);
  g_source_remove(sigterm);
  // Wake every stream and every waiting call first, or stopping the server would wait for them.
  streams.close_all();
  waiting.abandon_all();
  server.stop();
  listener.join();
  platform::log::set_window_sink({});
  // Work still running may hand steps to the main thread: keep it turning until the pool is done.
  std::thread joiner([&] {
    runtime.join();
    quit_from_any_thread(loop);
  });
  g_main_loop_run(loop);
  joiner.join();
  g_main_loop_unref(loop);
  commands::flush_program_state();
  return status.load();
}

}  // namespace

HeadlessOptions parse_headless_options(int argc, char** argv) { return parse_command_line(argc, argv).headless; }

int run_headless(int argc, char** argv) {
  HeadlessOptions options;
  try {
    options = parse_headless_options(argc, argv);
  } catch (const std::invalid_argument& e) {
    std::cerr << "tessary-drive: " << e.what() << "\n" << help_text();
    return 2;
  }
  // A client that goes away mid-answer must end that answer, not the process.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string token = random_token();
  auto streams = std::make_shared<EventStreams>();
  auto waiting = std::make_shared<WaitingCalls>();
  HeadlessShell shell(streams);
  platform::Runtime runtime(4);
  commands::Dispatcher dispatcher(shell, runtime, commands::program_command_table(shell, runtime));

  httplib::Server server;
  configure_server(server);
  const int port = bind_loopback(server, options);
  if (port <= 0) {
    const std::string message = options.port
                                    ? "cannot listen on 127.0.0.1:" + std::to_string(*options.port)
                                    : std::string("cannot listen on 127.0.0.1");
    log_line(Level::error, "Headless mode: " + message);
    std::cerr << "tessary-drive: " << message << "\n";
    return 1;
  }
  const std::string authority_ip = "127.0.0.1:" + std::to_string(port);
  const std::string authority_name = "localhost:" + std::to_string(port);

  add_admission(server, token, authority_ip, authority_name);
  add_failure_answer(server);
  add_ipc_route(server, dispatcher, waiting);
  add_events_route(server, streams, token);
  add_page_route(server);

  platform::log::set_window_sink([streams](const json& payload) { streams->publish("log://log", payload); });

  const std::string url = "http://" + authority_ip + "/?token=" + token;
  if (options.token_file) {
    try {
      write_token_file(*options.token_file, {{"url", url}, {"port", port}, {"token", token}});
    } catch (const std::exception& e) {
      platform::log::set_window_sink({});
      log_line(Level::error, std::string("Headless mode: ") + e.what());
      std::cerr << "tessary-drive: " << e.what() << "\n";
      return 1;
    }
  }

  commands::start_push_connection();
  const int status = serve_until_stopped(server, runtime, *streams, *waiting, url, authority_ip);
  commands::stop_live_sync();
  return status;
}

}  // namespace tessary::host
