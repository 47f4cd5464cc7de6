#include "host/headless/main_loop.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "core/platform/log.hpp"
#include "host/headless/log.hpp"

namespace tessary::host::headless {

namespace {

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

}  // namespace

int serve_until_stopped(httplib::Server& server, platform::Runtime& runtime, EventStreams& streams,
                        WaitingCalls& waiting, const std::string& url, const std::string& authority_ip) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::atomic<int> status{0};
  std::atomic<bool> stopping{false};
  std::atomic<bool> listener_ended{false};
  std::thread listener([&] {
    server.listen_after_bind();
    listener_ended = true;
    if (!stopping) {
      log_line(Level::error, "Headless mode: the server stopped unexpectedly");
      status = 1;
      quit_from_any_thread(loop);
    }
  });
  const guint sigint = g_unix_signal_add(SIGINT, quit_on_signal, loop);
  const guint sigterm = g_unix_signal_add(SIGTERM, quit_on_signal, loop);
  // The server's stop only reaches a server that runs: a signal right at start-up would
  // otherwise stop nothing, and the listener (and the program) would never end.
  while (!server.is_running() && !listener_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));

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
  return status.load();
}

}  // namespace tessary::host::headless
