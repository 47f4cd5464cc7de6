#include "host/headless_server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/commands/dispatcher.hpp"
#include "core/commands/program_commands.hpp"
#include "core/platform/log.hpp"
#include "core/platform/runtime.hpp"
#include "host/command_line.hpp"
#include "host/headless/access_token.hpp"
#include "host/headless/event_streams.hpp"
#include "host/headless/growing_thread_pool.hpp"
#include "host/headless/ipc_route.hpp"
#include "host/headless/json_answers.hpp"
#include "host/headless/log.hpp"
#include "host/headless/main_loop.hpp"
#include "host/headless/page_assets.hpp"
#include "host/headless/request_checks.hpp"
#include "host/headless/headless_shell.hpp"
#include "host/headless/token_file.hpp"
#include "host/headless/waiting_calls.hpp"
#include "host/process_exit.hpp"

namespace tessary::host {

using headless::add_admission;
using headless::add_events_route;
using headless::add_ipc_route;
using headless::add_page_route;
using headless::error_body;
using headless::EventStreams;
using headless::GrowingThreadPool;
using headless::HeadlessShell;
using headless::Level;
using headless::log_line;
using headless::random_token;
using headless::send_json;
using headless::serve_until_stopped;
using headless::WaitingCalls;
using headless::write_token_file;
using nlohmann::json;

namespace {

// The desktop window's policy (no 'unsafe-inline'), and the page may talk to its own origin only:
// it holds the token, so no script may carry anything to another address.
constexpr std::string_view content_security_policy =
    "default-src blob: data: filesystem: wss: http: https: tessary: 'self'; connect-src 'self'";
// Each connection holds one thread while it is open; an event stream or a call waiting for a
// pass holds it for long. The pool keeps this many and grows while all of them are taken.
constexpr std::size_t kept_http_threads = 8;
// A bound against a runaway client; far above what a page and a few scripts open.
constexpr std::size_t max_http_threads = 512;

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
  // Ends as the desktop does, without running destructors: the push connection's thread may be
  // between two attempts and tell the tray about it through this shell, which a return would
  // destroy under it (seen as a crash at exit).
  exit_now(status);
}

}  // namespace tessary::host
