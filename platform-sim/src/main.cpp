// tessary-platform-sim: the stand-in Tessary platform for tests, benchmarks and the demo.
#include "log.hpp"
#include "options.hpp"
#include "platform.hpp"
#include "routes.hpp"

#include <httplib.h>

#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <pthread.h>
#include <thread>

using namespace tessary::sim;

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse_options(argc, argv);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }

  // Termination signals are taken by one thread with sigwait, so the server can be stopped
  // and the state saved outside any signal handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    std::filesystem::create_directories(options.data_dir);
    Platform platform({options.data_dir, options.seed_file, options.public_url, options.broker_uri});
    platform.start();

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // Address reuse only: the library's default also sets SO_REUSEPORT, which would let a second
    // simulator share the port silently instead of failing to start.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Answers are written in pieces (head, body): without this, small answers wait for the
    // peer's delayed acknowledgement.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(100);
    server.set_read_timeout(60, 0);
    server.set_write_timeout(60, 0);
    install_server_basics(server, platform);
    install_api_routes(server, platform);
    install_file_routes(server, platform);
    install_admin_routes(server, platform, options.admin_token);
    if (options.admin_token.empty()) log_line("no admin token given: the admin API is closed");

    std::thread stopper([&server, signals] {
      int received = 0;
      sigwait(&signals, &received);
      log_line(std::string("signal ") + std::to_string(received) + ": stopping");
      server.stop();
    });

    int port = options.port;
    if (port == 0) {
      port = server.bind_to_any_port(options.host);
    } else if (!server.bind_to_port(options.host, port)) {
      port = -1;
    }
    if (port < 0) {
      log_line("cannot listen on " + options.host + ":" + std::to_string(options.port));
      pthread_kill(stopper.native_handle(), SIGTERM);
      stopper.join();
      return 1;
    }
    log_line("listening on http://" + options.host + ":" + std::to_string(port));
    server.listen_after_bind();
    stopper.join();
    platform.stop();
    log_line("state saved; bye");
    return 0;
  } catch (const std::exception& e) {
    log_line(std::string("fatal: ") + e.what());
    return 1;
  }
}
